/*
 * Reads and changes whether the desktop starts korvel at login, through a LoginItems object whose
 * setting is one XDG autostart entry. Start-up runs initialize_autostart, which sets a marker in
 * the settings, enables the entry the first time and registers the shared Autostart record. Later
 * requests go through run_autostart_job to the blocking pool, where autostart_job locks that
 * record, makes the change, reads it back, stores the status and announces it. Errors travel as
 * AutostartError values, and a null manager means that the login settings are left alone.
 */
#include "app/autostart/autostart.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "app/process/runtime_paths.hpp"
#include "app/services/application.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/json/value.hpp"

namespace korvel::app {

namespace fs = std::filesystem;
using Code = AutostartError::Code;

namespace {

constexpr std::string_view kAutostartTarget = "korvel::platform::autostart";
// An autostart entry is a few lines; this only bounds a file someone else put there.
constexpr std::size_t kEntryFileCap = 1024 * 1024;

// These names are the ones parse_autostart_status accepts, so the two must change together.
std::string_view state_name(AutostartStatus::State s) {
  switch (s) {
    case AutostartStatus::State::kUnavailable: return "unavailable";
    case AutostartStatus::State::kReady: return "ready";
    case AutostartStatus::State::kFailed: return "failed";
  }
  return "unavailable";
}

}  // namespace

// Adds two layers of escaping, in the reverse of the order in which a reader takes them off. A `$`
// becomes `\$` in the quoted argument and `\\$` in the entry; a single backslash ends up as four.
std::expected<std::string, AutostartError> desktop_exec_value(const fs::path& exe) {
  // First the argument quoting: one double-quoted argument in which ", `, $ and \ are
  // escaped, and % doubled so that no field code is read into the path.
  std::string argument = "\"";
  for (char c : exe.native()) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters, so a UTF-8 path would be refused. Newline, tab and carriage return
    // pass because the second layer has escapes for them.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f) {
      return std::unexpected(AutostartError::of(Code::kControlCharacter,
                                                json::dump_tree(nlohmann::json(exe.native()))));
    }
    // The extra character goes in before the byte itself, so `50%` becomes `50%%`.
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  argument += '"';
  // Then the entry's string escapes, which the reader undoes before it splits the line.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

namespace {

// Keeps no state besides the two paths: the file is the setting. state() parses it afresh on each
// call, so a change made by another program is seen at the next read.
class XdgLoginItems : public LoginItems {
 public:
  XdgLoginItems(fs::path config_home, fs::path exe)
      : entry_(std::move(config_home) / "autostart" / "korvel.desktop"), exe_(std::move(exe)) {}

  // The entry counts as on while it exists and neither hides itself nor switches itself
  // off, as the desktop's session manager reads it.
  std::expected<LoginState, AutostartError> state() override {
    std::error_code ec;
    // A missing entry may come back through `ec` and is the ordinary case of being off. Other
    // errors, such as a folder that may not be searched, must stay failures, or an unreadable
    // entry would pass for a disabled one.
    bool exists = fs::is_regular_file(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(AutostartError::of(Code::kCannotRead, entry_.native(), ec.message()));
    if (!exists) return LoginState::kDisabled;
    auto text = base::read_bounded(entry_, kEntryFileCap);
    if (!text)
      return std::unexpected(
          AutostartError::of(Code::kCannotRead, entry_.native(), text.error().message()));
    std::istringstream in(std::move(*text));
    bool in_entry_group = false;
    std::string line;
    while (std::getline(in, line)) {
      // getline leaves the carriage return of a CRLF file on the line, where it would keep the
      // group header and the values from matching.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("[")) {
        // Other groups in the file may hold keys of the same name, which say nothing about the
        // entry itself.
        in_entry_group = line == "[Desktop Entry]";
        continue;
      }
      if (!in_entry_group) continue;
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
      };
      // Blanks around the equals sign do not count: `Hidden = true` reads the same as
      // `Hidden=true`.
      std::string_view key = trim(std::string_view(line).substr(0, eq));
      std::string_view value = trim(std::string_view(line).substr(eq + 1));
      if ((key == "Hidden" && value == "true") ||
          (key == "X-GNOME-Autostart-enabled" && value == "false"))
        return LoginState::kDisabled;
    }
    return LoginState::kEnabled;
  }

  std::expected<void, AutostartError> enable() override {
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec)
      return std::unexpected(
          AutostartError::of(Code::kCannotCreate, entry_.parent_path().native(), ec.message()));
    // Comes before the write, so a path that cannot be expressed fails while an existing entry is
    // still untouched.
    std::string exec = KORVEL_TRY(desktop_exec_value(exe_));
    std::string text =
        "[Desktop Entry]\nType=Application\nName=korvel\nComment=Desktop taskbar\nExec=" + exec +
        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Replaces the whole entry, so a `Hidden=true` that someone had put there goes with the old
    // text.
    auto written = base::write_atomic(entry_, text);
    if (!written)
      return std::unexpected(AutostartError::of(Code::kFailed, {}, written.error().message()));
    return {};
  }

  std::expected<void, AutostartError> disable() override {
    std::error_code ec;
    // Removing a file that is not there is no error, so disabling twice succeeds.
    fs::remove(entry_, ec);
    if (ec)
      return std::unexpected(
          AutostartError::of(Code::kCannotRemove, entry_.native(), ec.message()));
    return {};
  }

 private:
  fs::path entry_;
  fs::path exe_;
};

}  // namespace

std::string autostart_status_json(const AutostartStatus& status) {
  nlohmann::json j = nlohmann::json::object();
  j["state"] = state_name(status.state);
  if (status.state != AutostartStatus::State::kUnavailable) {
    j["registered"] = status.registered ? nlohmann::json(*status.registered) : nlohmann::json();
  }
  return j.dump();
}

// The type of `registered` is checked before the state's name is looked at. So
// {"state":"unavailable","registered":1} fails with kRegisteredNotBool, although that state makes
// no use of the value.
std::expected<AutostartStatus, AutostartError> parse_autostart_status(
    const nlohmann::json& payload) {
  if (!payload.is_object()) return std::unexpected(AutostartError::of(Code::kNotObject));
  auto state = payload.find("state");
  if (state == payload.end() || !state->is_string())
    return std::unexpected(AutostartError::of(Code::kNoState));
  auto registered_answer = [&]() -> std::expected<std::optional<bool>, AutostartError> {
    auto r = payload.find("registered");
    // Absent and null both mean that the registration is not known, which `failed` accepts and
    // `ready` does not.
    if (r == payload.end() || r->is_null()) return std::optional<bool>();
    if (!r->is_boolean()) return std::unexpected(AutostartError::of(Code::kRegisteredNotBool));
    return std::optional<bool>(r->get<bool>());
  }();
  const std::optional<bool> registered = KORVEL_TRY(std::move(registered_answer));
  const auto& name = state->get_ref<const std::string&>();
  if (name == "unavailable") return AutostartStatus::unavailable();
  if (name == "ready") {
    if (!registered) return std::unexpected(AutostartError::of(Code::kReadyUnregistered));
    return AutostartStatus::ready(*registered);
  }
  if (name == "failed") return AutostartStatus::failed(registered);
  return std::unexpected(AutostartError::of(Code::kUnknownState, name));
}

// The record can be reached through this lock alone, so a caller that holds the result shuts other
// jobs out until it lets go.
std::expected<base::Guarded<Autostart::Record>::Locked, AutostartError> Autostart::lock() {
  return record_.lock_or(AutostartError::of(Code::kPoisoned));
}

std::shared_ptr<LoginItems> make_xdg_login_items(fs::path config_home, fs::path executable) {
  return std::make_shared<XdgLoginItems>(std::move(config_home), std::move(executable));
}

// Has three outcomes: an error, a null manager and a usable one, so callers test both the expected
// and the pointer. A manager once made is kept under the mutex. The error and the null answer are
// not stored, and the next call looks at the environment again.
std::expected<std::shared_ptr<LoginItems>, AutostartError> autostart_manager(Application& app) {
  Services& services = app.services();
  std::lock_guard lock(services.login_items_mutex);
  if (services.login_items) return services.login_items;
  fs::path config_home;
  // An empty or relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, in
  // favour of the home folder. With /x/cfg the entry becomes /x/cfg/autostart/korvel.desktop.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    config_home = xdg;
  else if (auto home = runtime_paths::home_dir())
    config_home = *home / ".config";
  auto exe = runtime_paths::current_executable();
  // Asked before the check for missing folders, so that a build-tree run gets the null manager
  // even where no home folder is found.
  if (exe && runtime_paths::in_build_tree(*exe)) return nullptr;
  if (config_home.empty() || !exe) return std::unexpected(AutostartError::of(Code::kNoLoginItems));
  services.login_items = make_xdg_login_items(config_home, *exe);
  return services.login_items;
}

// Setting null clears the stored manager, and the next autostart_manager call makes one from the
// environment.
void set_autostart_manager_for_testing(Application& app, std::shared_ptr<LoginItems> items) {
  Services& services = app.services();
  std::lock_guard lock(services.login_items_mutex);
  services.login_items = std::move(items);
}

std::expected<MarkerChange, AutostartError> save_autostart_marker(config::ConfigWatcher& config) {
  // The flag is read and set within one update, and the lambda's result tells whether this call
  // was the one that set it.
  auto changed = config.update([](config::KorvelConfig& c) {
    bool was = c.autostart_initialized;
    c.autostart_initialized = true;
    return !was;
  });
  if (!changed)
    return std::unexpected(
        AutostartError::of(Code::kMarkerNotSaved, {}, changed.error().message()));
  return *changed ? MarkerChange::kFirstSet : MarkerChange::kAlreadySet;
}

void log_autostart_failure(std::string_view operation, std::string_view error) {
  log::error(kAutostartTarget,
             "autostart operation failed; retry in Settings > System or check your operating "
             "system's login settings",
             {{"operation", operation}, {"error", error}});
}

// Says as much as is known: after a failed initialisation the status is `failed` but still carries
// the registration just read, while a failed read carries none. It does not touch the Autostart
// record; storing the result is left to the caller.
AutostartStatus read_autostart_status(Application& app, bool init_failed) {
  auto items = autostart_manager(app);
  if (!items) {
    log_autostart_failure("read", items.error().message());
    return AutostartStatus::failed(std::nullopt);
  }
  if (!*items) return AutostartStatus::unavailable();
  auto state = (*items)->state();
  if (!state) {
    log_autostart_failure("read", state.error().message());
    return AutostartStatus::failed(std::nullopt);
  }
  bool enabled = *state == LoginState::kEnabled;
  return init_failed ? AutostartStatus::failed(enabled) : AutostartStatus::ready(enabled);
}

void initialize_autostart(Application& app, std::shared_ptr<config::ConfigWatcher> config) {
  // Handles the null manager alone. An error falls through: the marker is still saved, and the
  // steps below meet the same failure and log it.
  if (auto items = autostart_manager(app); items && !*items) {
    log::debug(kAutostartTarget, "korvel runs from its build tree; launch at login is left alone");
    // A record that is already registered stays, here and at the end of the function.
    if (!app.services().autostart)
      app.services().autostart = std::make_shared<Autostart>(
          std::move(config), Autostart::Record{false, AutostartStatus::unavailable()});
    return;
  }
  bool init_failed = false;
  // The marker is saved before the entry is touched, and a failed save skips the enabling.
  // Otherwise the next start would count as the first again and could turn launch at login back on
  // after the user had switched it off.
  auto marker = save_autostart_marker(*config);
  if (!marker) {
    log_autostart_failure("initialize", marker.error().message());
    init_failed = true;
  } else if (*marker == MarkerChange::kFirstSet) {
    // The first start with this settings file turns launch at login on once; a failure is
    // not retried later (the marker stays set).
    auto first_start = [&]() -> std::expected<void, AutostartError> {
      auto items = KORVEL_TRY(autostart_manager(app));
      LoginState before = KORVEL_TRY(items->state());
      if (before == LoginState::kDisabled) KORVEL_TRY(items->enable());
      // Reads the entry back, since a write that succeeded does not by itself show that the entry
      // counts as on.
      LoginState after = KORVEL_TRY(items->state());
      if (after != LoginState::kEnabled)
        return std::unexpected(AutostartError::of(Code::kNotConfirmed));
      return {};
    }();
    if (!first_start) {
      log_autostart_failure("initialize", first_start.error().message());
      init_failed = true;
    }
  }
  // Runs after a failure too, so that the `failed` status can still carry the registration found
  // on disk.
  AutostartStatus status = read_autostart_status(app, init_failed);
  if (!app.services().autostart)
    app.services().autostart =
        std::make_shared<Autostart>(std::move(config), Autostart::Record{init_failed, status});
}

namespace {

// The job's body, on the blocking pool. The state's lock is held from the first read to the
// announcement, so the read, change and confirmation of two requests never interleave.
std::expected<AutostartStatus, AutostartError> autostart_job(Application& app,
                                                             AutostartRequest request) {
  // This copy of the pointer keeps the Autostart alive during the job. `locked` is declared later
  // and therefore destroyed earlier, so the lock is released while its record still exists.
  auto state = app.services().autostart;
  // Before start-up registered the state (and in tests without it) the job runs on a record
  // of its own, with nothing announced before.
  Autostart::Record unregistered;
  std::optional<base::Guarded<Autostart::Record>::Locked> locked;
  if (state) {
    auto lock = state->lock();
    if (!lock) {
      log::error(kAutostartTarget, "autostart state is poisoned; restart korvel",
                 {{"error", lock.error().message()}});
      return std::unexpected(AutostartError::of(Code::kUnavailable));
    }
    locked.emplace(std::move(*lock));
  }
  Autostart::Record& record = locked ? **locked : unregistered;
  std::shared_ptr<config::ConfigWatcher> config = state ? state->config() : app.services().config;
  // A failure at start-up keeps showing in later reads until a change succeeds. A failed change is
  // not remembered this way: with init_failed false, a failed enable returns `failed`, and the
  // next read gives `ready` again if the entry can be read.
  bool failed = record.init_failed;
  if (auto items = autostart_manager(app); items && !*items) {
    // Stored and returned without an event, for change requests as well.
    record.status = AutostartStatus::unavailable();
    return record.status;
  }
  if (request != AutostartRequest::kRead) {
    // Stops at the first step that fails. The marker is saved before the entry is changed, so
    // settings that cannot be saved leave the entry as it was.
    auto change = [&]() -> std::expected<LoginState, AutostartError> {
      auto items = KORVEL_TRY(autostart_manager(app));
      bool desired = request == AutostartRequest::kEnable;
      // A toggle starts from the entry on disk, not from the stored status. As the lock is held
      // throughout, two quick toggles run one after the other, off to on and back to off.
      if (request == AutostartRequest::kToggle)
        desired = KORVEL_TRY(items->state()) == LoginState::kDisabled;
      // An explicit choice counts as the first-start initialisation too.
      if (config) KORVEL_TRY(save_autostart_marker(*config));
      // An entry that is already as wanted is not written or removed again.
      bool now = KORVEL_TRY(items->state()) == LoginState::kEnabled;
      if (now != desired) {
        if (desired)
          KORVEL_TRY(items->enable());
        else
          KORVEL_TRY(items->disable());
      }
      // The change counts only once a fresh read agrees with it.
      bool confirmed = KORVEL_TRY(items->state()) == LoginState::kEnabled;
      if (confirmed != desired) return std::unexpected(AutostartError::of(Code::kNotConfirmed));
      return desired ? LoginState::kEnabled : LoginState::kDisabled;
    }();
    if (change) {
      record.init_failed = false;
      log::info(kAutostartTarget, "autostart registration confirmed",
                {{"registered", *change == LoginState::kEnabled}});
      failed = false;
    } else {
      log_autostart_failure("set", change.error().message());
      failed = true;
    }
  }
  // Read again whatever came of the change, so the status shows what is on disk now and not what
  // was asked for.
  AutostartStatus status = read_autostart_status(app, failed);
  // A change request is announced even when it failed or altered nothing; a read only when it
  // found something new.
  if (request != AutostartRequest::kRead || !(status == record.status)) {
    // The shell takes every event; a page that is not listening misses nothing it needs.
    app.emit("autostart-changed", autostart_status_json(status));
  }
  // Comes after the comparison above, which needs the previous status.
  record.status = status;
  return status;
}

}  // namespace

// Keeps the address of `app` across the suspension, so the application must outlive the job.
boost::asio::awaitable<std::expected<AutostartStatus, AutostartError>> run_autostart_job(
    Application& app, AutostartRequest request) {
  Application* a = &app;
  // Stays empty when run_blocking throws. An AutostartError from the job itself arrives as a value
  // inside it, so the two kinds of failure are kept apart.
  std::optional<std::expected<AutostartStatus, AutostartError>> result;
  std::string lost;
  try {
    // Named, not a temporary of the co_await: g++ 12 destroys such a temporary twice.
    auto job = [a, request] { return autostart_job(*a, request); };
    result = co_await base::run_blocking(app.runtime(), std::move(job));
  } catch (const boost::system::system_error& e) {
    // Cancellation has to go on to the caller as an exception and not be reported as a stopped
    // worker. This handler must stand before the std::exception one, which would catch it too.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    lost = e.what();
  } catch (const std::exception& e) {
    lost = e.what();
  }
  if (!result) {
    log::error(kAutostartTarget, "autostart worker stopped; retry in Settings > System",
               {{"error", lost}});
    co_return std::unexpected(AutostartError::of(Code::kWorkerStopped));
  }
  co_return std::move(*result);
}

boost::asio::awaitable<std::expected<AutostartStatus, AutostartError>> autostart_status(
    Application& app) {
  co_return co_await run_autostart_job(app, AutostartRequest::kRead);
}

}  // namespace korvel::app
