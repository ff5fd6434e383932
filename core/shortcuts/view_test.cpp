/*
 * Checks how pins become labels, icons and JSON, using a fake platform and a scratch cache folder
 * in place of the real desktop and icon cache. The tests fill the fake's applications, paths and
 * icons, build a ShortcutService on it, and compare resolved views or the exact serialized text.
 * Because the JSON is compared as a string, key order and omitted members are part of what is
 * checked.
 */
#include "core/shortcuts/view.hpp"

#include <gtest/gtest.h>

#include "core/shortcuts/iconfile.hpp"
#include "core/shortcuts/service.hpp"
#include "tests/support/fake_shortcut_platform.hpp"
#include "tests/support/testing.hpp"

namespace korvel::shortcuts {
namespace {

using config::ShortcutEntry;
using config::SpecialShortcut;

// The order matters, as the vectors are compared whole: the touch icon is offered before the
// favicon.
const std::vector<std::string> kExampleRemote = {"https://example.org/apple-touch-icon.png",
                                                 "https://example.org/favicon.ico"};

// Builds the view by hand, so the writer is tested without a service or any resolving.
TEST(ShortcutsView, WritesThePageFormAndRefusesPathsThatAreNotUtf8) {
  ShortcutsView view;
  view.pinned.push_back({"w", "Site", {"icon.png"}, std::nullopt, false});
  config::ShortcutEntry web;
  web.id = "w";
  web.url = "https://x";
  view.entries.push_back(web);
  korvel::json::Writer s;
  // write_shortcuts_field adds a member to an object that is already open, so the test opens and
  // closes that object itself.
  s.begin_object();
  ASSERT_TRUE(write_shortcuts_field(s, view));
  s.end_object();
  // The view's labels and sizes were not set, so "hidden", 24 and 12 are the defaults of
  // ShortcutsView. "desktopId" is absent because the pin has none.
  EXPECT_EQ(
      s.text(),
      R"({"shortcuts":{"pinned":[{"id":"w","label":"Site","icons":["icon.png"],"separator":false}],)"
      R"("labels":"hidden","iconSize":24,"labelSize":12,"entries":[{"id":"w","url":"https://x"}]}})");
  // The byte 0xFF cannot occur in UTF-8, so the entry writer has to refuse this path.
  view.entries[0].path = std::filesystem::path("/x/\xFF");
  // A separate writer, since s already holds a finished document. serialize_shortcuts_view opens
  // its own object, so none is opened here.
  korvel::json::Writer bad;
  auto r = serialize_shortcuts_view(bad, view);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

// Runs one pin per case through resolve_icons, covering each label fallback as well as pins with
// contradictory fields.
TEST(ResolveIcons, LabelsAndIconsOfEveryKindOfPin) {
  testing::ScratchDir cache;
  auto platform = std::make_shared<testing::FakeShortcutPlatform>();
  // The same IconSource value serves as the application's icon and as the key in the fake's icon
  // table, which is how the lookup arrives at "data:editor".
  const IconSource editor_icon = IconSource::theme({"org.example.Editor"});
  platform->apps = {{.source = AppSource::desktop_id("org.example.Editor.desktop"),
                     .name = "Editor",
                     .launch = LaunchTarget::desktop_entry("Editor", "/d/e.desktop", {}),
                     .icon = editor_icon}};
  platform->icons.emplace(editor_icon, std::optional<std::string>("data:editor"));
  const IconSource trash_icon = IconSource::special_item(SpecialShortcut::kTrash);
  platform->icons.emplace(trash_icon, std::optional<std::string>("data:trash"));
  // This file's icon source gets no entry in platform->icons, so the "p" case can expect the name
  // "Notes" together with an empty icon list.
  platform->paths["/home/someone/notes.txt"] = {
      "Notes", LaunchTarget::open("Notes", "/home/someone/notes.txt"),
      IconSource::file("/home/someone/notes.txt")};
  // The cache folder is empty, so the website cases expect remote addresses only.
  ShortcutService service(platform, cache.path());

  struct Case {
    const char* name;
    ShortcutEntry pin;
    PinView expected;
  };
  const Case cases[] = {
      {"a website labelled by its host without www.",
       {.id = "w1", .url = "https://WWW.Example.ORG/page"},
       {"w1",
        "example.org",
        {"https://www.example.org/apple-touch-icon.png", "https://www.example.org/favicon.ico"},
        std::nullopt,
        false}},
      {"a website keeps its stored label",
       {.id = "w2", .url = "https://example.org/", .label = "Mine"},
       {"w2", "Mine", kExampleRemote, std::nullopt, false}},
      {"a separator shows no label",
       {.id = "s", .label = "hidden", .separator = true},
       {"s", "", {}, std::nullopt, true}},
      {"an installed application: its name and native icon",
       {.id = "a", .desktop_id = "org.example.Editor.desktop"},
       {"a", "Editor", {"data:editor"}, "org.example.Editor.desktop", false}},
      {"a missing application ending in .desktop: the id without it",
       {.id = "m", .desktop_id = "org.example.Gone.desktop"},
       {"m", "org.example.Gone", {}, "org.example.Gone.desktop", false}},
      {"a missing application otherwise: the pin id",
       {.id = "m2", .desktop_id = "gone"},
       {"m2", "m2", {}, "gone", false}},
      {"a path the platform describes: its name; no icon made",
       {.id = "p", .path = "/home/someone/notes.txt"},
       {"p", "Notes", {}, std::nullopt, false}},
      {"a deleted file: its stem",
       {.id = "d", .path = "/home/someone/old.report.pdf"},
       {"d", "old.report", {}, std::nullopt, false}},
      {"a deleted dot file: its whole name",
       {.id = "d2", .path = "/home/someone/.profile"},
       {"d2", ".profile", {}, std::nullopt, false}},
      {"the trash",
       {.id = "t", .special = SpecialShortcut::kTrash},
       {"t", "Trash", {"data:trash"}, std::nullopt, false}},
      {"a path and a url: no target, the path's stem, no icons",
       {.id = "x", .path = "/home/someone/notes.txt", .url = "https://example.org/"},
       {"x", "notes", {}, std::nullopt, false}},
      {"a separator with a source: a stored label still shows",
       {.id = "y", .url = "https://example.org/", .label = "odd", .separator = true},
       {"y", "odd", {}, std::nullopt, false}},
      {"no source at all: the pin id", {.id = "z"}, {"z", "z", {}, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto views = resolve_icons(service, {c.pin});
    // Stops the test before views[0] is read if the list is empty.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].id, c.expected.id);
    EXPECT_EQ(views[0].label, c.expected.label);
    EXPECT_EQ(views[0].icons, c.expected.icons);
    EXPECT_EQ(views[0].desktop_id, c.expected.desktop_id);
    EXPECT_EQ(views[0].separator, c.expected.separator);
  }
}

// Rewrites one cached file in three sizes to test both sides of the inline limit.
TEST(ResolveIcons, ACachedWebsiteIconComesFirstAndInlineUpTo512KiB) {
  testing::ScratchDir cache;
  auto platform = std::make_shared<testing::FakeShortcutPlatform>();
  ShortcutService service(platform, cache.path());
  const ShortcutEntry pin{.id = "w", .url = "https://example.org/"};
  std::string png(10 * 1024, 'p');
  // The file is named after the pin's host, which is how the cache lookup finds it for this url.
  testing::write_file(cache / "example.org.png", png);
  auto views = resolve_icons(service, {pin});
  // Three icons are the cached one plus the two remote addresses.
  ASSERT_EQ(views[0].icons.size(), 3u);
  EXPECT_EQ(views[0].icons[0],
            data_url("image/png", {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));
  EXPECT_EQ(std::vector(views[0].icons.begin() + 1, views[0].icons.end()), kExampleRemote);

  testing::CaptureLogs logs;
  // One byte above the limit of 524,288: the file is skipped and only the remote addresses remain.
  testing::write_file(cache / "example.org.png", std::string(524'289, 'p'));
  views = resolve_icons(service, {pin});
  EXPECT_EQ(views[0].icons, kExampleRemote);
  // The skip leaves no trace in the view itself, so the log entry shows that the size, and not a
  // failed lookup, was the cause.
  auto skipped = logs.with_message("icon exceeds inline cap");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::kDebug);
  EXPECT_EQ(skipped[0].target, "korvel_core::shortcuts::iconfile");
  EXPECT_EQ(skipped[0].field("size"), "524289");

  // Exactly at the limit the file is inlined again, which pins the comparison to "greater than".
  testing::write_file(cache / "example.org.png", std::string(524'288, 'p'));
  EXPECT_EQ(resolve_icons(service, {pin})[0].icons.size(), 3u);
}

TEST(ShortcutsView, PairsEachPinWithItsStoredEntry) {
  testing::ScratchDir cache;
  auto platform = std::make_shared<testing::FakeShortcutPlatform>();
  ShortcutService service(platform, cache.path());
  config::ShortcutsConfig section;
  // These values differ from the ShortcutsView defaults, so a section setting that was not copied
  // would show in the text.
  section.labels = config::LabelMode::kBelow;
  section.icon_size = 32;
  section.label_size = 11;
  // "s2" has a label to show the difference between the two lists: its view label is empty while
  // its entry keeps "Work".
  section.pinned = {{.id = "s1", .separator = true},
                    {.id = "s2", .label = "Work", .separator = true},
                    {.id = "t", .special = SpecialShortcut::kTrash}};
  korvel::json::Writer w;
  ASSERT_TRUE(serialize_shortcuts_view(w, shortcuts_view(service, section)));
  // The trash has a label but no icons here, since this test registers none with the fake
  // platform.
  EXPECT_EQ(w.text(), R"({"pinned":[{"id":"s1","label":"","icons":[],"separator":true},)"
                      R"({"id":"s2","label":"","icons":[],"separator":true},)"
                      R"({"id":"t","label":"Trash","icons":[],"separator":false}],)"
                      R"("labels":"below","iconSize":32,"labelSize":11,"entries":[)"
                      R"({"id":"s1","separator":true},{"id":"s2","label":"Work","separator":true},)"
                      R"({"id":"t","special":"trash"}]})");
}

}  // namespace
}  // namespace korvel::shortcuts
