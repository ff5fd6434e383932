/*
 * Checks read_bounded at its three borders: files that are not regular, sizes around the cap, and
 * absence against other failures. Refusals are checked by message as well as by kind.
 */
#include "core/base/bounded_read.hpp"

#include <gtest/gtest.h>

#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;
using testing::OddFile;

TEST(ReadBounded, RefusesEveryFileThatIsNotRegularWithoutBlocking) {
  testing::ScratchDir dir;
  // A socket fails at open and is recognised by the stat that follows; the others are caught by
  // fstat once open. If opening a FIFO waited for a writer, the test would hang here.
  for (auto kind : {OddFile::kFifo, OddFile::kSocket, OddFile::kFolder, OddFile::kLinkToDevZero}) {
    SCOPED_TRACE(testing::odd_file_name(kind));
    fs::path path = dir / ("odd-" + std::to_string(static_cast<int>(kind)));
    testing::make_odd_file(path, kind);
    auto read = read_bounded(path, 1024);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), path.native() + " is not a regular file");
    EXPECT_TRUE(is_refusal(read.error(), ReadRefusal::kNotRegular));
  }
}

TEST(ReadBounded, ReadsUpToTheCapAndRefusesOneByteMore) {
  testing::ScratchDir dir;
  // 4096 bytes go into a buffer of 4097, and a read of 0 then ends the loop within the cap. The
  // 4097-byte file is refused by its size before any read.
  testing::make_sized_file(dir / "at-cap", 4096, 'a');
  testing::make_sized_file(dir / "over-cap", 4097, 'b');
  testing::make_sized_file(dir / "empty", 0);
  fs::create_symlink(dir / "at-cap", dir / "link-to-regular");

  auto at_cap = read_bounded(dir / "at-cap", 4096);
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_EQ(*at_cap, std::string(4096, 'a'));
  EXPECT_EQ(read_bounded(dir / "link-to-regular", 4096).value_or(""), std::string(4096, 'a'));
  // The fallback "x" keeps a failed read from passing as empty content.
  EXPECT_EQ(read_bounded(dir / "empty", 4096).value_or("x"), "");

  auto over = read_bounded(dir / "over-cap", 4096);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), (dir / "over-cap").native() + " is larger than 4096 bytes");
  EXPECT_TRUE(is_refusal(over.error(), ReadRefusal::kTooLarge));
}

TEST(ReadBounded, TellsAbsenceApartFromOtherFailures) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "x");
  // ENOENT for the first and last path, ENOTDIR for the middle one, where a file stands in a
  // folder's place.
  for (auto path : {dir / "missing", dir / "file/below-a-file", dir / "no-folder/x"}) {
    auto read = read_bounded(path, 16);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_TRUE(is_missing(read.error())) << path;
  }
  set_bounded_read_fault_for_testing(EACCES);
  auto denied = read_bounded(dir / "file", 16);
  // Removed before the checks, since a failing ASSERT leaves the test at once and the fault would
  // stay on for later reads.
  set_bounded_read_fault_for_testing(0);
  ASSERT_FALSE(denied.has_value());
  EXPECT_FALSE(is_missing(denied.error()));
  // The bare system text, because the error's context is empty.
  EXPECT_EQ(denied.error().message(), std::error_code(EACCES, std::generic_category()).message());
}

}  // namespace
}  // namespace korvel::base
