// korvel --provision with the uv stand-in and a scratch home folder.
#include <gtest/gtest.h>

#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Runs the korvel binary with --provision to its end and returns its exit code. A status without a
// code becomes -1, which matches none of the 0, 1 and 2 the tests expect. `env` is taken by value,
// so the entries added here stay out of the caller's list and a test can pass the same list twice.
int provision(const fs::path& home, std::vector<std::string> env) {
  base::Runtime rt;
  env.push_back("HOME=" + home.native());
  env.push_back("PATH=/usr/bin:/bin");
  auto p = base::Process::spawn({.argv = {KORVEL_BINARY, "--provision"},
                                 .env = std::move(env),
                                 .stdout_mode = base::Stdio::kNull,
                                 .stderr_mode = base::Stdio::kNull});
  if (!p) throw std::runtime_error(p.error().message());
  // The coroutine refers to `p` in this frame, which works because block_on returns before `p`
  // goes out of scope.
  auto status = testing::block_on(
      rt,
      [&]() -> asio::awaitable<base::ExitStatus> {
        auto s = co_await p->wait();
        co_return s;
      },
      std::chrono::seconds(60));
  return status.code.value_or(-1);
}

// Joins every file in the log folder in directory order, which is unspecified, so callers should
// search for single entries and not rely on their sequence. A missing folder throws and fails the
// test.
std::string app_log(const fs::path& home) {
  std::string log;
  for (auto& e : fs::directory_iterator(home / ".korvel/logs")) log += testing::read_file(e.path());
  return log;
}

std::string standin() { return (testing::source_dir() / "tests/uv-standin/uv").native(); }

TEST(Provision, InstallsOnceThenFindsTheInterpreter) {
  testing::ScratchDir home;
  const auto calls = home / "uv-calls.txt";
  std::vector<std::string> env{"KORVEL_UV=" + standin(), "KORVEL_UV_STANDIN_LOG=" + calls.native()};
  EXPECT_EQ(provision(home.path(), env), 0);
  EXPECT_EQ(testing::read_file(calls), "python install 3.14\n");
  EXPECT_TRUE(fs::exists(home / ".korvel/tools/cpython-3.14.0-standin/bin/python3"));
  // Same home as the first run, so the interpreter installed there is what this run can find.
  EXPECT_EQ(provision(home.path(), env), 0);
  EXPECT_EQ(testing::read_file(calls), "python install 3.14\n");  // not started again
  auto log = app_log(home.path());
  EXPECT_NE(log.find("\"message\":\"provisioning managed python runtime\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("\"message\":\"managed python runtime is ready\""), std::string::npos) << log;
}

// Each case has its own home, so neither logs nor installed tools carry over. Exit status 1 covers
// both failed installs, and the logged kind tells them apart; a missing uv gives 2.
TEST(Provision, FailuresMapToExitStatuses) {
  {
    testing::ScratchDir home;
    EXPECT_EQ(provision(home.path(),
                        {"KORVEL_UV=" + standin(), "KORVEL_UV_STANDIN_SCENARIO=install-offline"}),
              1);
    auto log = app_log(home.path());
    EXPECT_NE(log.find("\"message\":\"provisioning failed\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"kind\":\"Offline\""), std::string::npos) << log;
  }
  {
    testing::ScratchDir home;
    EXPECT_EQ(provision(home.path(), {"KORVEL_UV=" + standin(),
                                      "KORVEL_UV_STANDIN_SCENARIO=install-silent-fail"}),
              1);
    auto log = app_log(home.path());
    // The 3 is uv's own status; korvel logs it but still exits with 1.
    EXPECT_NE(log.find("uv python install exited with exit status 3"), std::string::npos) << log;
    EXPECT_NE(log.find("\"kind\":\"Other\""), std::string::npos) << log;
  }
  {
    testing::ScratchDir home;  // no KORVEL_UV, and no uv on PATH or beside korvel
    EXPECT_EQ(provision(home.path(), {"KORVEL_UV="}), 2);
    auto log = app_log(home.path());
    EXPECT_NE(log.find("\"kind\":\"UvMissing\""), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace korvel
