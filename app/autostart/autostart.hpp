// Launch at login: the state start-up records (`Autostart`), the login-item manager (on this
// platform the XDG autostart entry `<config home>/autostart/korvel.desktop`) and the jobs
// that read or change it on the blocking pool and tell the pages through
// "autostart-changed".
//
// Lives on any thread; the jobs run on the runtime's blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/autostart/error.hpp"
#include "core/base/guarded.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::app {

class Application;

// `unavailable`, `ready` {registered}, `failed` {registered, which may be unknown}.
struct AutostartStatus {
  enum class State : unsigned char { kUnavailable, kReady, kFailed };
  State state = State::kUnavailable;
  std::optional<bool> registered;  // kReady: always set; kFailed: when known

  static AutostartStatus unavailable() { return {}; }
  static AutostartStatus ready(bool registered) { return {State::kReady, registered}; }
  static AutostartStatus failed(std::optional<bool> registered) {
    return {State::kFailed, registered};
  }
  friend bool operator==(const AutostartStatus&, const AutostartStatus&) = default;
};

// {"state":"ready","registered":true}; `registered` is null when unknown and left out for
// `unavailable`.
std::string autostart_status_json(const AutostartStatus& status);
// The same form back; an error text when the payload is not such an object.
[[nodiscard]] std::expected<AutostartStatus, AutostartError> parse_autostart_status(
    const nlohmann::json& payload);

// The launch-at-login managed state.
class Autostart {
 public:
  struct Record {
    bool init_failed = false;  // this start's initialisation failed
    AutostartStatus status;
  };
  Autostart(std::shared_ptr<config::ConfigWatcher> config, Record record)
      : config_(std::move(config)), record_(std::move(record)) {}

  const std::shared_ptr<config::ConfigWatcher>& config() const { return config_; }
  // Fails with "autostart state is poisoned; restart korvel".
  [[nodiscard]] std::expected<base::Guarded<Record>::Locked, AutostartError> lock();

 private:
  std::shared_ptr<config::ConfigWatcher> config_;
  base::Guarded<Record> record_;
};

// Whether the application starts at login.
enum class LoginState : unsigned char { kDisabled, kEnabled };

// The operating system's login-item facility.
class LoginItems {
 public:
  virtual ~LoginItems() = default;
  [[nodiscard]] virtual std::expected<LoginState, AutostartError> state() = 0;
  [[nodiscard]] virtual std::expected<void, AutostartError> enable() = 0;
  [[nodiscard]] virtual std::expected<void, AutostartError> disable() = 0;
};

// The Exec value of a desktop entry that runs `executable` with no arguments: the path as one
// double-quoted argument (", `, $ and \ escaped, % doubled), then written with the entry
// format's string escapes (\\, \n, \t, \r). A path with another control character cannot be
// written and fails with a text naming it.
std::expected<std::string, AutostartError> desktop_exec_value(
    const std::filesystem::path& executable);

// The XDG autostart entry under `config_home` (XDG_CONFIG_HOME, else ~/.config) that
// starts `executable`.
std::shared_ptr<LoginItems> make_xdg_login_items(std::filesystem::path config_home,
                                                 std::filesystem::path executable);

// The login-item manager of the application, made on first use from the environment;
// fails with "could not initialize desktop login registration" when the executable or the
// configuration folder cannot be found. None (a null manager) for a korvel that runs from a
// build tree (runtime_paths::in_build_tree): a development build leaves the login settings
// alone, and its status is `unavailable`, which the General page explains.
[[nodiscard]] std::expected<std::shared_ptr<LoginItems>, AutostartError> autostart_manager(
    Application& app);
// Replaces the manager (tests); must come before the first autostart_manager call.
void set_autostart_manager_for_testing(Application& app, std::shared_ptr<LoginItems> items);

// Sets `autostartInitialized`; kFirstSet when it was not set before. Fails with "could not
// save the autostart initialization marker: <cause>".
enum class MarkerChange : unsigned char { kAlreadySet, kFirstSet };
[[nodiscard]] std::expected<MarkerChange, AutostartError> save_autostart_marker(
    config::ConfigWatcher& config);

// ERROR `korvel::platform::autostart` "autostart operation failed; retry in Settings >
// System or check your operating system's login settings" {operation, error}.
void log_autostart_failure(std::string_view operation, std::string_view error);

// `ready` with the registration as read, or `failed` when `init_failed` or the read fails
// (logged as operation "read"); `unavailable` without a manager.
AutostartStatus read_autostart_status(Application& app, bool init_failed);

// Start-up's launch-at-login step: marks the settings, enables launch at login on the first
// start with this settings file, reads the state back and registers `Autostart`. Without a
// manager it only registers `Autostart` as `unavailable`: nothing is marked, so the first
// start of an installed korvel with the same settings still turns launch at login on.
void initialize_autostart(Application& app, std::shared_ptr<config::ConfigWatcher> config);

enum class AutostartRequest : unsigned char { kRead, kEnable, kDisable, kToggle };

// Runs the autostart job on the blocking pool and returns the resulting status. A change
// request emits "autostart-changed" with the new status; a read emits it only when the
// status differs from the stored one. Without a manager nothing changes: `unavailable`. Fails with
// "autostart worker stopped; retry in Settings > System" when the job could not run.
boost::asio::awaitable<std::expected<AutostartStatus, AutostartError>> run_autostart_job(
    Application& app, AutostartRequest request);
// The job in read mode.
boost::asio::awaitable<std::expected<AutostartStatus, AutostartError>> autostart_status(
    Application& app);

}  // namespace korvel::app
