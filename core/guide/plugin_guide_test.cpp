/*
 * Runs plugin_guide_answer against the bundled guide and against deliberately bad documents, with
 * a small fixed host in place of the live one. Most checks compare the reply's complete set of
 * keys, so an unexpected extra member fails just like a lost one. The last test compares the
 * template reply with the files in the source tree and needs an environment variable to find them.
 */
#include "core/guide/plugin_guide.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/guide/documents.hpp"

namespace korvel::guide {
namespace {

using Json = nlohmann::json;

// Collects the names into a sorted set, so the order of members does not matter to a comparison.
std::set<std::string> keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// Two made-up providers and a one-member schema make the host's share of a reply predictable.
GuideHost host(bool desktop = false) {
  return GuideHost{desktop, {"cpu", "memory"}, [] { return Json{{"type", "object"}}; }};
}

TEST(PluginGuide, EachSectionReturnsItsMembersAndTheGoldenPath) {
  struct Case {
    // Optional, so that a call without a section can be told apart from one that names "start".
    std::optional<std::string> section;
    std::set<std::string> members;
  };
  const std::set<std::string> start = {"version", "goldenPath", "terms",
                                       "style",   "sections",   "capabilities"};
  // The first two rows share one set because an absent section means "start". The "all" row has no
  // "sections" member, which only the start reply carries.
  const Case cases[] = {
      {std::nullopt, start},
      {"start", start},
      {"capabilities", {"version", "goldenPath", "capabilities"}},
      {"manifest", {"version", "goldenPath", "manifest", "manifestSchema"}},
      {"sdk", {"version", "goldenPath", "sdk"}},
      {"storage", {"version", "goldenPath", "storage"}},
      {"lifecycle", {"version", "goldenPath", "lifecycle"}},
      {"debugging", {"version", "goldenPath", "debugging"}},
      {"publishing", {"version", "goldenPath", "publishing"}},
      {"template", {"version", "goldenPath", "template"}},
      {"all",
       {"version", "goldenPath", "terms", "style", "capabilities", "manifest", "manifestSchema",
        "sdk", "storage", "lifecycle", "debugging", "publishing", "template"}},
  };
  const Json& guide = builtin_guide();
  ASSERT_TRUE(guide.is_object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section.value_or("(absent)"));
    auto reply = plugin_guide_answer(guide, c.section, host());
    // ASSERT, because the reply is dereferenced below and holds no value after a refusal.
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(keys(*reply), c.members);
    // Pins the bundled guide's version, so raising it there means changing this line too.
    EXPECT_EQ((*reply)["version"], 1);
    EXPECT_EQ((*reply)["goldenPath"], guide["goldenPath"]);
  }
}

TEST(PluginGuide, RefusesValuesOutsideTheTenExactly) {
  // Begins with the quote that closes the refused value, so the complete message is the prefix,
  // the value and this tail.
  const std::string tail =
      "\"; expected one of start, capabilities, manifest, sdk, storage, lifecycle, debugging, "
      "publishing, template, all";
  // Near misses showing that the value is neither trimmed nor case-folded, and that an empty
  // string does not count as absent.
  for (std::string value : {"Start", "", "manifests", "start "}) {
    auto reply = plugin_guide_answer(builtin_guide(), value, host());
    ASSERT_FALSE(reply.has_value()) << value;
    EXPECT_EQ(reply.error().message, "unknown section \"" + value + tail);
  }
}

TEST(PluginGuide, RuntimeBlockFollowsTheHost) {
  for (bool desktop : {false, true}) {
    auto reply = plugin_guide_answer(builtin_guide(), "capabilities", host(desktop));
    ASSERT_TRUE(reply.has_value());
    const Json& runtime = (*reply)["capabilities"]["runtime"];
    // Popups and audio depend on the desktop flag; commands is offered either way.
    EXPECT_EQ(runtime["services"],
              desktop ? Json({"commands", "popups", "audio"}) : Json({"commands"}));
    EXPECT_EQ(runtime["availableProviders"], Json({"cpu", "memory"}));
    // The document's own members stay beside the live block.
    EXPECT_TRUE((*reply)["capabilities"].contains("topics"));
  }
}

TEST(PluginGuide, ABrokenDocumentLeavesOnlyWhatTheHostAdds) {
  // Goes through parse_bundled so the test uses the same null that a damaged built-in text would
  // produce.
  const Json broken = parse_bundled("{\"version\": 1,", "test", "broken");
  ASSERT_TRUE(broken.is_null());
  auto start = plugin_guide_answer(broken, std::nullopt, host(true));
  ASSERT_TRUE(start.has_value());
  // An exact comparison: the golden path, terms, style and section index all come from the
  // document and have to be missing here.
  EXPECT_EQ(*start,
            (Json{{"version", 1}, {"capabilities", {{"runtime", guide_runtime(host(true))}}}}));
  auto all = plugin_guide_answer(broken, "all", host());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(keys(*all),
            (std::set<std::string>{"version", "capabilities", "manifestSchema", "template"}));
  // A version that is not a non-negative integer reads as 1.
  auto odd = plugin_guide_answer(Json{{"version", -3}, {"sdk", {{"run", "x"}}}}, "sdk", host());
  ASSERT_TRUE(odd.has_value());
  // -3 is replaced by 1 while the sdk member is still copied; no goldenPath appears, since this
  // document has none.
  EXPECT_EQ(*odd, (Json{{"version", 1}, {"sdk", {{"run", "x"}}}}));
}

TEST(PluginGuide, TemplateIsTheStoredFilesInWriteOrderByteForByte) {
  const char* source = std::getenv("KORVEL_SOURCE_DIR");
  // Without KORVEL_SOURCE_DIR the test fails instead of being skipped.
  ASSERT_NE(source, nullptr);
  auto reply = plugin_guide_answer(builtin_guide(), "template", host());
  ASSERT_TRUE(reply.has_value());
  const Json& files = (*reply)["template"]["files"];
  const char* order[] = {"views.py", "locales/en.json", "locales/de.json", "plugin.py",
                         "korvel.json"};
  // Guards order[i] below, which has just five entries.
  ASSERT_EQ(files.size(), std::size(order));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]["path"], order[i]);
    // Binary mode keeps line endings untranslated; otherwise a platform that converts them could
    // break the byte-for-byte comparison.
    std::ifstream in(std::string(source) + "/resources/plugin-guide/template/" + order[i],
                     std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened leaves this text empty, so the comparison below fails for
    // stored content that is not empty.
    text << in.rdbuf();
    EXPECT_EQ(files[i]["content"].get<std::string>(), text.str()) << order[i];
  }
  EXPECT_EQ((*reply)["template"]["note"], std::string(kTemplateNote));
}

}  // namespace
}  // namespace korvel::guide
