// Every kept input of every fuzz target, run through the target's body in the ordinary test
// trees: the seeds (fuzz/corpus/<target>) and each input a fuzzer once crashed on
// (fuzz/regressions/<target>). In the sanitizer tree this replays them under ASan and UBSan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "tests/support/testing.hpp"

namespace korvel::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzInputs, EveryTargetRunsItsSeedsAndRegressionsCleanly) {
  const auto root = korvel::testing::source_dir() / "fuzz";
  ASSERT_FALSE(targets().empty());
  for (const auto& [name, run] : targets()) {
    SCOPED_TRACE(name);
    auto seeds = inputs_in(root / "corpus" / name);
    // A target without seeds starts its budget from nothing and finds little in it.
    EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/" << name;
    auto kept = inputs_in(root / "regressions" / name);
    seeds.insert(seeds.end(), kept.begin(), kept.end());
    for (const auto& file : seeds) {
      SCOPED_TRACE(file.filename().string());
      run(bytes_of(file));
    }
  }
}

}  // namespace
}  // namespace korvel::fuzz
