/*
 * Runs one table of paths through both resolvers of open_beneath and expects the same answer from
 * each. outcome turns a lookup into a short string, either the file's content, its type or the
 * errno, so a case is just a path and the text it must give. The resolver choice is global to the
 * process, so the test sets it for each round and puts the kernel back at the end.
 */
#include "core/base/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// What the lookup found: the content of the regular file it opened, or the error's number.
std::string outcome(int root, std::string_view path, int flags = O_RDONLY | O_NONBLOCK) {
  auto fd = open_beneath(root, path, flags);
  if (!fd) return "errno " + std::to_string(fd.error().value());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return "fstat failed";
  // Reached only when the flags ask for the link itself. The type is checked before reading
  // because an O_PATH descriptor cannot be read.
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "folder";
  char buffer[64] = {};
  ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
  return n < 0 ? "read failed" : std::string(buffer, static_cast<std::size_t>(n));
}

// Both resolvers give the same answers: links are followed while they stay beneath the
// root, and whatever leads out is EXDEV, however it is spelled.
TEST(OpenBeneath, FollowsLinksInsideAndRefusesEveryWayOut) {
  testing::ScratchDir scratch;
  const fs::path root = scratch / "root";
  testing::write_file(root / "a/file", "inside");
  // Sits beside the root and can be read, so a lookup that escaped would return "outside" and not
  // merely some other error.
  testing::write_file(scratch / "secret", "outside");
  fs::create_directories(root / "b");
  // Taken from the folder holding the link: "b" and ".." lead back to the root, then on to a/file.
  fs::create_symlink("../a/file", root / "b/up-and-in");
  fs::create_symlink("a", root / "to-a");
  // Two links in one lookup: chain becomes to-a/file, and to-a becomes a.
  fs::create_symlink("to-a/file", root / "chain");
  fs::create_symlink("../secret", root / "out-relative");
  fs::create_symlink((scratch / "secret").native(), root / "out-absolute");
  fs::create_symlink("../../secret", root / "b/out-deeper");
  // Leads out only as a step on the way: "parent/secret" turns into "../secret".
  fs::create_symlink("..", root / "parent");
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  fs::create_symlink("missing", root / "dangling");

  struct Case {
    std::string_view path;
    std::string expected;
    int flags = O_RDONLY | O_NONBLOCK;
  };
  // The last row shares its path with an EXDEV row. Only the flags differ, which shows that
  // O_NOFOLLOW stops before the target is looked at.
  const Case cases[] = {
      {"a/file", "inside"},
      {"./a//file", "inside"},
      {"b/../a/file", "inside"},  // ".." that stays beneath
      {"b/up-and-in", "inside"},
      {"chain", "inside"},
      {"to-a/../a/file", "inside"},
      {"", "folder"},
      {"../secret", "errno " + std::to_string(EXDEV)},
      {"a/../../secret", "errno " + std::to_string(EXDEV)},
      {"out-relative", "errno " + std::to_string(EXDEV)},
      {"out-absolute", "errno " + std::to_string(EXDEV)},
      {"b/out-deeper", "errno " + std::to_string(EXDEV)},
      {"parent/secret", "errno " + std::to_string(EXDEV)},
      {"/a/file", "inside"},  // never absolute: taken beneath the root
      {"loop-a", "errno " + std::to_string(ELOOP)},
      {"dangling", "errno " + std::to_string(ENOENT)},
      {"a/file/x", "errno " + std::to_string(ENOTDIR)},
      {"out-relative", "link", O_PATH | O_NOFOLLOW},  // the link itself, not its target
  };
  // Where the kernel lacks openat2, the first round falls back to the walk and the answers still
  // hold.
  for (auto resolver : {BeneathResolver::kKernel, BeneathResolver::kWalk}) {
    set_beneath_resolver_for_testing(resolver);
    auto folder = open_folder(root);
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (resolver == BeneathResolver::kWalk ? " (walk)" : ""));
      EXPECT_EQ(outcome(folder->get(), c.path, c.flags), c.expected);
    }
  }
  set_beneath_resolver_for_testing(BeneathResolver::kKernel);
  EXPECT_TRUE(is_outside(std::error_code(EXDEV, std::generic_category())));
  EXPECT_FALSE(is_outside(std::error_code(ENOENT, std::generic_category())));
}

}  // namespace
}  // namespace korvel::base
