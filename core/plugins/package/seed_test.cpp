/*
 * Runs the seeding pass against a scratch folder and checks what it leaves behind: the user's
 * copies, cache/seed.json and the captured log events. A typical test ships a tree, seeds, changes
 * one side and seeds again, because what the pass decides depends on the fingerprints an earlier
 * pass recorded. Steps within such a test therefore cannot be reordered or dropped on their own.
 * Other tests feed the fingerprint, the state reader and the start-up wrapper directly with odd
 * input such as malformed JSON, a FIFO or missing folders.
 */
#include "core/plugins/package/seed.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Holds both sides of a seeding in one scratch folder: what the package ships and the user's data
// root. They are separate sub-trees, so a test can edit or delete one without touching the other.
struct Fixture {
  testing::ScratchDir dir;
  fs::path root() const { return dir / "home/.korvel"; }
  fs::path shipped() const { return dir / "package/plugins"; }
  fs::path local(const std::string& id) const { return root() / "plugins" / id; }

  // Calling this again with another body makes a new shipped version, since plugin.py is part of
  // the fingerprint. Files a test added to the folder itself stay there.
  void ship(const std::string& id, const std::string& body) {
    write_file(shipped() / id / "korvel.json", "{}");
    write_file(shipped() / id / "plugin.py", body);
  }
  // Dereferences the result unchecked, so the folder must exist and be readable.
  std::uint64_t fingerprint_of(const fs::path& p) { return *fingerprint_tree(p); }
};

// Folders a and b differ only in skipped names and must match; c has the same contents under
// another file name and must not. An empty folder still has a fingerprint while a missing one is
// an error, so the two cases stay distinguishable.
TEST(SeedFingerprint, IgnoresCachesAndHiddenFilesButNotRenames) {
  testing::ScratchDir dir;
  write_file(dir / "a/plugin.py", "print(1)");
  write_file(dir / "b/plugin.py", "print(1)");
  write_file(dir / "b/__pycache__/plugin.pyc", "bytecode");
  write_file(dir / "b/.DS_Store", "x");
  EXPECT_EQ(*fingerprint_tree(dir / "a"), *fingerprint_tree(dir / "b"));
  write_file(dir / "c/other.py", "print(1)");
  EXPECT_NE(*fingerprint_tree(dir / "a"), *fingerprint_tree(dir / "c"));
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(fingerprint_tree(dir / "empty").has_value());
  EXPECT_FALSE(fingerprint_tree(dir / "missing").has_value());
}

TEST(Seeding, FollowsTheDecisionTableAcrossStarts) {
  Fixture f;
  f.ship("clock", "v1");
  f.ship("weather", "v1");

  // First start: everything is installed and recorded.
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  EXPECT_EQ(read_file(f.local("clock") / "plugin.py"), "v1");
  auto state = load_seed_state(f.root());
  // Must come before the lookups: operator[] would add an empty entry for an absent id and hide
  // the loss.
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state["clock"].seeded, f.fingerprint_of(f.shipped() / "clock"));

  // Second start, nothing changed: the state file is not rewritten.
  auto before = fs::last_write_time(f.root() / "cache/seed.json");
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  // Compares the time rather than the text, because a rewrite with identical contents would leave
  // the text the same.
  EXPECT_EQ(fs::last_write_time(f.root() / "cache/seed.json"), before);

  // A new version: the untouched copy is replaced, the edited one kept with an update noted.
  write_file(f.local("weather") / "plugin.py", "user edit");
  // At the next pass clock's local copy still equals the recorded v1, while weather's matches
  // neither the recorded v1 nor the shipped v2. That difference decides between replacing and
  // keeping.
  f.ship("clock", "v2");
  f.ship("weather", "v2");
  // Capturing starts only now, so the two installs of the first start do not count among the
  // messages below.
  testing::CaptureLogs logs;
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  EXPECT_EQ(read_file(f.local("clock") / "plugin.py"), "v2");
  EXPECT_EQ(read_file(f.local("weather") / "plugin.py"), "user edit");
  auto installed = logs.with_message("installed bundled plugin");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].field("replaced"), "true");
  EXPECT_EQ(logs.with_message("bundled plugin has local changes and a newer bundled version; "
                              "keeping the local copy until the update is confirmed")
                .size(),
            1u);
  state = load_seed_state(f.root());
  // The state notes which version is waiting, as its fingerprint, not merely that there is one.
  EXPECT_EQ(state["weather"].update_available, f.fingerprint_of(f.shipped() / "weather"));

  // The user makes the copy equal to the shipped one: the waiting update is cleared.
  write_file(f.local("weather") / "plugin.py", "v2");
  // Equality is judged over the whole tree; korvel.json was never edited, so changing plugin.py
  // alone is enough.
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  EXPECT_FALSE(load_seed_state(f.root())["weather"].update_available.has_value());

  // A deleted base plugin stays deleted, also after another update.
  fs::remove_all(f.local("clock"));
  // Shipping v3 after the deletion gives the pass a version it has not seen, which must not be
  // taken for a plugin to install afresh.
  f.ship("clock", "v3");
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  EXPECT_FALSE(fs::exists(f.local("clock")));
}

// The shipped version is still the recorded one here, so there is no update to announce and the
// pass must log nothing at all, unlike the edited weather copy above.
TEST(Seeding, EditedCopyOfTheCurrentVersionIsKeptQuietly) {
  Fixture f;
  f.ship("clock", "v1");
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  write_file(f.local("clock") / "plugin.py", "mine");
  testing::CaptureLogs logs;
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  EXPECT_EQ(read_file(f.local("clock") / "plugin.py"), "mine");
  EXPECT_TRUE(logs.events().empty());
}

TEST(Seeding, AFailedUpdateKeepsTheWorkingCopy) {
  Fixture f;
  f.ship("clock", "v1");
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  f.ship("clock", "v2");
  // An unreadable file in the new version makes the copy fail half-way.
  write_file(f.shipped() / "clock/zz-unreadable.py", "x");
  ::chmod((f.shipped() / "clock/zz-unreadable.py").c_str(), 0);
  if (::access((f.shipped() / "clock/zz-unreadable.py").c_str(), R_OK) == 0) {
    // Root reads anything; use a dangling link instead, which cannot be read through.
    fs::remove(f.shipped() / "clock/zz-unreadable.py");
    // The link's target is never created in this fixture, so reading through it fails for every
    // user.
    fs::create_symlink(f.dir / "nowhere", f.shipped() / "clock/zz-unreadable.py");
  }
  auto r = seed_base_plugins(f.root(), f.shipped());
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(read_file(f.local("clock") / "plugin.py"), "v1");
  // Both an absent and an empty staging folder are accepted. The existence test comes first
  // because is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(f.root() / "cache/seed-staging") &&
               !fs::is_empty(f.root() / "cache/seed-staging"));
}

TEST(SeedState, ReadsLenientlyAndWritesTheExactForm) {
  testing::ScratchDir dir;
  // The entries are given as b, a, c to show that the output order comes from the map. The large
  // number is the maximum of a 64-bit unsigned integer and must be printed whole, not as a signed
  // or rounded value.
  SeedState state{{"b", SeedEntry{18446744073709551615ULL, std::nullopt}},
                  {"a", SeedEntry{1, 2}},
                  {"c", SeedEntry{}}};
  EXPECT_EQ(serialize_seed_state(state),
            "{\n  \"a\": {\n    \"seeded\": 1,\n    \"updateAvailable\": 2\n  },\n"
            "  \"b\": {\n    \"seeded\": 18446744073709551615\n  },\n  \"c\": {}\n}\n");
  struct Case {
    const char* why;
    const char* text;
    std::size_t entries;
    bool warns;
  };
  // Only the first text is accepted. In the others a single bad field or a repeated key discards
  // the whole file, giving zero entries and one warning.
  std::vector<Case> cases = {
      {"extra key is ignored, null is absent",
       R"({"a": {"seeded": 5, "extra": true, "updateAvailable": null}})", 1, false},
      {"a string fingerprint", R"({"a": {"seeded": "5"}})", 0, true},
      {"a key given twice", R"({"a": {"seeded": 1, "seeded": 2}})", 0, true},
      {"not an object", "[]", 0, true},
      {"not JSON", "{", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_file(dir / "cache/seed.json", c.text);
    // A fresh capture in each round keeps the warnings of earlier cases out of the count.
    testing::CaptureLogs logs;
    EXPECT_EQ(load_seed_state(dir.path()).size(), c.entries);
    EXPECT_EQ(logs.with_message("ignoring an unreadable seed state").size(), c.warns ? 1u : 0u);
  }
  fs::remove(dir / "cache/seed.json");
  testing::CaptureLogs logs;
  EXPECT_TRUE(load_seed_state(dir.path()).empty());
  EXPECT_TRUE(logs.events().empty());  // a missing file is silent
}

// A FIFO where a file is expected never waits for a writer: the seed record reads as an
// unreadable one, a plugin tree still has a fingerprint, and seeding goes on.
TEST(SeedState, AFifoIsNeverWaitedOn) {
  Fixture f;
  fs::create_directories(f.root() / "cache");
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((f.root() / "cache/seed.json").c_str(), 0644), 0);
  {
    testing::CaptureLogs logs;
    EXPECT_TRUE(load_seed_state(f.root()).empty());
    EXPECT_EQ(logs.with_message("ignoring an unreadable seed state").size(), 1u);
  }
  // Makes room for a regular state file, so that the pass below can record clock.
  fs::remove(f.root() / "cache/seed.json");

  f.ship("clock", "v1");
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
  // Taken before the pipe is added, as the value the changed tree is compared with.
  const auto seeded = f.fingerprint_of(f.local("clock"));
  ASSERT_EQ(::mkfifo((f.local("clock") / "pipe").c_str(), 0644), 0);
  auto with_fifo = fingerprint_tree(f.local("clock"));
  ASSERT_TRUE(with_fifo.has_value());
  EXPECT_NE(*with_fifo, seeded);  // a changed tree all the same
  ASSERT_TRUE(seed_base_plugins(f.root(), f.shipped()).has_value());
}

TEST(Seeding, MissingResourcesWarnAndTheBundledPluginsAreFound) {
  Fixture f;
  testing::CaptureLogs logs;
  // A missing plugins folder counts as success with a warning, not as an error of the pass.
  EXPECT_TRUE(seed_base_plugins(f.root(), f.dir / "nowhere").has_value());
  EXPECT_EQ(logs.with_message("bundled plugin resources are missing; base plugins were not seeded")
                .size(),
            1u);
  // The real package contents seed cleanly.
  auto ids = run_seeding(f.root(), testing::source_dir() / "resources");
  EXPECT_NE(std::find(ids.begin(), ids.end(), "clock"), ids.end());
  EXPECT_TRUE(fs::exists(f.local("clock") / "korvel.json"));
}

TEST(Seeding, AStartWithoutBundledPluginsSaysWhichPartIsMissing) {
  struct Case {
    const char* why;
    bool resources_found;  // the package's resource folder, here without a plugins folder
    const char* warning;
    const char* target;
    const char* field;  // the one field of the warning
  };
  const std::vector<Case> cases = {
      {"the package has no plugins folder", true,
       "bundled plugin resources are missing; base plugins were not seeded",
       "korvel_core::plugins::seed", "path"},
      {"the package's resources were not found", false,
       "could not resolve bundled plugin resources; base plugins were not seeded", "korvel",
       "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture f;
    const fs::path resources = f.dir / "package";
    // The icons folder makes the package folder exist while its plugins folder does not, which is
    // the first case.
    fs::create_directories(resources / "icons");
    testing::CaptureLogs logs;
    // The reason text is passed in both cases, but the single expected field shows that it is
    // logged only when the resources were not found; otherwise the field is the path.
    auto ids = run_seeding(f.root(), c.resources_found ? std::optional(resources) : std::nullopt,
                           "no resource folder beside the executable");
    EXPECT_TRUE(ids.empty());
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::kWarn);
    EXPECT_EQ(events[0].message, c.warning);
    EXPECT_EQ(events[0].target, c.target);
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].first, c.field);
    // The path names the plugins folder that is absent, not the resource folder that was found.
    if (c.resources_found) EXPECT_EQ(events[0].fields[0].second, (resources / "plugins").native());
    EXPECT_FALSE(fs::exists(f.root() / "plugins"));
  }
}

}  // namespace
}  // namespace korvel::plugins
