/*
 * Brings the plugin supervisor up, starts and stops single plugins, and takes everything down
 * again. Start-up fills one shared SupervisorState, then sends each discovered folder through
 * load_plugin_folder and start_plugin, which spawns a runner task and puts its PluginInstance into
 * the registry. Refusals are not returned to the caller but published as statuses on the event
 * bus. Operations on a running supervisor go through acquire_lifecycle_guard, which shares the
 * lifecycle lock and serialises work on one plugin id. shutdown_supervisor cancels the shutdown
 * token before it takes that lock exclusively, so once it holds the lock no new guard is given out
 * and the registry can be emptied.
 */
#include "core/plugins/supervisor.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/bounded_read.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/plugins/activation.hpp"
#include "core/plugins/host_wiring.hpp"
#include "core/plugins/package/icon.hpp"
#include "core/plugins/runner.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/session/process.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/session/session.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/plugins/watcher.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSupervisorTarget = "korvel_core::plugins::supervisor";
constexpr std::string_view kActivationTarget = "korvel_core::plugins::activation";

// A missing or unreadable path counts as false, since the error_code overload does not throw.
// Links are followed, so a link to a regular file passes.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Path order component by component, each compared by its bytes.
bool path_less(const fs::path& a, const fs::path& b) {
  // The folders sorted here share a parent, so the last component decides, and by bytes rather
  // than by alphabet: "B" comes before "a".
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// Only sends the event. The status map is filled later by the status tracker, so a snapshot taken
// right after this call may still show the previous status.
void publish_status(const SupervisorState& state, std::string plugin_id, PluginStatus status,
                    std::optional<std::string> error) {
  emit_plugin_event(state.bus, PluginStatusChanged{std::move(plugin_id), status, std::move(error)});
}

}  // namespace

// ---- SupervisorTasks, PluginSupervisor ----

void SupervisorTasks::push(base::TaskHandle task) {
  std::lock_guard lock(m_);
  tasks_.push_back(std::move(task));
}

std::vector<base::TaskHandle> SupervisorTasks::take() {
  std::lock_guard lock(m_);
  // The exchange leaves an empty list behind, so each handle is given out once and a second
  // shutdown finds nothing to abort.
  return std::exchange(tasks_, {});
}

std::size_t SupervisorTasks::size() const {
  std::lock_guard lock(m_);
  return tasks_.size();
}

PluginSupervisor::PluginSupervisor(std::shared_ptr<SupervisorState> state,
                                   std::shared_ptr<SupervisorTasks> tasks)
    : state_(std::move(state)), tasks_(std::move(tasks)) {}

const PluginEventBus& PluginSupervisor::events() const { return state_->bus; }
const std::shared_ptr<ManagedPython>& PluginSupervisor::python() const { return state_->python; }
base::BroadcastReceiver<RuntimeStatus> PluginSupervisor::subscribe_runtime_status() const {
  return state_->python->subscribe();
}
const std::shared_ptr<config::ConfigWatcher>& PluginSupervisor::settings() const {
  return state_->settings;
}
const std::shared_ptr<PluginCommandRegistry>& PluginSupervisor::commands() const {
  return state_->commands;
}
const fs::path& PluginSupervisor::data_root() const { return state_->data_root; }
const std::shared_ptr<store::StoreLocks>& PluginSupervisor::store_locks() const {
  return state_->store_locks;
}
fs::path PluginSupervisor::plugins_dir() const { return state_->plugins_dir; }
// Turns true at the first step of the shutdown, while plugins may still be running.
bool PluginSupervisor::shutting_down() const { return state_->shutdown.cancelled(); }

// ---- Loading and starting one plugin ----

std::string folder_display_name(const fs::path& folder) {
  // For "plugins/clock/" the filename is empty and the parent path is "plugins/clock", which
  // yields "clock". For "/" both are empty, and the whole path is used.
  auto name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // a trailing separator
  if (name.empty()) return base::lossy_utf8(folder.native());
  return base::lossy_utf8(name.native());
}

// Each way of failing to read the manifest is first reduced to one error code, so callers see a
// single Read error carrying the path; parse errors pass through as they are. Warnings do not fail
// the load: they travel in the result until start_plugin hands them to the diagnostics.
std::expected<LoadedPlugin, ManifestError> load_plugin_folder(const fs::path& folder) {
  const fs::path manifest_path = folder / "korvel.json";
  std::error_code ec;
  std::string text;
  if (auto read = base::read_bounded(manifest_path, base::kRecordFileCap)) {
    text = std::move(*read);
  } else if (base::is_refusal(read.error(), base::ReadRefusal::kTooLarge)) {
    ec = std::make_error_code(std::errc::file_too_large);
  } else if (base::is_refusal(read.error(), base::ReadRefusal::kNotRegular)) {
    // The error the size query gave before a manifest was read through the bounded reader.
    std::error_code type_ec;
    bool folder = fs::is_directory(manifest_path, type_ec);
    // A directory named korvel.json gives is_a_directory; a pipe or device, or a path whose type
    // cannot be queried, gives not_supported.
    ec = std::make_error_code(folder ? std::errc::is_a_directory : std::errc::not_supported);
  } else {
    ec = read.error().code;
  }
  // An empty manifest file passes this test, because reading it succeeded; judging it is left to
  // parse_manifest.
  if (ec) return std::unexpected(ManifestError{ManifestError::Read{manifest_path, ec}});
  auto parsed = parse_manifest(text, manifest_path);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  LoadedPlugin loaded;
  loaded.manifest = std::move(parsed->manifest);
  loaded.warnings = std::move(parsed->warnings);
  load_plugin_icon(folder, loaded);
  return loaded;
}

std::optional<std::string> check_entry_file(const fs::path& folder,
                                            const PluginManifest& manifest) {
  // Exec plugins and manifests that name no entry have nothing to check here.
  if (manifest.runtime == PluginRuntime::kExec || !manifest.entry) return std::nullopt;
  if (is_file(folder / *manifest.entry)) return std::nullopt;
  return "entry file \"" + *manifest.entry +
         "\" does not exist in the plugin folder \u2014 write it with plugin_write_file(path=\"" +
         *manifest.entry + "\") first, then korvel.json LAST";
}

void mark_deactivated(const PluginSupervisor& supervisor, const fs::path& folder,
                      LoadedPlugin loaded) {
  auto& state = supervisor.state();
  // Copied before `loaded` is moved away, since both the map key and the status need it.
  std::string id = loaded.manifest.id;
  {
    // The inner scope releases the lock before the status is published. An earlier record of the
    // same id is replaced, folder and manifest alike.
    auto deactivated = state.deactivated.lock_ignoring_poison();
    deactivated->insert_or_assign(id, DeactivatedPlugin{folder, std::move(loaded)});
  }
  publish_status(state, std::move(id), PluginStatus::kDeactivated, std::nullopt);
}

void load_and_start_plugin(const PluginSupervisor& supervisor, const fs::path& folder) {
  auto& state = supervisor.state();
  if (state.shutdown.cancelled()) return;
  auto loaded = load_plugin_folder(folder);
  if (loaded) {
    start_plugin(supervisor, folder, std::move(*loaded));
    return;
  }
  // Without a parsed manifest there is no plugin id, so the failure is published under the
  // folder's name.
  const std::string name = folder_display_name(folder);
  const std::string error = loaded.error().message();
  log::warn(kSupervisorTarget, "plugin manifest rejected", {{"plugin", name}, {"error", error}});
  publish_status(state, name, PluginStatus::kFailed, error);
}

// The checks run in a fixed order: shutdown, entry file, deactivation, duplicate id. A deactivated
// plugin whose entry file is missing is therefore reported as failed, not as deactivated.
void start_plugin(const PluginSupervisor& supervisor, const fs::path& folder, LoadedPlugin loaded) {
  auto& state = supervisor.state();
  if (state.shutdown.cancelled()) return;
  const std::string name = folder_display_name(folder);
  const std::string id = loaded.manifest.id;
  if (auto refused = check_entry_file(folder, loaded.manifest)) {
    log::warn(kSupervisorTarget, "plugin not started", {{"plugin", id}, {"error", *refused}});
    publish_status(state, id, PluginStatus::kFailed, std::move(refused));
    return;
  }
  // A copy held for the whole check, so that the search and its end iterator belong to the same
  // list.
  const auto settings = state.settings->current();
  if (std::ranges::find(settings.plugins_deactivated, id) != settings.plugins_deactivated.end()) {
    log::debug(kActivationTarget, "plugin is deactivated; not starting it",
               {{"plugin", id}, {"path", folder}});
    mark_deactivated(supervisor, folder, std::move(loaded));
    return;
  }

  // Held until the new instance is inserted: otherwise two starts of the same id could both pass
  // the duplicate test and both spawn a runner.
  auto registry = state.registry.lock_ignoring_poison();
  if (auto it = registry->find(id); it != registry->end()) {
    // The same folder means a renewed start and goes on; another folder is refused and the
    // registered one stays. If folders "a" and "b" both declare the id "clock", "a" is started
    // first and "b" fails. The failure is published under "b", because the status of "clock"
    // belongs to the running plugin.
    if (it->second.folder != folder) {
      const std::string error = "duplicate plugin id \"" + id + "\": already provided by " +
                                base::lossy_utf8(it->second.folder.native());
      log::warn(kSupervisorTarget, "plugin rejected", {{"plugin", name}, {"error", error}});
      publish_status(state, name, PluginStatus::kFailed, error);
      return;
    }
  }
  if (auto message = state.diagnostics->admit_manifest_warnings(id, loaded.warnings))
    log_input_adjusted(state.logs_dir, id, *message);
  log::info(kSupervisorTarget, "starting plugin", {{"plugin", id}, {"path", folder}});

  // The sending end stays in the registry entry and the receiving end goes to the runner, so
  // dropping the entry is itself a stop signal.
  auto queue = base::make_queue<PluginControl>(kControlCapacity);
  PluginRunContext context;
  context.runtime = state.runtime;
  context.plugin_dir = folder;
  // A copy, because `loaded` is still needed for the registry entry below.
  context.plugin = loaded;
  context.data_root = state.data_root;
  context.logs_dir = state.logs_dir;
  context.diagnostics = state.diagnostics;
  context.options = state.options;
  context.commands = state.commands;
  context.settings = state.runner_settings;
  context.events = state.runner_events;
  context.host = state.host;
  context.python = state.python;
  context.timings = state.timings.runtime;
  // Must follow the line above, which overwrites all the runtime timings including their clock.
  context.timings.clock = state.timings.clock;
  // Shared by the runner and the registry entry, so that stop_lifecycle_task can still learn the
  // process group after the runner was aborted. 0 stands for no group.
  auto live_group = std::make_shared<std::atomic<pid_t>>(0);
  context.live_group = live_group;
  auto receiver = std::make_shared<ControlReceiver>(std::move(queue.second));
  auto task = base::spawn(
      *state.runtime, "plugin " + id,
      [context = std::move(context), receiver]() mutable -> asio::awaitable<void> {
        // Context and receiver are moved into the callee's own parameters, so this body can run
        // only once.
        co_await supervise_plugin(std::move(context), std::move(*receiver));
      },
      "korvel_core::plugins::runner");
  // A previous entry of the same folder is dropped here: its queue closes and its runner ends.
  registry->insert_or_assign(id, PluginInstance{folder, std::move(loaded), std::move(queue.first),
                                                std::move(task), std::move(live_group)});
}

std::vector<fs::path> discover_plugin_folders(const fs::path& plugins) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A folder that cannot be opened gives a warning and an empty list, not an error.
  fs::directory_iterator it(plugins, ec);
  if (ec) {
    log::warn("korvel_core::plugins::watcher", "cannot scan plugins directory",
              {{"error", ec.message()}, {"path", plugins}});
    return found;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failing step ends the scan, and the folders found so far are still returned.
    if (ec) break;
    if (is_file(it->path() / "korvel.json")) found.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the same folder win a duplicate id at each
  // start-up.
  std::ranges::sort(found, path_less);
  return found;
}

// ---- Lifecycle guard, stopping ----

asio::awaitable<std::optional<LifecycleGuard>> acquire_lifecycle_guard(
    const PluginSupervisor& supervisor, std::string_view plugin_id) {
  // The supervisor and the id are used again after the first wait but held only by reference, so
  // the caller must keep both alive until this coroutine ends.
  auto& state = supervisor.state();
  auto lifecycle = state.lifecycle;
  co_await lifecycle->lock_shared();
  // The shutdown may have begun during the wait. No guard exists yet, so the shared lock is
  // released by hand.
  if (state.shutdown.cancelled()) {
    lifecycle->unlock_shared();
    co_return std::nullopt;
  }
  // Operations on one id take turns, while those on different ids run side by side under the
  // shared lock.
  auto id_lock = state.id_locks.get(plugin_id);
  try {
    co_await id_lock->lock();
  } catch (...) {
    // A shared lock left behind here would make the shutdown wait for its exclusive lock forever.
    lifecycle->unlock_shared();
    throw;
  }
  LifecycleGuard guard(std::move(lifecycle), std::move(id_lock));
  if (state.shutdown.cancelled()) co_return std::nullopt;  // the guard lets both go
  co_return std::optional<LifecycleGuard>(std::move(guard));
}

std::optional<PluginInstance> unregister_plugin(Registry& registry, std::string_view plugin_id) {
  auto it = registry.find(plugin_id);
  if (it == registry.end()) return std::nullopt;
  // Moved out before the erase, which would otherwise destroy the entry, closing its queue and
  // detaching its task before anyone could wait for it.
  PluginInstance entry = std::move(it->second);
  registry.erase(it);
  return entry;
}

std::optional<PluginInstance> unregister_plugin(const PluginSupervisor& supervisor,
                                                std::string_view plugin_id) {
  // The lock is released on return, so the caller can wait for the plugin to stop without holding
  // the registry.
  auto registry = supervisor.state().registry.lock_ignoring_poison();
  return unregister_plugin(*registry, plugin_id);
}

asio::awaitable<void> stop_lifecycle_task(PluginInstance entry, Clock::duration limit) {
  // Sending and joining share one limit: with 10 s, a send that takes 4 s leaves 6 s for the
  // runner to end. A deadline already passed is clamped to zero below.
  const auto deadline = Clock::now() + limit;
  bool ended = false;
  auto sent = co_await entry.control.send_for(StopPlugin{}, limit);
  // Only a send that timed out skips the orderly wait: the stop message never got into the queue,
  // and the limit is used up.
  if (sent || sent.error() != base::ChannelError::kTimedOut) {
    // Sent, or the queue is closed already: either way the runner is ending.
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto done = co_await entry.task.join_for(left);
    ended = done.has_value();
  }
  if (!ended) {
    log::warn(kSupervisorTarget, "plugin lifecycle task did not stop in time; aborting it");
    entry.task.abort();
    // This join has no limit. It makes sure the runner is finished before its process group is
    // read below.
    auto outcome = co_await entry.task.join();
    (void)outcome;
  }
  // An aborted runner killed its process group on the way out but could not wait for the
  // killed members to be gone; that wait happens here.
  const pid_t group = entry.live_group ? entry.live_group->exchange(0) : 0;
  // The exchange above left 0 behind, so the group is not waited for twice. One that outlives its
  // limit is only logged, and the stop still completes.
  if (group > 0) {
    bool gone = co_await wait_group_gone(group, kGroupGoneLimit);
    if (!gone)
      log::warn(kSupervisorTarget, "plugin process group outlived its stop", {{"pgid", group}});
  }
}

// ---- Start and shutdown ----

asio::awaitable<std::expected<SupervisorStart, config::ConfigError>> start_plugin_supervisor(
    base::Runtime& rt, fs::path data_root, SupervisorOptions options,
    providers::ProviderHub providers) {
  // A named value: g++ 12 destroys a braced temporary handed to a coroutine twice, and this
  // one holds a reference to the real clock, which would then be released once too often.
  SupervisorTimings timings;
  // This overload is a plain function, not a coroutine: the local timings are copied into the
  // other one's parameter before it returns.
  return start_plugin_supervisor(rt, std::move(data_root), std::move(options), std::move(providers),
                                 timings);
}

asio::awaitable<std::expected<SupervisorStart, config::ConfigError>> start_plugin_supervisor(
    base::Runtime& rt, fs::path data_root, SupervisorOptions options,
    providers::ProviderHub providers, SupervisorTimings timings) {
  // Comes first because it is the only step whose error is returned, and at this point there is
  // nothing to undo.
  auto settings = config::ConfigWatcher::spawn(&rt, data_root);
  if (!settings) co_return std::unexpected(std::move(settings).error());

  auto state = std::make_shared<SupervisorState>(rt, data_root, std::move(providers));
  state->settings = std::move(*settings);
  state->logs_dir = data_root / "logs";
  state->plugins_dir = data_root / "plugins";
  state->options = options;
  state->timings = timings;

  std::error_code ec;
  // An existing folder is no error. A real failure is only logged, and start-up goes on without
  // plugins from that folder.
  fs::create_directories(state->plugins_dir, ec);
  if (ec)
    log::warn(kSupervisorTarget, "cannot create plugins directory",
              {{"error", ec.message()}, {"path", state->plugins_dir}});

  // Watching begins before the folders are scanned. A folder that appears during or after the scan
  // leaves its name in this queue, to be handled once the watcher task runs.
  auto names = watcher::make_name_queue();
  *state->watcher.lock_ignoring_poison() =
      watcher::start_watch(state->plugins_dir, std::move(names.first));

  auto tasks = std::make_shared<SupervisorTasks>();
  // Subscribed here rather than inside the task, so that statuses published by the first plugin
  // starts reach the tracker even if it has not run yet.
  auto tracker_events = std::make_shared<PluginEventReceiver>(state->bus.subscribe());
  tasks->push(base::spawn(
      rt, "plugin status tracker",
      [tracker_events, weak = std::weak_ptr<SupervisorState>(state)]() -> asio::awaitable<void> {
        // The task holds the state weakly until it first runs. From then on it keeps the state
        // alive, until it ends or the shutdown aborts it.
        auto held = weak.lock();
        if (!held) co_return;
        co_await run_status_tracker(std::move(*tracker_events), std::move(held));
      },
      std::string(kSupervisorTarget)));

  const fs::path python_dir = options.python_install_dir.value_or(data_root / "tools");
  // start_plugin copies the pointers set from here to the host wiring into each run context, so
  // all of them must be in place before the first folder is loaded.
  state->python = ManagedPython::create(rt, python_dir, options.uv_override);
  state->diagnostics = std::make_shared<DiagnosticsLimiter>(state->logs_dir);
  state->commands = std::make_shared<PluginCommandRegistry>();
  auto wiring = make_host_wiring(rt, state->bus, state->settings, state->providers);
  state->runner_events = std::move(wiring.events);
  state->runner_settings = std::move(wiring.settings);
  state->host = std::move(wiring.host);

  // Taken before the first plugin starts, so a change made meanwhile reaches the reactor.
  auto changes =
      std::make_shared<base::BroadcastReceiver<config::ConfigChange>>(state->settings->subscribe());
  // Read after subscribing: a change that falls in between shows up in both, while the opposite
  // order could lose it.
  auto initial = std::make_shared<config::KorvelConfig>(state->settings->current());

  // These starts take no lifecycle guard: the handle has not been given out yet, and the watcher
  // and the settings reactor are spawned only afterwards.
  PluginSupervisor supervisor(state, tasks);
  for (const auto& folder : discover_plugin_folders(state->plugins_dir))
    load_and_start_plugin(supervisor, folder);

  auto name_receiver = std::make_shared<base::QueueReceiver<std::string>>(std::move(names.second));
  tasks->push(base::spawn(
      rt, "plugin folder watcher",
      [weak = std::weak_ptr<SupervisorState>(state), tasks_weak = std::weak_ptr(tasks),
       name_receiver]() -> asio::awaitable<void> {
        auto held = weak.lock();
        auto held_tasks = tasks_weak.lock();
        if (!held || !held_tasks) co_return;
        co_await run_plugin_watcher(PluginSupervisor(std::move(held), std::move(held_tasks)),
                                    std::move(*name_receiver));
      },
      "korvel_core::plugins::watcher"));
  tasks->push(base::spawn(
      rt, "plugin settings reactor",
      [weak = std::weak_ptr<SupervisorState>(state), tasks_weak = std::weak_ptr(tasks), changes,
       initial]() -> asio::awaitable<void> {
        auto held = weak.lock();
        auto held_tasks = tasks_weak.lock();
        if (!held || !held_tasks) co_return;
        co_await run_config_reactor(PluginSupervisor(std::move(held), std::move(held_tasks)),
                                    std::move(*changes), std::move(*initial));
      },
      "korvel_core::plugins::activation"));

  co_return SupervisorStart{state->settings, supervisor, tasks};
}

asio::awaitable<void> shutdown_supervisor(PluginSupervisor supervisor) {
  // The reference stays valid across the waits because the coroutine owns its copy of the handle.
  auto& state = supervisor.state();
  // Must come before the lifecycle lock is requested. An operation still waiting for its guard
  // then gives up when its turn comes, instead of registering a plugin after the registry was
  // emptied.
  state.shutdown.cancel();
  {
    // Declared outside the lock's scope, so the watch is destroyed only after the slot is
    // unlocked. On a second call the slot is already empty.
    std::unique_ptr<base::FileWatch> dropped;
    {
      auto slot = state.watcher.lock_ignoring_poison();
      dropped = std::move(*slot);
    }
  }
  auto lifecycle = state.lifecycle;
  // Granted once every guard given out earlier has been released.
  co_await lifecycle->lock();
  Registry taken;
  {
    auto registry = state.registry.lock_ignoring_poison();
    // The registry is emptied in one step, so its short-held lock is not kept while the plugins
    // stop.
    taken.swap(*registry);
  }
  base::TaskGroup stops;
  std::vector<base::TaskHandle> stop_tasks;
  const auto limit = state.timings.stop_limit;
  for (auto& [id, entry] : taken) {
    auto shared = std::make_shared<PluginInstance>(std::move(entry));
    // One task per plugin lets the limits run in parallel: five plugins that use up a 10 s limit
    // take about 10 s together, not 50.
    stop_tasks.push_back(base::spawn(
        *state.runtime, "stop plugin " + id,
        [shared, limit]() -> asio::awaitable<void> {
          co_await stop_lifecycle_task(std::move(*shared), limit);
        },
        std::string(kSupervisorTarget)));
  }
  taken.clear();
  for (const auto& task : stop_tasks) {
    auto outcome = co_await task.join();
    (void)outcome;  // a crashed stop is not examined
  }
  // The background tasks go last, so the status tracker keeps running while the plugins stop.
  // Being aborted is the expected outcome and stays silent; only a failed task is logged.
  for (const auto& task : supervisor.tasks()->take()) {
    task.abort();
    auto outcome = co_await task.join();
    if (outcome == base::TaskOutcome::kFailed)
      log::warn(kSupervisorTarget,
                "plugin supervisor task failed during shutdown; restart korvel before managing "
                "plugins again",
                {{"error", task.name() + " failed"}});
  }
  // Lets waiting operations proceed to their shutdown check, where they get no guard, and lets a
  // repeated shutdown call through.
  lifecycle->unlock();
}

}  // namespace korvel::plugins
