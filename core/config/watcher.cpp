#include "core/config/watcher.hpp"

#include <boost/asio/awaitable.hpp>

#include "core/base/atomic_file.hpp"
#include "core/base/file_watch.hpp"
#include "core/base/log.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "core/base/siphash.hpp"
#include "core/config/file_text.hpp"
#include "core/config/tables.hpp"

namespace korvel::config {

namespace {

constexpr std::string_view kTarget = "korvel_core::config::watcher";

struct Wake {};

using Sender = base::BroadcastSender<ConfigChange>;

// What taking in a new settings text changed, for the INFO line.
struct Reloaded {
  bool layout_changed = false;
  bool language_changed = false;
};

// Takes the file's `text` in under the caller's lock when the service does not know it
// yet: parses and validates it, stores its fingerprint and makes it current, sending the
// change. Returns what changed when a change was sent. Invalid text is logged and returned
// as the error; the settings and the stored fingerprint then stay.
std::expected<std::optional<Reloaded>, ConfigError> take_file_text(
    const std::filesystem::path& file, std::string_view text, ConfigWatcher::State& state,
    Sender& changes) {
  auto fingerprint = config_fingerprint(text);
  // A text the service wrote or already applied.
  if (fingerprint == state.fingerprint) return std::nullopt;
  auto parsed = parse_config(text);
  if (!parsed) {
    log::warn(kTarget, "config file changed to invalid JSON; keeping previous config",
              {{"error", parsed.error()}});
    return std::unexpected(ConfigError::parse(file, std::move(parsed).error()));
  }
  auto valid = validate_config(*parsed);
  if (!valid) {
    log::warn(kTarget, "config file changed to invalid values; keeping previous config",
              {{"error", valid.error().message}});
    return std::unexpected(ConfigError::validation(std::move(valid).error()));
  }
  state.fingerprint = fingerprint;
  if (config_equals(*parsed, state.config)) return std::nullopt;
  Reloaded out{!json::equal(parsed->layout, state.config.layout),
               parsed->language != state.config.language};
  ConfigChange change{state.config, *parsed};
  state.config = std::move(*parsed);
  if (!changes.send(std::move(change))) log::debug(kTarget, "config change had no subscribers");
  return out;
}

void log_reloaded(const Reloaded& r) {
  log::info(kTarget, "config file changed on disk; reloaded",
            {{"layout_changed", r.layout_changed}, {"language_changed", r.language_changed}});
}

// One reload of the changed file, under the lock for the whole step. Says what changed
// when a change was sent.
std::optional<Reloaded> reload(const std::filesystem::path& file,
                               ConfigWatcher::SharedState& shared, Sender& changes) {
  auto state = shared->lock_ignoring_poison();
  auto text = read_config_text(file);
  if (!text) {
    auto error = describe_read_error(text.error());
    log::warn(kTarget, "cannot read changed config file", {{"error", error}, {"path", file}});
    return std::nullopt;
  }
  auto taken = take_file_text(file, *text, *state, changes);
  return taken ? *taken : std::nullopt;
}

boost::asio::awaitable<void> watch_task(base::Runtime& rt, base::QueueReceiver<Wake> wakes,
                                        std::filesystem::path data_root,
                                        ConfigWatcher::SharedState state, Sender changes,
                                        std::shared_ptr<const base::Clock> clock,
                                        std::chrono::milliseconds quiet,
                                        std::shared_ptr<std::atomic<std::uint64_t>> reloads,
                                        std::shared_ptr<std::atomic<std::uint64_t>> taken) {
  const auto file = KorvelPaths::config_file(data_root);
  for (;;) {
    auto first = co_await wakes.recv();
    if (!first) co_return;
    taken->fetch_add(1);
    // Wait until the file has been quiet for the whole period; every event restarts it.
    for (;;) {
      auto next = co_await wakes.recv_until(*clock, clock->now() + quiet);
      if (next) {
        taken->fetch_add(1);
        continue;
      }
      if (next.error() == base::ChannelError::kTimedOut) break;
      co_return;
    }
    auto work = [&] { return reload(file, state, changes); };
    auto done = co_await base::run_blocking(rt, work);
    if (done) log_reloaded(*done);
    // Counted after the log line, so whoever waits on the count also sees the line.
    reloads->fetch_add(1);
  }
}

}  // namespace

std::uint64_t config_fingerprint(std::string_view text) {
  base::SipHash13 hasher(0, 0);
  hasher.write(text);
  hasher.write("\xFF");
  return hasher.finish();
}

ConfigWatcher::ConfigWatcher(std::filesystem::path data_root, SharedState state)
    : data_root_(std::move(data_root)), state_(std::move(state)) {}

ConfigWatcher::~ConfigWatcher() = default;

std::expected<std::shared_ptr<ConfigWatcher>, ConfigError> ConfigWatcher::spawn(
    base::Runtime* runtime, const std::filesystem::path& data_root, ConfigWatcherOptions options) {
  if (!runtime) return std::unexpected(ConfigError::no_runtime());
  // The service is the settings file's only writer and starts once per process, after the
  // single-instance claim: a temporary of config.json (or legal.json) now is a crash's.
  (void)base::remove_write_temporaries(data_root, [](std::string_view target) {
    return target == "config.json" || target == "legal.json";
  });
  auto loaded = load_config(data_root);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  auto file = KorvelPaths::config_file(data_root);
  auto text = read_config_text(file);
  if (!text) return std::unexpected(ConfigError::io(file, describe_read_error(text.error())));

  auto state =
      std::make_shared<base::Guarded<State>>(State{std::move(*loaded), config_fingerprint(*text)});
  std::shared_ptr<ConfigWatcher> watcher(new ConfigWatcher(data_root, state));

  // Unbounded in effect: any one message wakes the task, so a full queue loses nothing.
  auto [wake_tx, wake_rx] = base::make_queue<Wake>(1024);
  auto on_event = [file, tx = std::move(wake_tx)](
                      const std::expected<base::FileEvent, std::string>& event) mutable {
    if (!event) {
      log::warn(kTarget, "config file watcher reported an error", {{"error", event.error()}});
      return;
    }
    if (event->kind == base::FileEvent::Kind::kAccess || event->paths.empty()) return;
    // The temporary file of a save has another name; only the rename onto config.json wakes.
    for (const auto& p : event->paths) {
      if (p.filename() == file.filename()) {
        (void)tx.try_send(Wake{});
        return;
      }
    }
  };
  auto watch = base::FileWatch::watch_folder(data_root, std::move(on_event));
  if (!watch) return std::unexpected(ConfigError::watch(watch.error().message()));
  watcher->file_watch_ = std::move(*watch);

  auto body = [rt = runtime, rx = std::make_shared<base::QueueReceiver<Wake>>(std::move(wake_rx)),
               data_root, state, changes = watcher->changes_,
               clock = options.clock ? options.clock : base::real_clock(),
               quiet = options.quiet_period, reloads = watcher->reloads_,
               taken = watcher->wakes_]() mutable -> boost::asio::awaitable<void> {
    return watch_task(*rt, std::move(*rx), data_root, state, changes, clock, quiet, reloads, taken);
  };
  (void)base::spawn(*runtime, "config file watch", std::move(body), std::string(kTarget));
  return watcher;
}

KorvelConfig ConfigWatcher::current() const { return state_->lock_ignoring_poison()->config; }

base::BroadcastReceiver<ConfigChange> ConfigWatcher::subscribe() const {
  return changes_.subscribe();
}

void ConfigWatcher::store_written_config(State& state, std::string_view text, KorvelConfig written,
                                         base::BroadcastSender<ConfigChange>& changes) {
  state.fingerprint = config_fingerprint(text);
  ConfigChange change{std::move(state.config), written};
  state.config = std::move(written);
  if (!changes.send(std::move(change))) {
    log::debug(kTarget, "applied config change had no subscribers");
  }
}

std::expected<void, ConfigError> ConfigWatcher::take_outside_edit(State& state) {
  const auto file = KorvelPaths::config_file(data_root_);
  auto text = read_config_text(file);
  if (!text) {
    // A deleted file holds no edit to keep: the update writes it anew. Text that cannot be
    // read (not UTF-8, say) is kept as the user left it.
    if (is_absent(text.error())) return {};
    auto error = describe_read_error(text.error());
    log::warn(kTarget, "cannot read changed config file", {{"error", error}, {"path", file}});
    return std::unexpected(ConfigError::io(file, std::move(error)));
  }
  auto taken = take_file_text(file, *text, state, changes_);
  if (!taken) return std::unexpected(std::move(taken).error());
  if (*taken) log_reloaded(**taken);
  return {};
}

std::expected<void, ConfigError> ConfigWatcher::commit(State& state, KorvelConfig next) {
  auto text = serialize_config(next);
  if (!text) return std::unexpected(std::move(text).error());
  auto saved = save_config(data_root_, *text);
  if (!saved) return std::unexpected(std::move(saved).error());
  store_written_config(state, *text, std::move(next), changes_);
  return {};
}

std::expected<ConfigWatcher::ListChange, ConfigError> ConfigWatcher::set_plugin_active(
    std::string_view id, bool active) {
  return update([&](KorvelConfig& c) {
    auto& list = c.plugins_deactivated;
    bool listed = std::find(list.begin(), list.end(), id) != list.end();
    if (listed && active) {
      std::erase(list, std::string(id));
      return ListChange::kChanged;
    }
    if (!listed && !active) {
      list.emplace_back(id);
      return ListChange::kChanged;
    }
    return ListChange::kUnchanged;
  });
}

std::expected<void, ConfigError> ConfigWatcher::set_plugin_settings(std::string_view id,
                                                                    json::Value value) {
  return update([&](KorvelConfig& c) { c.plugins.insert_or_assign(std::string(id), value); });
}

}  // namespace korvel::config
