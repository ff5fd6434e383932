// The managed Python runtime: the interpreter korvel installs for its Python plugins with
// `uv python install 3.14` into <data root>/tools, its status with change broadcasts, the
// single-flight provisioning attempt, and the wait a Python plugin's runner performs before
// every run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/broadcast.hpp"
#include "core/base/runtime.hpp"
#include "core/base/waiter.hpp"
#include "core/plugins/session/context.hpp"

namespace korvel::plugins {

enum class RuntimeFailureKind : unsigned char { kOffline, kUvMissing, kOther };
// "Offline", "UvMissing", "Other" (log rendering); "offline", "uvMissing", "other" (JSON).
std::string_view failure_kind_name(RuntimeFailureKind kind);
std::string_view failure_kind_json(RuntimeFailureKind kind);

struct RuntimeStatus {
  enum class State : unsigned char { kAbsent, kInstalling, kReady, kFailed };
  State state = State::kAbsent;
  std::optional<std::string> detail;                     // installing: the latest uv line
  std::string message;                                   // failed
  RuntimeFailureKind kind = RuntimeFailureKind::kOther;  // failed
  bool system_python = false;  // ready: no uv, plugins that need nothing run on python3

  static RuntimeStatus absent() { return {}; }
  static RuntimeStatus installing(std::optional<std::string> detail) {
    return {State::kInstalling, std::move(detail), {}, {}};
  }
  static RuntimeStatus ready() { return {State::kReady, {}, {}, {}}; }
  static RuntimeStatus ready_on_system_python() { return {State::kReady, {}, {}, {}, true}; }
  static RuntimeStatus failed(std::string message, RuntimeFailureKind kind) {
    return {State::kFailed, {}, std::move(message), kind};
  }
  bool is_ready() const { return state == State::kReady; }
  // {"state":"absent"} | {"state":"installing","detail":...} | {"state":"ready"} |
  // {"state":"ready","python":"system"} | {"state":"failed","message":...,"kind":...}
  std::string to_json() const;
  // A debug rendering for logs, e.g. Installing { detail: Some("...") }.
  std::string debug_string() const;
  friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};

// Offline when the message looks like a network problem, else Other.
RuntimeFailureKind classify_provision_failure(std::string_view message);

// Whether <install dir>/cpython-3.14*/bin/python3 (or python.exe) exists.
bool find_managed_python(const std::filesystem::path& install_dir);

// The interpreter Python plugins run on when no uv can be found: python3 from PATH.
struct SystemInterpreter {
  std::filesystem::path path;
  std::string version;  // as it reports itself, "3.11.2"
};
// The oldest system interpreter plugins may run on.
inline constexpr int kSystemPythonMajor = 3;
inline constexpr int kSystemPythonMinor = 11;

// Whether a ManagedPython may stand in the system interpreter for a missing uv.
enum class SystemFallback : unsigned char { kAllowed, kNever };

// A mutex for coroutines: waiting for it suspends the task, not the thread.
class AsyncMutex {
 public:
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<base::detail::Waiter>> waiting_;
};

// One per process, shared by the supervisor, every runner and the command handlers.
class ManagedPython : public std::enable_shared_from_this<ManagedPython> {
 public:
  static std::shared_ptr<ManagedPython> create(base::Runtime& rt, std::filesystem::path install_dir,
                                               std::optional<std::filesystem::path> uv_override,
                                               SystemFallback fallback = SystemFallback::kAllowed);

  RuntimeStatus status() const;
  base::BroadcastReceiver<RuntimeStatus> subscribe() const { return changes_.subscribe(); }
  const std::filesystem::path& install_dir() const { return install_dir_; }

  // One provisioning attempt (single-flight): ready at once when ready; a caller that
  // queued behind another attempt takes the status that attempt left.
  boost::asio::awaitable<RuntimeStatus> provision();

  // python3 from PATH when it is 3.11 or newer and the fallback is allowed. Asked (by
  // running it) the first time this is called; the answer holds for the process's life.
  // Callers ask only once they know that no uv can be found.
  boost::asio::awaitable<std::optional<SystemInterpreter>> system_interpreter();

  // The attempt's limit (600 s); shorter in tests.
  void set_attempt_limit(std::chrono::steady_clock::duration limit) { attempt_limit_ = limit; }
  std::uint64_t completed_attempts() const { return completed_.load(); }

 private:
  ManagedPython(base::Runtime& rt, std::filesystem::path dir,
                std::optional<std::filesystem::path> uv, SystemFallback fallback);
  void set_status(RuntimeStatus status);
  boost::asio::awaitable<RuntimeStatus> attempt();

  base::Runtime& rt_;
  std::filesystem::path install_dir_;
  std::optional<std::filesystem::path> uv_override_;
  SystemFallback fallback_;
  AsyncMutex probe_lock_;
  std::optional<std::optional<SystemInterpreter>> probed_;  // under probe_lock_
  base::BroadcastSender<RuntimeStatus> changes_{16};
  mutable std::mutex status_m_;
  RuntimeStatus status_;
  AsyncMutex install_lock_;
  std::atomic<std::uint64_t> completed_{0};
  std::chrono::steady_clock::duration attempt_limit_ = std::chrono::seconds(600);
};

boost::asio::awaitable<RuntimeStatus> provision_python_runtime(ManagedPython& python);

// The runner's wait before a Python plugin's run: true when the runtime is ready, false
// when a stop arrived while the plugin waited.
boost::asio::awaitable<bool> provision_python(PluginRunContext& context, ControlReceiver& control);

}  // namespace korvel::plugins
