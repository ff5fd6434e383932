// The dispatch of the MCP methods over one decoded JSON-RPC message: initialize with the
// server information and version negotiation, the tool and prompt methods through the
// routers, the fixed answers and refusals, and cancellation of a request in flight. The
// transport (HTTP, sessions on the wire) sits above; it hands every message of an MCP
// session to handle_message with that session's McpSession.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/runtime.hpp"
#include "core/json/value.hpp"

namespace korvel::mcp {

struct McpServer;

inline constexpr std::array<std::string_view, 5> kProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";
inline constexpr std::int32_t kUnsupportedProtocolVersion = -32022;

// A JSON-RPC error object; `data` only where the method table gives one.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};
using RpcAnswer = std::expected<json::Value, RpcError>;
// Takes the response object of one started message, or nullopt when there is none.
using MessageDelivery = std::function<void(std::optional<json::Value>)>;

// The per-session state of the dispatch: what the client sent at initialize and the
// requests in flight. Lives as long as its MCP session; any thread.
class McpSession {
 public:
  std::optional<std::string> negotiated_version() const;
  std::optional<json::Value> client_params() const;
  void initialized(std::string version, json::Value params);

  // Cancels the request in flight under this JSON-RPC id (its id as compact JSON text);
  // its answer is dropped. Unknown ids are ignored.
  void cancel(const std::string& id);
  // The session is over: every request in flight is cancelled (its tool call stops
  // waiting and gives back what it holds) and every later one is dropped unrun.
  void end();
  std::size_t requests_in_flight() const;

  struct InFlight;
  struct Pending;

 private:
  friend base::TaskHandle start_message(const McpServer&, McpSession&, base::Runtime&, json::Value,
                                        MessageDelivery,
                                        std::optional<boost::asio::any_io_executor>);
  mutable std::mutex m_;
  std::optional<std::string> version_;
  std::optional<json::Value> client_params_;
  bool ended_ = false;
  std::map<std::string, std::shared_ptr<InFlight>> in_flight_;
};

// The server information: protocol version "2025-11-25", capabilities {prompts, tools},
// serverInfo {name "korvel", version}, and the instructions for agents.
json::Value get_info();

// Answers one request. Requests of a session may run concurrently.
boost::asio::awaitable<RpcAnswer> handle_request(const McpServer& server, McpSession& session,
                                                 base::Runtime& rt, std::string method,
                                                 json::Value params);

// Starts one JSON-RPC message without waiting for its answer. A request is entered in
// `session` before this returns, so a notifications/cancelled or end() that comes later
// reaches it, and runs as the returned task; as the task ends, `deliver` gets its response
// object, or nullopt when it was cancelled. A notification is handled at once and `deliver`
// called with nullopt before this returns (no task). `deliver` is called exactly once and
// may hold whatever keeps `server` and `session` alive. The task runs on `ex` when one is
// given (the caller's own strand saves a wake-up of another thread twice per request), else
// on a strand of its own.
base::TaskHandle start_message(const McpServer& server, McpSession& session, base::Runtime& rt,
                               json::Value message, MessageDelivery deliver,
                               std::optional<boost::asio::any_io_executor> ex = std::nullopt);

// One JSON-RPC message, awaited: a request is answered with its response object {jsonrpc, id,
// result | error}; a notification (no id) gets none, and notifications/cancelled cancels
// the named request in flight, whose response is then dropped (nullopt). `server` and
// `session` must outlive the call.
boost::asio::awaitable<std::optional<json::Value>> handle_message(const McpServer& server,
                                                                  McpSession& session,
                                                                  base::Runtime& rt,
                                                                  json::Value message);

}  // namespace korvel::mcp
