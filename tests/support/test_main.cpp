// The main function of every test binary.
#include <signal.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A test that closes a pipe early must see EPIPE, not die.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
