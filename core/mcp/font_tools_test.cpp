/*
 * Calls `font_list` through the tool fixture, so argument decoding, the scan and the shape of the
 * answer are tested together. The first test covers counts and the head of the unfiltered list,
 * the second covers filters and refused arguments.
 */
#include "core/mcp/font_tools.hpp"

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

// A missing record, an empty one and a null limit all mean 50. A limit of 500 is lowered to 100
// rather than refused.
TEST(McpFontList, LimitsDefaultToFiftyCapAtAHundredAndZeroIsEmpty) {
  testing::ToolFixture f;
  struct Case {
    std::optional<Json> arguments;
    std::size_t size;
  };
  // The compiled-in catalog alone holds far more than a hundred families.
  const Case cases[] = {
      {std::nullopt, 50},      {Json::object(), 50},    {Json{{"limit", nullptr}}, 50},
      {Json{{"limit", 0}}, 0}, {Json{{"limit", 7}}, 7}, {Json{{"limit", 500}}, 100}};
  for (const auto& c : cases) {
    auto answer = f.call("font_list", c.arguments);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->at("fonts").size(), c.size) << (c.arguments ? c.arguments->dump() : "none");
  }
  auto plain = f.call("font_list");
  ASSERT_TRUE(plain);
  // The generic families lead the unfiltered list in exactly this order and count as cached.
  const char* generics[] = {"system-ui", "sans-serif", "serif", "ui-monospace", "monospace"};
  for (std::size_t i = 0; i < std::size(generics); ++i) {
    EXPECT_EQ(plain->at("fonts")[i].at("family"), generics[i]);
    EXPECT_EQ(plain->at("fonts")[i].at("cached"), true);
  }
}

TEST(McpFontList, FiltersReachTheScanAndBadCountsFailDecoding) {
  testing::ToolFixture f;
  auto mono = f.call("font_list", Json{{"source", "system"}, {"monospaced", true}});
  ASSERT_TRUE(mono);
  // Reading the first entry also shows that the list is not empty, so the loop below has something
  // to check.
  EXPECT_EQ(mono->at("fonts")[0].at("family"), "ui-monospace");
  for (const auto& font : mono->at("fonts")) EXPECT_EQ(font.at("monospaced"), true);

  // The padded query must still find families, so the surrounding spaces may not take part in the
  // match.
  auto google = f.call("font_list", Json{{"source", "google"}, {"query", "  Roboto "}});
  ASSERT_TRUE(google);
  ASSERT_FALSE(google->at("fonts").empty());
  for (const auto& font : google->at("fonts")) {
    EXPECT_EQ(font.at("source"), "google");
    EXPECT_EQ(font.at("cached"), false);  // nothing downloaded under the scratch root
  }

  const std::pair<Json, std::string> refused[] = {
      {Json{{"limit", -1}}, "invalid value: integer `-1`, expected usize"},
      {Json{{"limit", 2.5}}, "invalid type: floating point `2.5`, expected usize"},
      {Json{{"source", "Google"}}, "unknown variant `Google`, expected `system` or `google`"},
  };
  for (const auto& [arguments, fault] : refused) {
    // The whole error is compared, code included, so these must fail as invalid parameters.
    auto answer = f.call("font_list", arguments);
    ASSERT_FALSE(answer) << arguments.dump();
    EXPECT_EQ(answer.error(), invalid_params("failed to deserialize parameters: " + fault));
  }
}

}  // namespace
}  // namespace korvel::mcp
