// ConfigWatcher: the one settings service of the process. It holds the current settings
// under a lock, is the only writer of `config.json`, broadcasts every change, and applies
// outside edits of the file once they have settled.
//
// Lives on any thread: `current`, `update` and the plugin helpers may be called from any
// thread or task and block on the lock (`update` writes the file while holding it). The
// file watch runs on its own thread and only wakes the watch task on the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/broadcast.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/config/model.hpp"

namespace korvel::base {
class Runtime;
class FileWatch;
}  // namespace korvel::base

namespace korvel::config {

struct ConfigChange {
  KorvelConfig previous;
  KorvelConfig current;
};

// SipHash-1-3 with the zero key over the text's bytes followed by one 0xFF byte. Only
// recognises a text the service already knows; not a security measure.
std::uint64_t config_fingerprint(std::string_view text);

struct ConfigWatcherOptions {
  // How long the file must stay quiet after an event before it is reloaded.
  std::chrono::milliseconds quiet_period{500};
  // The time the quiet period is measured in.
  std::shared_ptr<const base::Clock> clock = base::real_clock();
};

class ConfigWatcher {
 public:
  static constexpr std::size_t kBroadcastCapacity = 16;

  // Removes the temporaries a crash left of config.json and legal.json, loads (creating the
  // defaults when missing) and starts watching the data root. Needs the runtime the watch
  // task runs on; null fails with kNoRuntime before any file is touched. Start one per
  // process and data root.
  [[nodiscard]] static std::expected<std::shared_ptr<ConfigWatcher>, ConfigError> spawn(
      base::Runtime* runtime, const std::filesystem::path& data_root,
      ConfigWatcherOptions options = {});

  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  // A copy of the current settings.
  KorvelConfig current() const;
  // Receives every change applied after this call (16 held; a slower receiver is told how
  // many it missed).
  base::BroadcastReceiver<ConfigChange> subscribe() const;

  // Applies `change` to a copy of the current settings. When the copy differs it is
  // validated and written atomically, becomes current and is broadcast; when it is equal
  // nothing is written or sent. Returns the change function's result, or the kValidation,
  // kSerialize or kIo error (the settings and the file then stay as they were).
  //
  // An outside edit of the file that the watch task has not reloaded yet is taken in first
  // (and broadcast as its own change), so the write keeps it. When that text is not valid
  // settings the update is refused with its kParse or kValidation error, a WARN is logged
  // and the file is left as the user wrote it.
  template <class F>
  auto update(F&& change) -> std::expected<std::invoke_result_t<F&, KorvelConfig&>, ConfigError>;

  // Removes every `pluginsDeactivated` entry equal to `id` when `active`, appends `id` when
  // not and it is missing. Says whether the list changed.
  enum class ListChange : unsigned char { kUnchanged, kChanged };
  [[nodiscard]] std::expected<ListChange, ConfigError> set_plugin_active(std::string_view id,
                                                                         bool active);
  // Stores `value` as the plugin's block under `plugins`, replacing an earlier one.
  [[nodiscard]] std::expected<void, ConfigError> set_plugin_settings(std::string_view id,
                                                                     json::Value value);

  const std::filesystem::path& data_root() const { return data_root_; }

  struct State {
    KorvelConfig config;
    std::uint64_t fingerprint = 0;  // of the text last written, loaded or reloaded
  };
  using SharedState = std::shared_ptr<base::Guarded<State>>;

  // The last step of an update for callers that run the steps themselves: records the
  // written text's fingerprint, makes `written` current and broadcasts the change.
  static void store_written_config(State& state, std::string_view text, KorvelConfig written,
                                   base::BroadcastSender<ConfigChange>& changes);

  // Reloads the watch task has finished (each settled burst counts once), for tests.
  std::uint64_t settled_reloads_for_testing() const { return reloads_->load(); }
  // Wakes of the settings file the watch task has taken from its queue, for tests that let
  // the quiet period pass only once a burst has reached the task.
  std::uint64_t taken_wakes_for_testing() const { return wakes_->load(); }

 private:
  ConfigWatcher(std::filesystem::path data_root, SharedState state);
  // Applies the file's text first when it is not the one the service last wrote, loaded or
  // reloaded; fails when that text is invalid.
  [[nodiscard]] std::expected<void, ConfigError> take_outside_edit(State& state);
  // Steps 3 to 8 of an update; `next` differs from the current settings.
  [[nodiscard]] std::expected<void, ConfigError> commit(State& state, KorvelConfig next);

  std::filesystem::path data_root_;
  SharedState state_;
  base::BroadcastSender<ConfigChange> changes_{kBroadcastCapacity};
  std::shared_ptr<std::atomic<std::uint64_t>> reloads_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> wakes_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<base::FileWatch> file_watch_;
};

template <class F>
auto ConfigWatcher::update(F&& change)
    -> std::expected<std::invoke_result_t<F&, KorvelConfig&>, ConfigError> {
  using R = std::invoke_result_t<F&, KorvelConfig&>;
  auto locked = state_->lock_ignoring_poison();
  if (auto taken = take_outside_edit(*locked); !taken)
    return std::unexpected(std::move(taken).error());
  KorvelConfig next = locked->config;
  if constexpr (std::is_void_v<R>) {
    change(next);
    if (config_equals(next, locked->config)) return {};
    auto done = commit(*locked, std::move(next));
    if (!done) return std::unexpected(std::move(done).error());
    return {};
  } else {
    R result = change(next);
    if (config_equals(next, locked->config)) return result;
    auto done = commit(*locked, std::move(next));
    if (!done) return std::unexpected(std::move(done).error());
    return result;
  }
}

}  // namespace korvel::config
