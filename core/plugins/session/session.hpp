// The conversation with one plugin process: initialize, register, serve pings, plugin
// messages and the control queue, and shut down gracefully on stop. Also the command
// registry that the agent tools read, and the routing of plugin messages.
#pragma once

#include <cstdint>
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

  Registration register_session(const std::string& plugin_id,
                                std::vector<PluginCommandInfo> commands, RpcClient client);
  void unregister(const Registration& registration);
  std::optional<Entry> find(std::string_view plugin_id) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t generation_ = 0;
};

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
};

// The whole session; called once per process. Resumes on the caller's executor.
boost::asio::awaitable<RunResult> drive_session(SessionIo io);

// The initialize params the session sends (exposed for tests).
nlohmann::json initialize_params(const PluginRunContext& context, const SettingsSnapshot& settings);

}  // namespace korvel::plugins
