// The status tracker and the status watch when they fall behind the plugin event bus.
#include <gtest/gtest.h>

#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

void emit_status(const PluginEventBus& bus, std::string id, PluginStatus status,
                 std::optional<std::string> error = std::nullopt) {
  emit_plugin_event(bus, PluginStatusChanged{std::move(id), status, std::move(error)});
}

// More events than the bus keeps, none of them about `id`'s plugin.
void flood(const PluginEventBus& bus, int count) {
  for (int n = 0; n < count; ++n) emit_status(bus, "other", PluginStatus::kStarting);
}

std::optional<StatusEntry> entry_of(SupervisorState& state, const std::string& id) {
  auto map = state.statuses.lock_ignoring_poison();
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

TEST(StatusTracker, ALaggedTrackerWarnsOnceKeepsLostEntriesAndGoesOn) {
  testing::ScratchDir root;
  base::Runtime rt;
  auto state = std::make_shared<SupervisorState>(rt, root.path(), providers::ProviderHub(rt));
  state->statuses.lock_ignoring_poison()->insert_or_assign(
      "stale", StatusEntry{PluginStatus::kRunning, std::nullopt});
  auto events = std::make_shared<PluginEventReceiver>(state->bus.subscribe());
  // 72 events before the tracker reads any: the oldest 8 are gone, among them "stale"'s.
  emit_status(state->bus, "stale", PluginStatus::kFailed, "lost");
  flood(state->bus, 70);
  emit_status(state->bus, "fresh", PluginStatus::kFailed, "kept");
  testing::CaptureLogs logs;
  auto tracker = base::spawn(rt, "tracker", [events, state]() -> asio::awaitable<void> {
    co_await run_status_tracker(std::move(*events), state);
  });

  // Polls in this file: the tracker updates its table after the broadcast, and the update
  // announces nothing.
  ASSERT_TRUE(testing::eventually([&] { return entry_of(*state, "fresh").has_value(); }));
  EXPECT_EQ(entry_of(*state, "fresh")->error, "kept");
  EXPECT_EQ(entry_of(*state, "stale")->status, PluginStatus::kRunning);
  auto lagged = logs.with_message("plugin status tracker lagged; some updates were missed");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, log::Level::kWarn);
  EXPECT_EQ(lagged[0].target, "korvel_core::plugins::status");
  EXPECT_EQ(lagged[0].field("skipped"), "8");

  // It goes on: a removal drops the entry, a later status of the same id makes a new one.
  emit_plugin_event(state->bus, PluginRemoved{"fresh"});
  ASSERT_TRUE(testing::eventually([&] { return !entry_of(*state, "fresh"); }));
  emit_status(state->bus, "fresh", PluginStatus::kStarting);
  ASSERT_TRUE(testing::eventually([&] { return entry_of(*state, "fresh").has_value(); }));
  EXPECT_EQ(entry_of(*state, "fresh")->status, PluginStatus::kStarting);
  tracker.abort();
  EXPECT_TRUE(tracker.wait_blocking(10s));
}

TEST(StatusWatch, ALaggedWatchSettlesOnAKeptEventAndTimesOutOnALostOne) {
  base::Runtime rt;
  PluginEventBus bus;
  testing::CaptureLogs logs;

  auto kept = watch_status(bus, "p");
  flood(bus, 70);
  emit_status(bus, "p", PluginStatus::kFailed, "why");
  auto settled = testing::block_on(
      rt, [&] { return await_terminal_status(std::move(kept), 10s, PluginStatus::kStarting); });
  EXPECT_TRUE(settled.settled);
  EXPECT_EQ(settled.status, PluginStatus::kFailed);
  EXPECT_EQ(settled.reason, "why");
  auto lagged = logs.with_message("status watch lagged");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, log::Level::kDebug);
  EXPECT_EQ(lagged[0].target, "korvel_core::plugins::await_status");
  EXPECT_EQ(lagged[0].field("skipped"), "7");
  EXPECT_EQ(lagged[0].field("plugin"), "p");

  // The terminal event itself was lost: the wait is not settled by anything later.
  auto lost = watch_status(bus, "p");
  emit_status(bus, "p", PluginStatus::kRunning);
  flood(bus, 70);
  auto open = testing::block_on(
      rt, [&] { return await_terminal_status(std::move(lost), 200ms, PluginStatus::kStarting); });
  EXPECT_FALSE(open.settled);
  EXPECT_EQ(open.status, PluginStatus::kStarting);
  EXPECT_FALSE(open.reason);
}

// After a folder swap the previous instance may still report `running`; a wait for the new
// start passes over it and settles on what follows the next `starting`. A switch-off counts
// at any time.
TEST(StatusWatch, AWaitForTheNewStartSkipsALateStatusOfThePreviousInstance) {
  base::Runtime rt;
  PluginEventBus bus;
  struct Case {
    StatusFrom from;
    std::vector<PluginStatus> events;
    PluginStatus settles_on;
  };
  const std::vector<Case> cases = {
      {StatusFrom::kAny,
       {PluginStatus::kRunning, PluginStatus::kStarting, PluginStatus::kFailed},
       PluginStatus::kRunning},
      {StatusFrom::kNewStart,
       {PluginStatus::kRunning, PluginStatus::kStarting, PluginStatus::kFailed},
       PluginStatus::kFailed},
      {StatusFrom::kNewStart,
       {PluginStatus::kRunning, PluginStatus::kDeactivated},
       PluginStatus::kDeactivated},
  };
  for (const auto& c : cases) {
    auto watch = watch_status(bus, "p");
    for (auto status : c.events) emit_status(bus, "p", status);
    auto outcome = testing::block_on(rt, [&] {
      return await_terminal_status(std::move(watch), 10s, PluginStatus::kRunning, c.from);
    });
    EXPECT_TRUE(outcome.settled);
    EXPECT_EQ(outcome.status, c.settles_on);
  }
}

}  // namespace
}  // namespace korvel::plugins
