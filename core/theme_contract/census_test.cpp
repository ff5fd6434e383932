// The census build step run the way the build runs it, on the real frontend and on a small
// tree whose stylesheet reads a token declared nowhere.
#include "core/theme_contract/contract.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::theme_contract {
namespace {

namespace fs = std::filesystem;

// `allow_missing` lets a small tree leave most listed tokens unread; the real one may not.
int run_census(const fs::path& tree, const fs::path& out, bool allow_missing) {
  auto tools = testing::source_dir() / "tools" / "themes";
  testing::write_file(out.parent_path() / "contract.json", load_theme_contract().dump());
  std::string command = "node '" + (tools / "build-census.mjs").string() + "' '" + tree.string() +
                        "' '" + (out.parent_path() / "contract.json").string() + "' '" +
                        out.string() + "'" + (allow_missing ? " --allow-missing" : "") +
                        " >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(ComponentTokenCensus, FailsOnAStylesheetReadingAnUndeclaredToken) {
  testing::ScratchDir dir;
  // The real frontend reads every listed token, so the strict run passes.
  ASSERT_EQ(run_census(testing::source_dir(), dir / "real.json", false), 0);
  auto real = nlohmann::json::parse(testing::read_file(dir / "real.json"));
  EXPECT_EQ(real["internalTokens"]["--kv-z-bar"]["themeable"], false);
  EXPECT_EQ(real["publicComponentTokens"]["--kv-avatar-size"]["themeable"], false);
  EXPECT_EQ(real["publicComponentTokens"]["--kv-accordion-gap"]["meaning"],
            "Optional component-level override for accordion gap.");

  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "resources" / "themes");
  fs::copy_file(testing::source_dir() / "resources" / "themes" / "component-tokens.txt",
                tree / "resources" / "themes" / "component-tokens.txt");
  testing::write_file(tree / "shell" / "src" / "ok.css",
                      ".a { gap: var(--kv-accordion-gap, 4px); color: var(--kv-accent); }\n");
  EXPECT_EQ(run_census(tree, dir / "ok.json", true), 0);
  // Strict, the same tree fails: the listed tokens it never reads are missing.
  EXPECT_NE(run_census(tree, dir / "strict.json", false), 0);
  auto ok = nlohmann::json::parse(testing::read_file(dir / "ok.json"));
  EXPECT_EQ(ok["publicComponentTokens"]["--kv-accordion-gap"]["default"], "4px");

  testing::write_file(tree / "shell" / "src" / "bad.css",
                      ".b { gap: var(--kv-undeclared-gap); }\n");
  EXPECT_NE(run_census(tree, dir / "bad.json", true), 0);
}

}  // namespace
}  // namespace korvel::theme_contract
