/*
 * Parses the event payload of a compiled-in theme and of a drop-in file, to show that both resolve
 * to tokens under the requested name.
 */
#include "app/commands/theme_events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

TEST(ThemeChangedEvent, CarriesTheResolvedTokensOfTheNamedTheme) {
  testing::ScratchDir root;
  testing::write_file(root / "themes" / "ocean.json", R"({"--kv-accent": "#123456"})");
  auto paper = nlohmann::json::parse(theme_changed_payload(root.path(), "paper"));
  EXPECT_EQ(paper["themeName"], "paper");
  EXPECT_EQ(paper["theme"]["--kv-bar-bg"], "#f4f2ed");
  auto ocean = nlohmann::json::parse(theme_changed_payload(root.path(), "ocean"));
  EXPECT_EQ(ocean["theme"]["--kv-accent"], "#123456");
  // ocean.json sets the accent alone, so the bar colour shows the fallback filling the gap.
  EXPECT_EQ(ocean["theme"]["--kv-bar-bg"], "#151617");  // the rest comes from `default`
}

}  // namespace
}  // namespace korvel::commands
