/*
 * Checks the loader on a broken text, then the bundled documents against the names and calls the
 * code expects. The first test captures log events; the others read the shared parsed values, so
 * they fail when a document and the constants in the code drift apart.
 */
#include "core/guide/documents.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/guide/plugin_guide.hpp"
#include "core/guide/ui_kit.hpp"
#include "tests/support/testing.hpp"

namespace korvel::guide {
namespace {

using Json = nlohmann::json;

// The text stops in the middle of an object. Target, message and `what` are passed by hand, so no
// built-in document is involved.
TEST(GuideDocuments, AnInvalidDocumentIsLoggedOnceAndReadsAsNull) {
  testing::CaptureLogs logs;
  EXPECT_TRUE(parse_bundled("{\"a\": ", "korvel_core::mcp::ui_kit_tools",
                            "bundled ui-kit JSON is invalid", "contract.json")
                  .is_null());
  auto events = logs.with_message("bundled ui-kit JSON is invalid");
  // ASSERT, because events[0] is read next.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kError);
  EXPECT_EQ(events[0].target, "korvel_core::mcp::ui_kit_tools");
  EXPECT_EQ(events[0].field("what"), "contract.json");
  EXPECT_TRUE(events[0].field("error").has_value());
}

TEST(GuideDocuments, BuiltInDocumentsParseAndClassNamesAreUnique) {
  ASSERT_TRUE(builtin_guide().is_object());
  ASSERT_TRUE(builtin_ui_kit_contract().is_object());
  std::set<std::string> names;
  for (const auto& entry : builtin_class_list()) {
    // insert reports false for a name already present, so this catches repeats inside the
    // contract, inside the census and between the two.
    EXPECT_TRUE(names.insert(entry["name"].get<std::string>()).second) << entry["name"];
  }
}

TEST(GuideDocuments, SectionMapsNameExactlyTheAcceptedSections) {
  // The index lines of both documents against the names the tools accept.
  std::set<std::string> kit, kit_map, guide, guide_map;
  // Nothing is filtered out here, so the kit's index has to list each of these names. On the guide
  // side "all" is left out, as its index has no line for it.
  for (auto name : kUiKitSectionNames) kit.emplace(name);
  for (auto name : kUiKitCategories) kit.emplace(name);
  for (const auto& [key, line] : builtin_ui_kit_contract()["sections"].items()) kit_map.insert(key);
  for (auto name : kGuideSections)
    if (name != "all") guide.emplace(name);
  for (const auto& [key, line] : builtin_guide()["sections"].items()) guide_map.insert(key);
  // Comparing whole sets fails both for an accepted name without an index line and for an index
  // line the tool would refuse.
  EXPECT_EQ(kit_map, kit);
  EXPECT_EQ(guide_map, guide);
}

TEST(GuideDocuments, GoldenPathReadsWhatEachStepNeeds) {
  // The reference calls every step names, as tool plus the section or sections it reads.
  const std::vector<std::vector<std::string>> expected = {
      {"plugin_guide template"},
      {"ui_kit coverLayouts,bestPractices,forms,snippets"},
      {"plugin_guide sdk", "plugin_guide storage", "plugin_guide lifecycle"},
      {"plugin_guide manifest", "plugin_guide debugging"},
      {"plugin_logs warn"},
      {"ui_kit bestPractices,snippets"},
  };
  const Json& steps = builtin_guide()["goldenPath"];
  // Has to stop the test on a mismatch, since expected[i] is indexed by the document's step count.
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i]["step"], i + 1);
    std::vector<std::string> calls;
    // Flattens a call to the tool, a space and its argument: ui_kit with sections
    // ["bestPractices", "snippets"] becomes "ui_kit bestPractices,snippets".
    for (const auto& call : steps[i]["read"]) {
      const Json& args = call["arguments"];
      std::string what = call["tool"].get<std::string>() + " ";
      if (args.contains("section")) what += args["section"].get<std::string>();
      if (args.contains("level")) what += args["level"].get<std::string>();
      if (args.contains("sections")) {
        for (std::size_t k = 0; k < args["sections"].size(); ++k)
          what += (k ? "," : "") + args["sections"][k].get<std::string>();
      }
      calls.push_back(what);
    }
    EXPECT_EQ(calls, expected[i]) << "step " << i + 1;
  }
}

}  // namespace
}  // namespace korvel::guide
