// Saving the current look as the active theme and deleting themes, on a scratch data root with
// the real settings service, and the settings write failing at chosen moments.
#include "app/commands/theme_activation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/async_mutex.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The atomic writes of the process, counted by their open step: the n-th write fails when
// its number is in `fail_writes`; `on_write` runs first.
std::atomic<int> writes{0};
std::atomic<unsigned> fail_writes{0};  // bit n: fail write n
void (*on_write)(int n) = nullptr;
fs::path rewritten;  // what rewrite_theme_file overwrites

void rewrite_theme_file(int n) {
  if (n == 2) testing::write_file(rewritten, R"({"--kv-accent": "#0a0b0c"})");
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

base::FaultAction count_writes(base::AtomicStep step) {
  if (step != base::AtomicStep::kOpen) return base::FaultAction::kProceed;
  const int n = ++writes;
  if (on_write) on_write(n);
  return (fail_writes.load() >> n) & 1u ? base::FaultAction::kFail : base::FaultAction::kProceed;
}

class ThemeActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto watcher = config::ConfigWatcher::spawn(&rt_, root());
    ASSERT_TRUE(watcher) << watcher.error().message();
    settings_ = *watcher;
    changes_.emplace(settings_->subscribe());
  }
  void TearDown() override {
    base::set_atomic_fault_hook_for_testing(nullptr);
    on_write = nullptr;
  }
  // Counts writes from now on; the ones in `fail` (1 = the next) fail.
  void fail_from_now(std::initializer_list<int> fail) {
    writes = 0;
    unsigned bits = 0;
    for (int n : fail) bits |= 1u << n;
    fail_writes = bits;
    base::set_atomic_fault_hook_for_testing(&count_writes);
  }

  fs::path root() const { return dir_.path() / ".korvel"; }
  fs::path file(std::string_view name) const {
    return root() / "themes" / (std::string(name) + ".json");
  }
  ThemeContext ctx() {
    return ThemeContext{.data_root = root(),
                        .settings = *settings_,
                        .receipts = receipts_,
                        .theme_changed = [this](std::string_view n) { announced_.emplace_back(n); },
                        .store_removed = [this] { ++store_removed_; }};
  }
  void set(const std::function<void(config::KorvelConfig&)>& change) {
    ASSERT_TRUE(settings_->update(change));
    drain();
  }
  // The settings broadcasts since the last call.
  int drain() {
    int n = 0;
    while (auto c = changes_->try_recv()) n += c->has_value();
    return n;
  }
  std::string active_in(const std::string& list) {
    for (auto& t : Json::parse(list))
      if (t["active"] == true) return t["name"];
    return {};
  }

  base::Runtime rt_;
  testing::ScratchDir dir_;
  std::shared_ptr<config::ConfigWatcher> settings_;
  std::optional<base::BroadcastReceiver<config::ConfigChange>> changes_;
  base::AsyncMutex receipts_;
  std::vector<std::string> announced_;
  int store_removed_ = 0;
};

TEST_F(ThemeActivation, SavingTheLookActivatesItOrRefusesWithoutWriting) {
  set([](config::KorvelConfig& c) { c.appearance.tokens["--kv-accent"] = "#abcdef"; });
  const std::pair<std::string, std::string> refused[] = {
      {"paper", "\"paper\" is a compiled-in theme and read-only"},
      {"My Theme", "theme name \"My Theme\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& [name, text] : refused) {
    auto r = save_custom_theme(ctx(), name, false);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_FALSE(fs::exists(root() / "themes" / "paper.json"));
  EXPECT_EQ(drain(), 0);

  // A new name: written with the overrides over the theme's tokens, activated, overrides
  // cleared, one broadcast and no announcement of its own.
  auto saved = save_custom_theme(ctx(), "mine", false);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(active_in(*saved), "mine");
  auto doc = Json::parse(testing::read_file(file("mine")));
  EXPECT_EQ(doc["--kv-accent"], "#abcdef");
  EXPECT_TRUE(doc.contains("settings"));
  EXPECT_FALSE(doc.contains("meta"));
  EXPECT_EQ(settings_->current().theme, "mine");
  EXPECT_TRUE(settings_->current().appearance.tokens.empty());
  EXPECT_EQ(drain(), 1);
  EXPECT_TRUE(announced_.empty());

  auto again = save_custom_theme(ctx(), "mine", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a theme named \"mine\" already exists");

  // Over the active theme with nothing overridden: the settings stay, so the command itself
  // tells the pages.
  auto over = save_custom_theme(ctx(), "mine", true);
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(drain(), 0);
  EXPECT_EQ(announced_, std::vector<std::string>{"mine"});
}

TEST_F(ThemeActivation, AFailedSettingsSaveTakesTheFileBackOrSaysWhy) {
  const std::string original = R"({"--kv-accent": "#010203"})";
  testing::write_file(file("old"), original);
  const config::KorvelConfig before = settings_->current();

  // A new file goes again; the answer is the settings error alone.
  fail_from_now({2});  // 1: the theme file, 2: config.json
  auto fresh = activate_theme(ctx(), "fresh", false);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message().find("theme"), std::string::npos) << fresh.error();
  EXPECT_FALSE(fs::exists(file("fresh")));

  // A replaced file whose old contents cannot be put back.
  fail_from_now({2, 3});  // 3: restoring old.json
  auto unrestored = activate_theme(ctx(), "old", true);
  ASSERT_FALSE(unrestored);
  const std::string settings_failed = "failed to access config path ";
  EXPECT_TRUE(fresh.error().message().starts_with(settings_failed)) << fresh.error();
  EXPECT_TRUE(unrestored.error().message().starts_with(settings_failed)) << unrestored.error();
  EXPECT_NE(unrestored.error().message().find(
                ".tmp: Permission denied (os error 13); additionally failed to "
                "restore the theme file: cannot write "),
            std::string::npos)
      << unrestored.error();

  // A file someone rewrote meanwhile stays as they left it.
  testing::write_file(file("old"), original);
  rewritten = file("old");
  on_write = &rewrite_theme_file;
  fail_from_now({2});
  auto kept = activate_theme(ctx(), "old", true);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().message().starts_with(settings_failed)) << kept.error();
  EXPECT_TRUE(kept.error().message().ends_with(
      "(os error 13); the theme file changed concurrently, so its newer contents were kept"))
      << kept.error();
  EXPECT_NE(testing::read_file(file("old")).find("#0a0b0c"), std::string::npos);

  base::set_atomic_fault_hook_for_testing(nullptr);
  EXPECT_TRUE(config::config_equals(settings_->current(), before));
  EXPECT_EQ(drain(), 0);
}

TEST_F(ThemeActivation, DeletingTheActiveThemeFallsBackToDefault) {
  testing::write_file(file("dusk"), R"({"--kv-accent": "#202020"})");
  set([](config::KorvelConfig& c) { c.theme = "dusk"; });
  auto list = delete_theme(ctx(), "dusk");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(active_in(*list), "default");
  EXPECT_EQ(settings_->current().theme, "default");
  EXPECT_FALSE(fs::exists(file("dusk")));
  EXPECT_EQ(store_removed_, 1);

  auto missing = delete_theme(ctx(), "dusk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no drop-in theme \"dusk\"");
  EXPECT_EQ(store_removed_, 1);

  // A compiled-in theme cannot go: the settings come back whole, overrides included.
  set([](config::KorvelConfig& c) {
    c.theme = "terminal";
    c.appearance.tokens["--kv-accent"] = "#ff00ff";
  });
  const config::KorvelConfig before = settings_->current();
  auto refused = delete_theme(ctx(), "terminal");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"terminal\" is a compiled-in theme and read-only");
  EXPECT_TRUE(config::config_equals(settings_->current(), before));
  EXPECT_EQ(settings_->current().appearance.tokens.at("--kv-accent"), "#ff00ff");
}

TEST_F(ThemeActivation, ADeletionWhoseSecondSwitchFailsStillTellsTheStore) {
  testing::write_file(file("dusk"), R"({"--kv-accent": "#202020"})");
  // The removal waits for the receipts lock after the file is gone: meanwhile the theme is
  // activated again by hand in config.json, and the next settings write fails.
  auto held = receipts_.lock_blocking();
  auto deleting = std::async(std::launch::async, [this] { return delete_theme(ctx(), "dusk"); });
  ASSERT_TRUE(wait_until([&] { return !fs::exists(file("dusk")); }));
  auto config_file = root() / "config.json";
  auto edited = Json::parse(testing::read_file(config_file));
  edited["theme"] = "dusk";
  testing::write_file(config_file, edited.dump(2));
  fail_from_now({1});
  held.release();
  auto result = deleting.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().ends_with("; the theme file was deleted")) << result.error();
  EXPECT_EQ(store_removed_, 1);
}

}  // namespace
}  // namespace korvel::commands
