/*
 * Calls the shortcut tools by name with JSON arguments and checks the answers, the error texts and
 * the pins left in the settings. The fixture puts a shortcut service over a fake platform with two
 * applications, so searches and launches do not depend on the desktop the tests run on. Settings
 * are saved to a config.json under the fixture's root, which some tests inspect or block. Each
 * test builds its own fixture, and pins accumulate only within it.
 */
#include "core/mcp/shortcut_tools.hpp"

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/service.hpp"
#include "tests/support/fake_shortcut_platform.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
using shortcuts::AppEntry;
using shortcuts::AppSource;
using shortcuts::LaunchTarget;

// Expected for no source, for two sources and for a separator that has one. The whole text is
// compared, so a change of wording fails the test.
constexpr std::string_view kInvalidSource =
    "a shortcut needs separator=true with no source, or exactly one source: a desktopId, an "
    "absolute supported path, an http(s) url, OR special=computer|trash";

// Replaces the server's shortcut service in its constructor, before a test can call a tool.
struct ShortcutFixture : testing::ToolFixture {
  // Shared with the service and kept here too, so that a test can ask afterwards which websites
  // were opened.
  std::shared_ptr<korvel::testing::FakeShortcutPlatform> platform =
      std::make_shared<korvel::testing::FakeShortcutPlatform>();

  ShortcutFixture() {
    // One application has a comment and the other none, so a hit on "post" can only come from the
    // comment "Read your post".
    platform->apps = {
        {AppSource::desktop_id("mail.desktop"), "Mail", "Read your post",
         LaunchTarget::desktop_entry("Mail", "/d/mail.desktop", "mail.desktop"), std::nullopt},
        {AppSource::desktop_id("term.desktop"), "Terminal", std::nullopt,
         LaunchTarget::desktop_entry("Terminal", "/d/term.desktop", "term.desktop"), std::nullopt},
    };
    server.shortcuts = std::make_shared<shortcuts::ShortcutService>(platform, root / "cache/icons");
  }
  // Ids in stored order, so comparing them checks the positions of the pins as well.
  std::vector<std::string> pinned_ids() {
    std::vector<std::string> ids;
    for (const auto& pin : server.config->current().shortcuts.pinned) ids.push_back(pin.id);
    return ids;
  }
};

TEST(McpAppSearch, MatchesNamesAndCommentsInAnyCaseAndABlankQueryListsAll) {
  ShortcutFixture f;
  // Spaces alone count as blank, and a query without a match gives an empty list, not an error.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"Mail", "Terminal"}},
      {"   ", {"Mail", "Terminal"}},
      {"MAIL", {"Mail"}},
      {"post", {"Mail"}},
      {"nothing", {}},
  };
  for (const auto& [query, names] : cases) {
    auto answer = f.call("app_search", Json{{"query", query}});
    ASSERT_TRUE(answer) << answer.error().message;
    std::vector<std::string> got;
    for (const auto& app : answer->at("apps")) got.push_back(app.at("name"));
    EXPECT_EQ(got, names) << query;
  }
  auto mail = f.call("app_search", Json{{"query", "mail"}});
  // Compared as a whole object: an extra `path` key, even a null one, would fail, so fields
  // without a value must be left out.
  EXPECT_EQ(mail->at("apps")[0],
            (Json{{"comment", "Read your post"}, {"desktopId", "mail.desktop"}, {"name", "Mail"}}));
  // A blank query lists everything, but a missing one is refused while the arguments are decoded.
  EXPECT_EQ(f.call("app_search").error(),
            invalid_params("failed to deserialize parameters: missing field `query`"));
}

TEST(McpShortcutAdd, SourceRulesIndexesAndDuplicates) {
  ShortcutFixture f;
  // Two stages refuse here: the null separator fails in decoding, which does not treat null as
  // absent, and the other cases fail in the checks on the new pin. Both come back as invalid
  // params.
  const std::pair<Json, std::string> refused[] = {
      {Json::object(), std::string(kInvalidSource)},
      {{{"url", "https://a.example/"}, {"path", "/tmp"}}, std::string(kInvalidSource)},
      {{{"separator", true}, {"special", "trash"}}, std::string(kInvalidSource)},
      {{{"separator", nullptr}},
       "failed to deserialize parameters: invalid type: null, expected a boolean"},
      {{{"desktopId", "nope.desktop"}},
       shortcuts::ShortcutError::unknown_application("nope.desktop").message()},
      {{{"url", "ftp://a.example/"}},
       "refusing to open \"ftp://a.example/\": only http:// and https:// URLs open externally"},
  };
  for (const auto& [arguments, text] : refused) {
    auto answer = f.call("shortcut_add", arguments);
    ASSERT_FALSE(answer) << arguments.dump();
    EXPECT_EQ(answer.error(), invalid_params(text)) << arguments.dump();
  }
  // The positions checked below count on a list that is still empty.
  EXPECT_TRUE(f.pinned_ids().empty());

  // An id follows from the text of the source, so the expected ones can be computed before the
  // pins exist.
  const std::string mail = shortcuts::pin_id("mail.desktop");
  const std::string site = shortcuts::pin_id("https://a.example");
  const std::string slash = shortcuts::pin_id("https://a.example/");
  EXPECT_EQ(f.message("shortcut_add", {{"desktopId", "mail.desktop"}}),
            "shortcut pinned with id \"" + mail + "\"");
  EXPECT_EQ(f.message("shortcut_add", {{"url", "https://a.example"}, {"index", 0}}),
            "shortcut pinned with id \"" + site + "\"");
  // Another text is another source, even if only a slash differs.
  ASSERT_TRUE(f.call("shortcut_add", Json{{"url", "https://a.example/"}, {"index", 2}}));
  // `mail` was pinned first and index 0 put `site` before it. Index 2 then equalled the length of
  // the list, so `slash` went to the end.
  EXPECT_EQ(f.pinned_ids(), (std::vector<std::string>{site, mail, slash}));
  // With three pins stored, index 99 is past the end; it is accepted and the pin lands last.
  ASSERT_TRUE(f.call("shortcut_add", Json{{"special", "trash"}, {"index", 99}}));
  EXPECT_EQ(f.pinned_ids().back(), shortcuts::pin_id("special:trash"));

  // The text is compared around the refused call: a duplicate must leave the saved settings as
  // they were.
  const auto before = korvel::testing::read_file(f.root / "config.json");
  EXPECT_EQ(f.call("shortcut_add", Json{{"desktopId", "mail.desktop"}}).error(),
            invalid_params("this shortcut is already pinned (id \"" + mail + "\")"));
  EXPECT_EQ(korvel::testing::read_file(f.root / "config.json"), before);
}

TEST(McpShortcutList, SeparatorsShowNoLabelAndWebsitesTheirHost) {
  ShortcutFixture f;
  // An empty list is still written as an array, not as null or a missing key.
  EXPECT_EQ(*f.call("shortcut_list"), (Json{{"pinned", Json::array()}}));
  ASSERT_TRUE(f.call("shortcut_add", Json{{"separator", true}, {"label", "gap"}}));
  ASSERT_TRUE(f.call("shortcut_add", Json{{"url", "https://WWW.Example.org/x"}}));
  const auto pins = f.server.config->current().shortcuts.pinned;
  ASSERT_EQ(pins.size(), 2u);
  // Only the prefix is checked, as a separator has no source text from which the test could
  // compute the id.
  EXPECT_TRUE(pins[0].id.starts_with("sc-separator-"));
  EXPECT_EQ(pins[0].label, "gap");  // kept in the settings

  // The tool takes no parameters, and an unknown argument is ignored, not refused.
  auto list = f.call("shortcut_list", Json{{"ignored", 1}});
  ASSERT_TRUE(list);
  EXPECT_EQ(
      list->at("pinned")[0],
      (Json{{"iconResolved", false}, {"id", pins[0].id}, {"label", ""}, {"separator", true}}));
  EXPECT_EQ(list->at("pinned")[1], (Json{{"iconResolved", true},
                                         {"id", pins[1].id},
                                         {"label", "example.org"},
                                         {"separator", false},
                                         {"url", "https://WWW.Example.org/x"}}));
}

TEST(McpShortcutRemoveAndLaunch, ByExactIdWithTheGivenIdInTheReplies) {
  ShortcutFixture f;
  ASSERT_TRUE(f.call("shortcut_add", Json{{"url", "https://a.example"}}));
  ASSERT_TRUE(f.call("shortcut_add", Json{{"separator", true}}));
  const auto pins = f.server.config->current().shortcuts.pinned;
  // Both pins were added without an index, so they are stored in the order of the calls.
  const std::string site = pins[0].id, gap = pins[1].id;

  EXPECT_EQ(f.message("shortcut_launch", {{"id", site}}), "shortcut \"" + site + "\" launched");
  // Exactly one website was opened, with the address as it was pinned.
  EXPECT_EQ(f.platform->websites(), (std::vector<std::string>{"https://a.example"}));
  EXPECT_EQ(f.call("shortcut_launch", Json{{"id", gap}}).error(),
            invalid_params("shortcut separator \"" + gap + "\" cannot be launched"));
  // If ids were trimmed, both calls with this one would succeed; their refusal shows that the
  // match is exact. The pin must also survive them for the removal below.
  const std::string spaced = " " + site;
  const std::string unknown =
      "no pinned shortcut with id \"" + spaced + "\"; list the pins to see valid ids";
  EXPECT_EQ(f.call("shortcut_launch", Json{{"id", spaced}}).error(), invalid_params(unknown));
  EXPECT_EQ(f.call("shortcut_remove", Json{{"id", spaced}}).error(), invalid_params(unknown));

  EXPECT_EQ(f.message("shortcut_remove", {{"id", site}}), "shortcut \"" + site + "\" unpinned");
  EXPECT_EQ(f.pinned_ids(), (std::vector<std::string>{gap}));
}

TEST(McpShortcutAdd, AnUnwritableSettingsFileIsACannotPersistErrorAndKeepsTheList) {
  ShortcutFixture f;
  // A folder where config.json goes: no write can replace it, not even as root.
  std::filesystem::remove(f.root / "config.json");
  // Creates config.json as a folder that is not empty, so an ordinary file cannot take its place.
  std::filesystem::create_directories(f.root / "config.json/held");
  auto answer = f.call("shortcut_add", Json{{"url", "https://a.example"}});
  ASSERT_FALSE(answer);
  // A failed save is told apart from a bad argument by its code as well as its text.
  EXPECT_EQ(answer.error().code, kInternalError);
  EXPECT_TRUE(answer.error().message.starts_with("cannot persist config: "))
      << answer.error().message;
  // The list is read from the current settings, so this shows that a pin which could not be saved
  // is not kept in memory either.
  EXPECT_TRUE(f.call("shortcut_list")->at("pinned").empty());
}

}  // namespace
}  // namespace korvel::mcp
