// The conversation with one plugin process: initialize, register, serve pings, plugin
// messages and the control queue, and shut down gracefully on stop. Also the command
// registry that the agent tools read, and the routing of plugin messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/process.hpp"
#include "core/plugins/session/client.hpp"
#include "core/plugins/session/commands.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::plugins {

// plugin id -> the running session's commands, client, stop token and generation. Any thread.
class PluginCommandRegistry {
 public:
  struct Entry {
    std::vector<PluginCommandInfo> commands;
    RpcClient client;
    StopToken stop;
    std::uint64_t generation = 0;
  };
  struct Registration {
    std::string plugin_id;
    StopToken stop;
    std::uint64_t generation = 0;
  };

  // What a call of one command needs from a registration: its client and stop token, and
  // whether the command is one it declared; the declarations themselves are not copied.
  struct Target {
    RpcClient client;
    StopToken stop;
    bool declared = false;
  };

  Registration register_session(const std::string& plugin_id,
                                std::vector<PluginCommandInfo> commands, RpcClient client);
  void unregister(const Registration& registration);
  std::optional<Entry> find(std::string_view plugin_id) const;
  // The target of `command` of `plugin_id`; nullopt without a registration.
  std::optional<Target> find_target(std::string_view plugin_id, std::string_view command) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t generation_ = 0;
};

inline constexpr std::string_view kCommandCallMethod = "command.call";
inline constexpr std::chrono::seconds kCommandDeadline{10};
inline constexpr std::size_t kMaxCommandArguments = 524'288;  // bytes of compact JSON text

// Why a call of a plugin's declared command failed; message() is the sentence for the agent.
struct CommandCallError {
  enum class Kind : unsigned char {
    kNotRunning,      // no registration for the id
    kUnknownCommand,  // no declared command of that exact name
    kBadArguments,    // not an object, or longer than 512 KiB as compact text
    kRequest,         // the request failed: `request` says how
    kStopped,         // the plugin's session ended while the call waited
  };
  Kind kind = Kind::kNotRunning;
  std::string plugin;
  RpcError request{RpcError::Kind::kClosed};
  std::string message() const;
};

// Calls the declared command `command` of the running plugin `plugin_id` with `arguments`:
// sends "command.call" {command, arguments} and yields the plugin's result unchanged. The
// name must match a declared one byte for byte; the arguments must be an object of at most
// 524,288 bytes as compact JSON text (not checked against the command's schema). Waits for
// the answer at most `deadline`, and no longer than the plugin's session lasts. The
// registry's lock is held only to copy the registration. Resumes on the caller's
// executor; cancellation throws and frees the request's in-flight place at once.
boost::asio::awaitable<std::expected<nlohmann::json, CommandCallError>> call_command(
    const PluginCommandRegistry& registry, std::string plugin_id, std::string command,
    nlohmann::json arguments, std::chrono::seconds deadline = kCommandDeadline);

// The plugin's settings block, or {} when it has none.
nlohmann::json plugin_settings(const SettingsSnapshot& settings, std::string_view plugin_id);

// Prefixes the remembered exception line to reasons about a closed output, a failed
// initialize or a failed uv run.
std::string decorate_failure_reason(const PluginLog& log, std::string reason);

// How a run (or a session) ended: stopped, or failed with a reason.
struct RunResult {
  std::optional<std::string> failure;
  bool stopped() const { return !failure; }
  static RunResult stop() { return {}; }
  static RunResult fail(std::string reason) { return {std::move(reason)}; }
};

// What run_session lends to the session.
struct SessionIo {
  PluginRunContext& context;
  SessionTasks& tasks;
  RpcClient client;
  IncomingReceiver& incoming;
  ControlReceiver& control;
  base::Process& child;
  PluginLog& log;
  // Cancelled once the child process has exited, whatever still holds its pipes.
  StopToken exited;
};

// The whole session; called once per process. Resumes on the caller's executor.
boost::asio::awaitable<RunResult> drive_session(SessionIo io);

// The initialize params the session sends (exposed for tests).
nlohmann::json initialize_params(const PluginRunContext& context, const SettingsSnapshot& settings);

}  // namespace korvel::plugins
