/*
 * Exercises pin ids, separator ids, the edits of the pin list and the making of entries from
 * requests. The edit tests build settings from bare ids, run one edit and compare the resulting id
 * list, then look at the original settings again to prove that the edit worked on a copy. The
 * request test runs a real ShortcutService over a fake platform, so the checks on applications and
 * paths are answered by data set up in the test. Hash results are compared with literal ids first;
 * later expectations may then lean on pin_id itself.
 */
#include "core/shortcuts/pins.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/shortcuts/service.hpp"
#include "tests/support/fake_shortcut_platform.hpp"

namespace korvel::shortcuts {
namespace {

using config::ShortcutEntry;
using config::SpecialShortcut;

// Writes the pins straight into the list instead of calling insert_pin, so an id may occur twice,
// which the removal test needs. The tests compare whole id lists and therefore count on a default
// configuration without pins.
config::KorvelConfig with_pins(std::vector<std::string> ids) {
  config::KorvelConfig settings = config::default_config();
  for (auto& id : ids) settings.shortcuts.pinned.push_back({.id = id, .url = "https://" + id});
  return settings;
}

// Order and duplicates are kept, so comparing the result checks positions as well as membership.
std::vector<std::string> ids_of(const config::KorvelConfig& settings) {
  std::vector<std::string> ids;
  for (const auto& pin : settings.shortcuts.pinned) ids.push_back(pin.id);
  return ids;
}

TEST(PinId, HashesTheSourceTextAsItIs) {
  struct Case {
    std::string_view source;
    std::string_view id;
  };
  // The ids are literals rather than computed values: a change to the hash, or to the bytes fed
  // into it, must fail here because stored pins carry these ids.
  const Case cases[] = {
      {"abc", "sc-ef09e0f4"},
      {special_source_text(SpecialShortcut::kTrash), "sc-c41b0b48"},
      {special_source_text(SpecialShortcut::kComputer), "sc-27887f5f"},
      // Two texts whose hashes share the upper 32 bits share the id.
      {"https://example.com/31172", "sc-37e76400"},
      {"https://example.com/66637", "sc-37e76400"},
  };
  for (const Case& c : cases) EXPECT_EQ(pin_id(c.source), c.id) << c.source;
  // No normalisation: letter case of scheme and host makes another id.
  EXPECT_NE(pin_id("HTTPS://EXAMPLE.ORG/"), pin_id("https://example.org/"));
}

TEST(SeparatorId, IsTimePidAndCounterInHexAndNeverRepeats) {
  // The time point takes nanoseconds directly, which compiles only where the system clock ticks at
  // least that finely.
  auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(0xabcdef));
  std::string first = new_separator_id(at);
  // Time and process are the same as in the first call, so the counter alone can tell the two ids
  // apart.
  std::string second = new_separator_id(at);
  std::string pid = fmt::format("{:x}", ::getpid());
  EXPECT_TRUE(first.starts_with("sc-separator-abcdef-" + pid + "-")) << first;
  EXPECT_NE(first, second);
  // Reads the text after the last dash as hexadecimal: an id ending in "-1f" gives 31.
  auto counter = [](const std::string& id) {
    return std::stoull(id.substr(id.rfind('-') + 1), nullptr, 16);
  };
  // Only the step between the two is checked, not the start value, because the counter is shared
  // by the whole process and other tests may have advanced it.
  EXPECT_EQ(counter(second), counter(first) + 1);
  // Before the epoch the time reads 0.
  auto before = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
  EXPECT_TRUE(new_separator_id(before).starts_with("sc-separator-0-" + pid + "-"));
}

TEST(InsertPin, PlacesThePinAndRefusesADuplicateId) {
  struct Case {
    const char* name;
    std::optional<std::size_t> position;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no position appends", std::nullopt, {"a", "b", "new"}},
      {"position 0 inserts first", 0, {"new", "a", "b"}},
      {"a middle position", 1, {"a", "new", "b"}},
      {"the pin count appends", 2, {"a", "b", "new"}},
      {"past the end appends", 7, {"a", "b", "new"}},
  };
  const config::KorvelConfig settings = with_pins({"a", "b"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = insert_pin(settings, {.id = "new", .url = "https://new"}, c.position);
    ASSERT_TRUE(changed);
    EXPECT_EQ(ids_of(*changed), c.expected);
  }
  EXPECT_EQ(ids_of(settings), (std::vector<std::string>{"a", "b"}));
  // The URL differs from that of the existing pin "b", yet the insertion is refused: the id
  // decides, not the source.
  auto again = insert_pin(settings, {.id = "b", .url = "https://other"}, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "this shortcut is already pinned (id \"b\")");
}

TEST(RemovePins, RemovesEveryPinWithTheIdOrFails) {
  // The two pins named "a" are not neighbours, so a removal that stops at the first match or
  // handles just one run of equal ids would fail.
  const config::KorvelConfig settings = with_pins({"a", "b", "a", "c"});
  auto changed = remove_pins(settings, "a");
  ASSERT_TRUE(changed);
  EXPECT_EQ(ids_of(*changed), (std::vector<std::string>{"b", "c"}));
  auto unknown = remove_pins(settings, "zz");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "no pinned shortcut with id \"zz\"; list the pins to see valid ids");
  EXPECT_EQ(ids_of(settings), (std::vector<std::string>{"a", "b", "a", "c"}));
}

TEST(NewPin, ChecksTheOneSourceAndDerivesTheId) {
  auto platform = std::make_shared<testing::FakeShortcutPlatform>();
  // The entry's file is "/x.desktop", but the expected pin id comes from the desktop id, which is
  // the source text.
  platform->apps.push_back({.source = AppSource::desktop_id("org.example.Editor.desktop"),
                            .name = "Editor",
                            .launch = LaunchTarget::desktop_entry("Editor", "/x.desktop", {})});
  platform->paths["/home/someone/notes.txt"] = {
      "notes.txt", LaunchTarget::open("notes.txt", "/home/someone/notes.txt"), std::nullopt};
  ShortcutService service(platform, "/nowhere");

  struct Case {
    const char* name;
    PinRequest request;
    std::string expected;  // the id, or the error's message
  };
  const std::string invalid = ShortcutError::invalid_source().message();
  const Case cases[] = {
      {"a known desktop id",
       {.desktop_id = "org.example.Editor.desktop"},
       pin_id("org.example.Editor.desktop")},
      {"an unknown desktop id",
       {.desktop_id = "org.example.Gone.desktop"},
       ShortcutError::unknown_application("org.example.Gone.desktop").message()},
      {"a path the platform knows",
       {.path = "/home/someone/notes.txt"},
       pin_id("/home/someone/notes.txt")},
      {"a path it does not",
       {.path = "relative.txt"},
       ShortcutError::invalid_path("relative.txt").message()},
      {"a website", {.url = "https://example.org/"}, pin_id("https://example.org/")},
      {"a website that breaks the URL rule",
       {.url = "ftp://example.org/"},
       "refusing to open \"ftp://example.org/\": only http:// and https:// URLs open externally"},
      {"the trash", {.special = SpecialShortcut::kTrash}, "sc-c41b0b48"},
      {"both a path and a url", {.path = "/home/someone/notes.txt", .url = "https://x"}, invalid},
      {"no source at all", {.label = "x"}, invalid},
      {"a separator with a source", {.url = "https://x", .separator = true}, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pin = new_pin(service, c.request);
    // One comparison covers both outcomes: the id on success, the error's message on failure. An
    // unexpected success therefore shows its id in the test output.
    EXPECT_EQ(pin ? pin->id : pin.error().message(), c.expected);
  }

  auto labelled = new_pin(service, {.url = "https://example.org/", .label = "Work"});
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->label, "Work");
  EXPECT_EQ(labelled->url, "https://example.org/");
  EXPECT_FALSE(labelled->separator);

  auto separator = new_pin(service, {.label = "kept", .separator = true});
  ASSERT_TRUE(separator);
  // The rest of the id depends on time, process and counter, so the prefix is as much as can be
  // compared.
  EXPECT_TRUE(separator->id.starts_with("sc-separator-"));
  EXPECT_TRUE(separator->separator);
  EXPECT_EQ(separator->label, "kept");
  EXPECT_EQ(source_count(*separator), 0);
}

}  // namespace
}  // namespace korvel::shortcuts
