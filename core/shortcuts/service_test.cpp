/*
 * Tests the URL rule and the service's handling of applications, icons and launches against a fake
 * platform. Each service test fills the fake with applications, paths, icons or an error, builds a
 * service over it and compares what comes back. The fake also counts scans and icon requests and
 * records what was opened, which shows that caching works and that refused pins never reach the
 * desktop. Most tests are tables of cases, where an expected error text left empty means success.
 */
#include "core/shortcuts/service.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fake_shortcut_platform.hpp"
#include "tests/support/testing.hpp"

namespace korvel::shortcuts {
namespace {

using config::ShortcutEntry;
using config::SpecialShortcut;
using testing::FakeShortcutPlatform;

// Builds an application known by its path. The same path serves as source, launch target and icon,
// and the name is used twice, so these are copied rather than moved.
AppEntry app(std::string path, std::string name, std::optional<std::string> comment = {}) {
  return {.source = AppSource::path(path),
          .name = name,
          .comment = std::move(comment),
          .launch = LaunchTarget::open(name, path),
          .icon = IconSource::file(path)};
}

// Joins name and source, as in "Editor /a/Editor", so that entries whose names differ only in
// letter case, or not at all, can still be told apart.
std::vector<std::string> names(const std::vector<AppEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name + " " + e.source.text);
  return out;
}

TEST(UrlRule, RefusesTheFirstBrokenRuleWithItsReason) {
  const std::string long_reason = "URL is longer than 2048 characters";
  const std::string blank = "URL contains whitespace or control characters";
  const std::string scheme = "only http:// and https:// URLs open externally";
  const std::string no_host = "URL has no host";
  const std::string backslash = "URL host contains a backslash";
  struct Case {
    std::string url;
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {"https://example.org/", ""},
      {"HTTP://Example.org", ""},
      {"https://user:pw@example.org:8443/x?y#z", ""},
      {"https://example.org/a\\b", ""},           // a backslash after the host's "/" is path
      {"https://" + std::string(2040, 'a'), ""},  // exactly 2048 characters
      {"https://" + std::string(2041, 'a'), long_reason},
      {"https://exa mple.org", blank},
      {"https://example.org/\t", blank},
      {"https://example.org/\x7F", blank},
      {"https://example.org/\xC2\x85", blank},      // U+0085
      {"https://example.org/\xC2\xA0x", blank},     // no-break space
      {"https://example.org/\xE3\x80\x80", blank},  // ideographic space
      {"https://example.org/\xE2\x80\xAF", blank},  // narrow no-break space
      {"ftp://example.org", scheme},
      {"http:/example.org", scheme},
      {"example.org", scheme},
      {"http://", no_host},
      {"https://?q", no_host},
      {"https:///path", no_host},
      {"https://exa\\mple.org/", backslash},
  };
  for (const Case& c : cases) {
    // The URL is cut so that the cases with some two thousand letters do not flood the output of a
    // failure.
    SCOPED_TRACE(c.url.substr(0, 40));
    auto r = validate_url(c.url);
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ShortcutError::Kind::kInvalidUrl);
      // The detail holds the bare reason; the message wraps it in "refusing to open" and the URL,
      // as checked at the end of this test.
      EXPECT_EQ(r.error().detail, c.reason);
    }
  }
  // Characters count, not bytes: 2048 characters in 2558 bytes pass.
  std::string wide = "https://" + std::string(1530, 'a');
  // Each round adds one character of two bytes: 8 + 1530 + 510 characters make 2048, while 8 +
  // 1530 + 1020 bytes make 2558.
  for (int i = 0; i < 510; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(validate_url(wide));
  // One more ASCII letter makes 2049 characters, which is past the limit.
  EXPECT_FALSE(validate_url(wide + "a"));

  // The message shows the first 120 characters only.
  std::string huge = "https://" + std::string(2992, 'z');
  auto r = validate_url(huge);
  ASSERT_FALSE(r);
  // The first 120 characters are the 8 of the scheme and 112 of the letters that follow.
  EXPECT_EQ(r.error().message(),
            "refusing to open \"" + huge.substr(0, 120) + "\": " + long_reason);
}

TEST(InstalledApplications, SortsByLowerCasedNameThenSource) {
  auto platform = std::make_shared<FakeShortcutPlatform>();
  // The platform's order is wrong on purpose. "/b/editor" comes before "/a/Editor", so a sort by
  // name alone would leave the pair as it is, and without lower-casing "Zed" would sort ahead of
  // "alpha".
  platform->apps = {app("/b/Zed.app", "Zed"), app("/b/editor", "editor"),
                    app("/a/Editor", "Editor"), app("/a/Ärger", "\xC3\x84rger"),
                    app("/a/alpha", "alpha")};
  ShortcutService service(platform, "/nowhere");
  auto list = service.installed_applications();
  ASSERT_TRUE(list);
  // Equal lower-cased names go by source; Ä lower-cases to ä, after every ASCII letter.
  EXPECT_EQ(names(**list),
            (std::vector<std::string>{"alpha /a/alpha", "Editor /a/Editor", "editor /b/editor",
                                      "Zed /b/Zed.app", "\xC3\x84rger /a/Ärger"}));
}

TEST(InstalledApplications, ScansOnceForConcurrentCallersAndAgainAfterAFailure) {
  auto platform = std::make_shared<FakeShortcutPlatform>();
  platform->scan_error = ShortcutError::platform("scan Linux applications", "boom");
  ShortcutService service(platform, "/nowhere");
  auto failed = service.installed_applications();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot scan Linux applications: boom");

  // The failed scan left nothing stored, so the threads below start with no list and compete for
  // the first successful scan.
  platform->scan_error.reset();
  platform->apps = {app("/a/one", "One")};
  std::vector<std::thread> callers;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves while they run.
  std::vector<AppList> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] { seen[i] = *service.installed_applications(); });
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (auto& t : callers) t.join();
  // One scan is the failed one, the other is shared by the eight threads.
  EXPECT_EQ(platform->scans, 2);
  for (const auto& list : seen) EXPECT_EQ(list, seen[0]);  // one shared list, not copies

  // The platform now has a second application, so a list of size one proves that the stored list
  // was returned.
  platform->apps.push_back(app("/a/two", "Two"));
  EXPECT_EQ((*service.installed_applications())->size(), 1u);  // no rescan
}

TEST(FindApplication, MatchesDesktopIdsExactlyAndPathsByComponent) {
  auto platform = std::make_shared<FakeShortcutPlatform>();
  // Both applications are named "Tool", so a lookup can tell them apart only by their sources.
  platform->apps = {app("/opt/apps/Tool", "Tool"),
                    {.source = AppSource::desktop_id("org.example.Tool.desktop"),
                     .name = "Tool",
                     .launch = LaunchTarget::desktop_entry("Tool", "/d/t.desktop", {})}};
  ShortcutService service(platform, "/nowhere");
  struct Case {
    AppSource key;
    bool found;
  };
  const Case cases[] = {
      {AppSource::path("/opt/apps/Tool"), true},
      {AppSource::path("/opt//apps/./Tool/"), true},
      {AppSource::path("/opt/apps/tool"), false},
      {AppSource::desktop_id("org.example.Tool.desktop"), true},
      {AppSource::desktop_id("org.example.tool.desktop"), false},
      {AppSource::desktop_id("/opt/apps/Tool"), false},  // a path is no desktop id
  };
  for (const Case& c : cases) {
    // A missing application is not an error: the outer result succeeds and the optional inside it
    // is empty.
    auto found = service.find_application(c.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), c.found) << c.key.text;
  }
}

TEST(SearchApplications, FindsTheTrimmedLowerCasedQueryInNamesAndComments) {
  auto platform = std::make_shared<FakeShortcutPlatform>();
  // "edit" occurs in the calculator's comment but not in its name, so finding it proves that
  // comments are searched. The literal with the umlaut is split because a hexadecimal escape would
  // otherwise swallow the "be" that follows as further digits.
  platform->apps = {app("/a/1", "Text Editor"), app("/a/2", "Calculator", "edit numbers"),
                    app("/a/3", "Mail"),
                    app("/a/4",
                        "\xC3\x9C"
                        "bersicht",
                        "Überblick")};
  ShortcutService service(platform, "/nowhere");
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // The first query ends in an ideographic space, which trimming by ASCII blanks alone would leave
  // in place. The expected order is that of the sorted list, not of the match: the hit in a
  // comment comes before the hit in a name.
  const Case cases[] = {
      {"  EDIT\xE3\x80\x80", {"Calculator /a/2", "Text Editor /a/1"}},
      {"", {"Calculator /a/2", "Mail /a/3", "Text Editor /a/1", "Übersicht /a/4"}},
      {" \t ", {"Calculator /a/2", "Mail /a/3", "Text Editor /a/1", "Übersicht /a/4"}},
      {"\xC3\xBC"
       "bers",
       {"Übersicht /a/4"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    auto found = service.search_applications(c.query);
    ASSERT_TRUE(found);
    EXPECT_EQ(names(*found), c.expected) << c.query;
  }
}

TEST(NativeIcon, AsksThePlatformOncePerSourceAndRemembersAFailure) {
  // Created before the service is used, so that the warning is captured.
  testing::CaptureLogs logs;
  auto platform = std::make_shared<FakeShortcutPlatform>();
  const IconSource good = IconSource::file("/a/good");
  const IconSource bad = IconSource::file("/a/bad");
  platform->icons.emplace(good, std::optional<std::string>("data:image/png;base64,AA=="));
  // This source fails, while the theme icon used below is not registered at all; the first must be
  // logged, the second just gives no icon.
  platform->icons.emplace(
      bad, std::unexpected(ShortcutError::platform("render a shortcut icon", "no image")));
  ShortcutService service(platform, "/nowhere");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(service.native_icon(good), "data:image/png;base64,AA==");
    EXPECT_EQ(service.native_icon(bad), std::nullopt);
    EXPECT_EQ(service.native_icon(IconSource::theme({"none"})), std::nullopt);
  }
  // Three rounds over three sources make nine requests, of which the first round alone reaches the
  // platform. Both kinds of empty answer are therefore remembered, just like the image.
  EXPECT_EQ(platform->icon_calls, 3);
  auto warned = logs.with_message("shortcut icon extraction failed; using the initial-letter tile");
  // The missing theme icon adds no warning, and neither do the repeated requests for the failed
  // one.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].target, "korvel_core::shortcuts::service");
  EXPECT_EQ(warned[0].field("icon"), "Path(\"/a/bad\")");
  EXPECT_EQ(warned[0].field("error"), "cannot render a shortcut icon: no image");
}

TEST(IconSource, DebugFormNamesTheVariantAndValue) {
  // The names are written as compact JSON, so no space follows the comma.
  EXPECT_EQ(IconSource::theme({"org.example.App", "app"}).debug_string(),
            "Theme([\"org.example.App\",\"app\"])");
  EXPECT_EQ(IconSource::special_item(SpecialShortcut::kTrash).debug_string(), "Special(Trash)");
  EXPECT_EQ(IconSource::special_item(SpecialShortcut::kComputer).debug_string(),
            "Special(Computer)");
}

TEST(Launch, OpensWhatThePinNamesOrRefusesIt) {
  auto platform = std::make_shared<FakeShortcutPlatform>();
  // The target carries the desktop id as well, so the comparison at the end shows that the stored
  // target is passed on whole instead of being rebuilt from the pin.
  const LaunchTarget editor =
      LaunchTarget::desktop_entry("Editor", "/d/editor.desktop", "org.example.Editor.desktop");
  platform->apps = {{.source = AppSource::desktop_id("org.example.Editor.desktop"),
                     .name = "Editor",
                     .launch = editor}};
  const LaunchTarget notes = LaunchTarget::open("notes.txt", "/home/someone/notes.txt");
  platform->paths["/home/someone/notes.txt"] = {"notes.txt", notes, std::nullopt};
  ShortcutService service(platform, "/nowhere");

  struct Case {
    const char* name;
    ShortcutEntry entry;
    std::string error;  // empty: launched
  };
  const std::string invalid = ShortcutError::invalid_source().message();
  // Successful and refused pins share one table and one service, so the records checked at the end
  // also reveal a refused pin that was opened anyway. The separator with a source expects the
  // source error, because that check comes before the refusal to launch separators.
  const Case cases[] = {
      {"an application", {.id = "a", .desktop_id = "org.example.Editor.desktop"}, ""},
      {"a path", {.id = "p", .path = "/home/someone/notes.txt"}, ""},
      {"a website", {.id = "w", .url = "https://example.org/"}, ""},
      {"the trash", {.id = "t", .special = SpecialShortcut::kTrash}, ""},
      {"a separator",
       {.id = "s1", .separator = true},
       "shortcut separator \"s1\" cannot be launched"},
      {"a separator with a source", {.id = "s2", .url = "https://x", .separator = true}, invalid},
      {"two sources", {.id = "x", .path = "/home/someone/notes.txt", .url = "https://x"}, invalid},
      {"no source", {.id = "n"}, invalid},
      {"an application that is not installed",
       {.id = "g", .desktop_id = "gone.desktop"},
       ShortcutError::unknown_application("gone.desktop").message()},
      {"a path that does not exist",
       {.id = "q", .path = "/gone"},
       ShortcutError::invalid_path("/gone").message()},
      {"a website with a blank",
       {.id = "b", .url = "https://exa mple.org"},
       "refusing to open \"https://exa mple.org\": URL contains whitespace or control "
       "characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = service.launch(c.entry);
    // Success is mapped to an empty string, so one comparison handles both outcomes.
    EXPECT_EQ(done ? std::string() : done.error().message(), c.error);
  }
  // The targets appear in the order of the cases. The website is absent because it goes through
  // open_website, which is recorded separately.
  EXPECT_EQ(platform->opened(),
            (std::vector<LaunchTarget>{editor, notes,
                                       LaunchTarget::special_item(SpecialShortcut::kTrash)}));
  // The other web addresses in the table were refused before the platform was called: two for
  // their sources and one for the blank in its host.
  EXPECT_EQ(platform->websites(), (std::vector<std::string>{"https://example.org/"}));
}

}  // namespace
}  // namespace korvel::shortcuts
