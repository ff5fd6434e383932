/*
 * Guards the settings value table in two ways: the whole document is compared with the JSON copy
 * in the source tree, and single entries are looked up by path to check their types, choices and
 * ranges. The first test reads that file at run time, so it needs the source directory.
 */
#include "core/config/values.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"

namespace korvel::config {
namespace {

TEST(SettingValues, ThePagesCopyMatchesTheTables) {
  // Both sides are compared as parsed JSON, so whitespace and key order in the file do not matter.
  const auto committed = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "shell/src/state/setting-values.json"));
  EXPECT_EQ(committed, setting_values_document())
      << "refresh it: build/tools/dump_schemas --values shell/src/state/setting-values.json";
}

TEST(SettingValues, NamesTypesChoicesAndRanges) {
  const auto values = setting_values();
  // Returns a pointer into `values`, so that vector must stay unchanged while the pointers are in
  // use.
  auto find = [&](std::string_view path) -> const SettingValue* {
    for (const auto& v : values)
      if (v.path == path) return &v;
    return nullptr;
  };
  const SettingValue* scale = find("effects.hoverMagnify.scale");
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->type, "number");
  ASSERT_TRUE(scale->range);
  EXPECT_EQ(scale->range->minimum, 1.0);
  EXPECT_EQ(scale->range->maximum, 1.6);
  const SettingValue* behavior = find("layout.behavior");
  ASSERT_TRUE(behavior);
  EXPECT_EQ(behavior->type, "choice");
  // Vector equality also checks the order, which must be the declared one.
  EXPECT_EQ(behavior->choices, (std::vector<std::string>{"reserve", "float", "autohide"}));
  const SettingValue* monitor = find("layout.monitor");
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->nullable);
  EXPECT_EQ(find("shortcuts.pinned")->type, "list");
  EXPECT_EQ(find("layout"), nullptr) << "records nest into their fields";
  // Every range belongs to a numeric value, so a misspelt path in the range table shows.
  for (const auto& v : values) {
    if (!v.range) continue;
    EXPECT_TRUE(v.type == "integer" || v.type == "number") << v.path;
    EXPECT_LT(v.range->minimum, v.range->maximum) << v.path;
    EXPECT_GT(v.range->step, 0) << v.path;
  }
  // A range with a hole: the maximum width is 0 (no limit) or 400 to 2400.
  const SettingValue* max_width = find("layout.maxWidth");
  // The pairs test both edges and their neighbours: 400 holds and 399 does not, while 0 holds only
  // through the off value.
  ASSERT_TRUE(max_width && max_width->range);
  for (const auto& [v, held] : std::vector<std::pair<double, bool>>{
           {0, true}, {400, true}, {2400, true}, {1, false}, {399, false}, {2401, false}})
    EXPECT_EQ(max_width->range->holds(v), held) << v;
  EXPECT_FALSE(scale->range->off) << "only a range that says so has a hole";
  // Together with the scale and maximum width above, these paths cover the range table; a new row
  // there should be added here.
  for (std::string_view path :
       {"layout.dividerRatio", "layout.margin", "shortcuts.iconSize", "shortcuts.labelSize",
        "effects.hoverMagnify.neighbors", "effects.hoverPeek.delayMs", "audio.volume", "mcp.port"})
    EXPECT_TRUE(find(path) && find(path)->range) << path;
}

}  // namespace
}  // namespace korvel::config
