/*
 * Runs the shortcut commands against a real settings service on a scratch folder and a shortcut
 * service over a fake platform. Pins enter as JSON, go through the page's argument decoding and
 * the command, and are then read back from the settings in memory and, in several tests, from
 * config.json. The fake platform supplies the applications, files and icons, and records which
 * websites and targets were opened. Refusals are compared with their sentences, since those are
 * what the page's call fails with. The fixture is built anew for each test, so pins and recorded
 * openings do not carry over.
 */
#include "app/commands/shortcut_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/service.hpp"
#include "tests/support/fake_shortcut_platform.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shortcuts::AppEntry;
using shortcuts::AppSource;
using shortcuts::IconSource;
using shortcuts::LaunchTarget;

// Both the pin cases and the icon cases expect this one sentence, whether too many sources were
// given or none.
const std::string kInvalidSource =
    "a shortcut needs separator=true with no source, or exactly one source: a desktopId, an "
    "absolute supported path, an http(s) url, OR special=computer|trash";

// Every application made here gets the same launch target, which does no harm because no test
// launches an application; source, name, comment and icon are what the tests tell apart.
AppEntry application(AppSource source, std::string name, std::optional<std::string> comment,
                     std::optional<IconSource> icon = std::nullopt) {
  return {source, std::move(name), std::move(comment),
          LaunchTarget::desktop_entry("x", "/apps/x.desktop", std::nullopt), std::move(icon)};
}

// A settings service on a scratch data root and a shortcut service over the fake platform,
// which knows one application and one file.
class ShortcutCommands : public ::testing::Test {
 protected:
  ShortcutCommands() {
    // The two entries differ on purpose: Terminal has a desktop id, a comment and an icon, while
    // Tool has only a path and a name. Tool is what shows that absent keys stay out of the records
    // and that an icon can be missing without an error.
    platform_->apps = {
        application(AppSource::desktop_id("term.desktop"), "Terminal", "A shell",
                    IconSource::theme({"utilities-terminal"})),
        application(AppSource::path("/opt/tool/tool.desktop"), "Tool", std::nullopt)};
    // These two paths are not among the applications, so only the platform can describe them. One
    // has an icon source and the other none, which gives both outcomes for a plain path.
    platform_->paths["/home/u/notes.txt"] = {"notes.txt",
                                             LaunchTarget::open("notes.txt", "/home/u/notes.txt"),
                                             IconSource::file("/home/u/notes.txt")};
    platform_->paths["/home/u/bare"] = {"bare", LaunchTarget::open("bare", "/home/u/bare"),
                                        std::nullopt};
    // Icons are looked up by the icon source itself, so each key must equal the source given to
    // the entry above. The two URLs differ, which lets a case tell whose icon came back.
    platform_->icons[IconSource::theme({"utilities-terminal"})] =
        std::optional<std::string>("data:image/png;base64,VEVSTQ==");
    platform_->icons[IconSource::file("/home/u/notes.txt")] =
        std::optional<std::string>("data:image/png;base64,VFhU");
    // The check is an EXPECT because the ASSERT macros return from the function they stand in,
    // which a constructor does not allow.
    auto watcher = config::ConfigWatcher::spawn(&rt_, root_.path());
    EXPECT_TRUE(watcher) << watcher.error().message();
    settings_ = *watcher;
  }

  // Returns a copy of the list, so a test can keep it and still read the ids of pins it has since
  // removed.
  std::vector<config::ShortcutEntry> pins() const { return settings_->current().shortcuts.pinned; }
  std::string file_text() const { return testing::read_file(root_ / "config.json"); }

  // One pin_shortcut call with these JSON arguments, decoded as the page's call is.
  std::expected<void, CommandError> pin(const Json& arguments) {
    // A decoding failure comes back as the same error type as a refusal by the command, so one
    // table of cases can expect either, such as the index -1.
    auto decoded = decode_arguments<args::PinShortcut>("pin_shortcut", arguments);
    if (!decoded) return std::unexpected(decoded.error());
    return pin_shortcut(service_, *settings_, *decoded);
  }

  // Members are built in this order and destroyed in reverse. The service's initializer reads
  // platform_ and root_, so both must stand above it; the fixture's hold on the settings ends
  // before the scratch folder and the runtime go.
  base::Runtime rt_;
  testing::ScratchDir root_;
  std::shared_ptr<testing::FakeShortcutPlatform> platform_ =
      std::make_shared<testing::FakeShortcutPlatform>();
  // The service shares this platform object with the fixture, so a test can change what the
  // platform answers and read what was opened through it.
  shortcuts::ShortcutService service_{platform_, root_ / "cache/icons"};
  std::shared_ptr<config::ConfigWatcher> settings_;
};

// What a pin is, for comparing lists whose ids are derived.
std::string source_of(const config::ShortcutEntry& e) {
  // The first field that is set decides, and an entry with none gives "?", which no expected list
  // contains.
  if (e.separator) return "separator";
  if (e.desktop_id) return "app:" + *e.desktop_id;
  if (e.path) return "path:" + e.path->string();
  if (e.url) return "url:" + *e.url;
  if (e.special) return e.special == config::SpecialShortcut::kTrash ? "trash" : "computer";
  return "?";
}

// Each case starts from an empty list and runs its steps in order on that one list, so a later
// step sees the pins of the earlier ones. After the last step both the order in memory and the
// number of pins in the file must fit.
TEST_F(ShortcutCommands, PinsFollowTheSourceRulesAndTheIndex) {
  // The id is computed with the same derivation the pins use, so the expected sentence does not
  // depend on a literal id.
  const std::string dup_site =
      "this shortcut is already pinned (id \"" + shortcuts::pin_id("https://a.test/") + "\")";
  struct Step {
    Json args;
    std::string error;  // empty: pinned
  };
  // In the index case the list grows as follows: the first website gives [a]; notes at 0 gives
  // [notes, a]; the application at 2, equal to the size, gives [notes, a, term]; the separator at
  // 1 gives [notes, separator, a, term]; and index 99 lies past the end, so the last website is
  // appended.
  struct Case {
    const char* note;
    std::vector<Step> steps;
    std::vector<std::string> pinned;  // afterwards, in order
  } cases[] = {
      {"two sources",
       {{{{"desktopId", "term.desktop"}, {"url", "https://a.test/"}}, kInvalidSource}},
       {}},
      {"a separator with a path",
       {{{{"separator", true}, {"path", "/home/u/notes.txt"}}, kInvalidSource}},
       {}},
      {"no source at all", {{Json::object(), kInvalidSource}}, {}},
      {"null counts as absent",
       {{{{"url", "https://a.test/"}, {"desktopId", nullptr}, {"separator", nullptr}}, ""}},
       {"url:https://a.test/"}},
      {"the same website twice",
       {{{{"url", "https://a.test/"}}, ""}, {{{"url", "https://a.test/"}}, dup_site}},
       {"url:https://a.test/"}},
      {"index 0 goes first, one past the end appends, further appends",
       {{{{"url", "https://a.test/"}}, ""},
        {{{"path", "/home/u/notes.txt"}, {"index", 0}}, ""},
        {{{"desktopId", "term.desktop"}, {"index", 2}}, ""},
        {{{"separator", true}, {"index", 1}}, ""},
        {{{"url", "https://b.test/"}, {"index", 99}}, ""}},
       {"path:/home/u/notes.txt", "separator", "url:https://a.test/", "app:term.desktop",
        "url:https://b.test/"}},
      {"an unknown application",
       {{{{"desktopId", "nope.desktop"}},
         "no application with desktop id \"nope.desktop\" found in the applications "
         "directories; use the exact source returned by app search (an absolute .desktop path "
         "is also supported on Linux)"}},
       {}},
      {"a path the platform does not know",
       {{{{"path", "/home/u/gone"}},
         "shortcut path /home/u/gone must be an existing absolute file or folder; Linux "
         ".desktop files must also be valid launchable application entries"}},
       {}},
      {"a refused website",
       {{{{"url", "ftp://a.test/"}},
         "refusing to open \"ftp://a.test/\": only http:// and https:// URLs open externally"}},
       {}},
      {"a negative index is a decoding failure",
       {{{{"url", "https://a.test/"}, {"index", -1}},
         "invalid args `index` for command `pin_shortcut`: invalid value: integer `-1`, "
         "expected u32"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Clearing goes through update as well, so the file is emptied of pins together with the
    // settings in memory.
    ASSERT_TRUE(settings_->update([](config::KorvelConfig& s) { s.shortcuts.pinned.clear(); }));
    for (const auto& step : c.steps) {
      // Read again before each step, so that a refusal is compared with the file as the preceding
      // accepted pin left it, not with the start of the case.
      const std::string before = file_text();
      auto done = pin(step.args);
      if (step.error.empty()) {
        EXPECT_TRUE(done) << step.args << ": " << done.error();
      } else {
        // This must end the test on failure, because the next line reads error(), which exists
        // only when the call was refused.
        ASSERT_FALSE(done) << step.args;
        EXPECT_EQ(done.error(), step.error);
        EXPECT_EQ(file_text(), before) << "a refused pin wrote the file";
      }
    }
    std::vector<std::string> got;
    for (const auto& e : pins()) got.push_back(source_of(e));
    EXPECT_EQ(got, c.pinned);
    // What the settings hold is what the file holds.
    Json file = Json::parse(file_text());
    // Only the count is compared here, which is enough to notice a pin that was kept in memory but
    // not saved.
    EXPECT_EQ(file["shortcuts"]["pinned"].size(), c.pinned.size()) << file["shortcuts"];
  }
}

// Separators have no source to derive an id from, so two of them must both be accepted and differ
// in id. The special items show the opposite rule: one fixed id each, so a second pin of the same
// item is a duplicate.
TEST_F(ShortcutCommands, SeparatorsGetFreshIdsAndSpecialItemsFixedOnes) {
  ASSERT_TRUE(pin({{"separator", true}, {"label", "gap"}}));
  ASSERT_TRUE(pin({{"separator", true}}));
  ASSERT_EQ(pins().size(), 2u);
  EXPECT_NE(pins()[0].id, pins()[1].id);
  EXPECT_TRUE(pins()[0].id.starts_with("sc-separator-")) << pins()[0].id;
  EXPECT_EQ(pins()[0].label, "gap");

  // The first call appends the trash; the same call again must meet the duplicate check, while the
  // computer, having another id, is still accepted after it.
  ASSERT_TRUE(pin_special_shortcut(service_, *settings_, SpecialShortcut::kTrash));
  auto again = pin_special_shortcut(service_, *settings_, SpecialShortcut::kTrash);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "this shortcut is already pinned (id \"" + shortcuts::pin_id("special:trash") + "\")");
  ASSERT_TRUE(pin_special_shortcut(service_, *settings_, SpecialShortcut::kComputer));
  std::vector<std::string> got;
  for (const auto& e : pins()) got.push_back(source_of(e));
  EXPECT_EQ(got, (std::vector<std::string>{"separator", "separator", "trash", "computer"}));
  // The trash stands at position 2 because the two separators were pinned first and special items
  // are appended.
  EXPECT_EQ(pins()[2].id, shortcuts::pin_id("special:trash"));
}

// The duplicate check and the insertion share the settings lock: of many pins of one website
// at once, exactly one lands.
TEST_F(ShortcutCommands, ConcurrentPinsOfOneWebsiteLandOnce) {
  constexpr int kCallers = 8;
  // The callers count from their own threads, so plain integers would be a data race.
  std::atomic<int> pinned{0}, duplicates{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      // A call that failed for another reason raises neither counter, so the totals of 1 and 7 for
      // the 8 callers also show that no other error occurred.
      auto done = pin({{"url", "https://same.test/"}});
      if (done)
        ++pinned;
      else if (done.error().message().starts_with("this shortcut is already pinned"))
        ++duplicates;
    });
  // Every caller must have finished before the counters and the list are read.
  for (auto& t : callers) t.join();
  EXPECT_EQ(pinned.load(), 1);
  EXPECT_EQ(duplicates.load(), kCallers - 1);
  EXPECT_EQ(pins().size(), 1u);
}

// Both commands refuse an unknown id, but only unpinning adds the hint about listing the pins. The
// test then launches each kind of pin it made and removes one from the middle of the list.
TEST_F(ShortcutCommands, UnpinAndLaunchNameAnUnknownIdEachInTheirOwnWords) {
  ASSERT_TRUE(pin({{"url", "https://a.test/"}}));
  ASSERT_TRUE(pin({{"path", "/home/u/notes.txt"}}));
  ASSERT_TRUE(pin({{"separator", true}}));
  // Taken once, before anything is removed: listed[0] is the website, listed[1] the file and
  // listed[2] the separator. The ids are used from here even after their pin is gone.
  const auto listed = pins();

  auto unpinned = unpin_shortcut(*settings_, "sc-nope");
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error(),
            "no pinned shortcut with id \"sc-nope\"; list the pins to see valid ids");
  auto launched = launch_shortcut(service_, *settings_, "sc-nope");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "no pinned shortcut with id \"sc-nope\"");

  // A separator is refused; a website and a file open through the platform.
  auto separator = launch_shortcut(service_, *settings_, listed[2].id);
  ASSERT_FALSE(separator);
  EXPECT_EQ(separator.error(), "shortcut separator \"" + listed[2].id + "\" cannot be launched");
  ASSERT_TRUE(launch_shortcut(service_, *settings_, listed[0].id));
  ASSERT_TRUE(launch_shortcut(service_, *settings_, listed[1].id));
  // The website and the file are recorded in separate lists. Each list must hold exactly one item,
  // so the unknown id and the separator are also shown to have opened nothing.
  EXPECT_EQ(platform_->websites(), std::vector<std::string>{"https://a.test/"});
  EXPECT_EQ(platform_->opened(),
            std::vector<LaunchTarget>{LaunchTarget::open("notes.txt", "/home/u/notes.txt")});

  ASSERT_TRUE(unpin_shortcut(*settings_, listed[1].id));
  ASSERT_EQ(pins().size(), 2u);
  // With the middle pin removed, [website, file, separator] becomes [website, separator], so the
  // old third pin now stands at position 1.
  EXPECT_EQ(pins()[1].id, listed[2].id);
  EXPECT_EQ(Json::parse(file_text())["shortcuts"]["pinned"].size(), 2u);
  // The id was valid a moment ago, but a removed pin counts as unknown, so removing it again is a
  // refusal and not a silent success.
  auto twice = unpin_shortcut(*settings_, listed[1].id);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().ends_with("; list the pins to see valid ids"))
      << twice.error();
}

// The length limit and the shortening of a quoted address both count characters, not bytes, and
// the table has addresses on each side of the limit. Accepted addresses must reach the platform
// unchanged, refused ones not at all.
TEST_F(ShortcutCommands, OpenUrlChecksTheAddressInCharacters) {
  // "é" is two bytes: 10 + 2038 characters are 4,086 bytes.
  std::string wide = "https://x/";
  // This makes exactly 2048 characters, the longest address allowed; a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 2038; ++i) wide += "é";
  // At 6 + 200 = 206 characters this address is too long to be quoted whole in the refusal.
  std::string long_refused = "ftp://";
  for (int i = 0; i < 200; ++i) long_refused += "é";
  std::string quoted = "ftp://";
  // The quoted part is 6 + 114 = 120 characters, the most a refusal repeats. Cutting at 120 bytes
  // would keep only 57 of the two-byte letters.
  for (int i = 0; i < 114; ++i) quoted += "é";
  // One character over the limit: 10 + 2039 = 2049.
  const std::string too_long = "https://x/" + std::string(2039, 'a');
  struct Case {
    std::string url;
    std::string error;  // empty: opened
  } cases[] = {
      {"HTTPS://Example.test/path", ""},
      {"Http://example.test", ""},
      {wide, ""},
      {"ftp://example.test/",
       "refusing to open \"ftp://example.test/\": only http:// and https:// URLs open externally"},
      {"https:///path", "refusing to open \"https:///path\": URL has no host"},
      {"https://?q", "refusing to open \"https://?q\": URL has no host"},
      {"https://a\\b/c", "refusing to open \"https://a\\b/c\": URL host contains a backslash"},
      {"https://a.test/two words",
       "refusing to open \"https://a.test/two words\": URL contains whitespace or control "
       "characters"},
      {"https://a.test/\u00a0",
       "refusing to open \"https://a.test/\u00a0\": URL contains whitespace or control "
       "characters"},
      {too_long,
       "refusing to open \"" + too_long.substr(0, 120) + "\": URL is longer than 2048 characters"},
      {long_refused,
       "refusing to open \"" + quoted + "\": only http:// and https:// URLs open externally"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    auto done = open_url(service_, c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.url.substr(0, 40) << ": " << done.error();
      // Collected in table order, so the comparison after the loop checks the order and the exact
      // spelling, including the upper-case scheme, of what was opened.
      expected_opened.push_back(c.url);
    } else {
      ASSERT_FALSE(done) << c.url.substr(0, 40);
      EXPECT_EQ(done.error(), c.error);
    }
  }
  EXPECT_EQ(platform_->websites(), expected_opened) << "a refused address reached the browser";
}

// Compares the whole serialized text, so the order of the keys and of the applications counts as
// well as the values.
TEST_F(ShortcutCommands, ListAppsLeavesAbsentKeysOut) {
  // The query "  SHELL " finds Terminal by its comment "A shell", which shows that outer blanks
  // and letter case are ignored and that comments are searched. A query without a match gives an
  // empty list, not an error.
  struct Case {
    std::optional<std::string> query;
    std::string records;
  } cases[] = {
      {std::nullopt, R"([{"desktopId":"term.desktop","name":"Terminal","comment":"A shell"},)"
                     R"({"path":"/opt/tool/tool.desktop","name":"Tool"}])"},
      {"  SHELL ", R"([{"desktopId":"term.desktop","name":"Terminal","comment":"A shell"}])"},
      {"tool", R"([{"path":"/opt/tool/tool.desktop","name":"Tool"}])"},
      {"nothing", "[]"},
  };
  for (const auto& c : cases) {
    auto found = list_apps(service_, c.query);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->dump(), c.records) << c.query.value_or("(none)");
  }
  // The error is set before a new service is made, so the answer cannot come from the scans
  // service_ has already done.
  platform_->scan_error = shortcuts::ShortcutError::io("/apps", "denied");
  shortcuts::ShortcutService fresh(platform_, root_ / "cache/icons");
  auto failed = list_apps(fresh, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot read /apps: denied");
}

// An empty desktop id counts as absent: alone it leaves no source and is refused, and beside a
// path it leaves exactly one source and the path's icon is returned.
TEST_F(ShortcutCommands, GetAppIconTakesExactlyOneSource) {
  using Icon = std::optional<std::string>;
  // Each answer is one of three outcomes: an icon URL, an empty optional for an item without an
  // icon, or the sentence of a refusal. The middle one is a success and must not be mistaken for
  // an error.
  struct Case {
    const char* note;
    // The two values in each request are the desktop id and then the path.
    args::AppIcon request;
    std::expected<Icon, std::string> answer;
  } cases[] = {
      {"neither", {}, std::unexpected(kInvalidSource)},
      {"both", {"term.desktop", "/home/u/notes.txt"}, std::unexpected(kInvalidSource)},
      {"only an empty desktop id", {"", std::nullopt}, std::unexpected(kInvalidSource)},
      {"an empty desktop id beside a path",
       {"", "/home/u/notes.txt"},
       "data:image/png;base64,VFhU"},
      {"an application by its id",
       {"term.desktop", std::nullopt},
       "data:image/png;base64,VEVSTQ=="},
      {"an application without an icon, by its path",
       {std::nullopt, "/opt/tool/tool.desktop"},
       Icon()},
      {"a file the platform describes",
       {std::nullopt, "/home/u/notes.txt"},
       "data:image/png;base64,VFhU"},
      {"a folder without an icon", {std::nullopt, "/home/u/bare"}, Icon()},
      {"an unknown application",
       {"nope.desktop", std::nullopt},
       std::unexpected("no application with desktop id \"nope.desktop\" found in the "
                       "applications directories; use the exact source returned by app search "
                       "(an absolute .desktop path is also supported on Linux)")},
      {"a path nothing knows",
       {std::nullopt, "/home/u/gone"},
       std::unexpected("shortcut path /home/u/gone must be an existing absolute file or folder; "
                       "Linux .desktop files must also be valid launchable application entries")},
  };
  for (const auto& c : cases) {
    auto got = get_app_icon(service_, c.request);
    EXPECT_EQ(got, c.answer) << c.note << ": "
                             << (got ? got->value_or("null") : "error " + got.error().message());
  }
}

}  // namespace
}  // namespace korvel::commands
