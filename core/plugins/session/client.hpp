// Host-to-plugin traffic: requests with ids and deadlines, notifications, and the cloneable
// session handle that code outside the runtime keeps to reach a running plugin.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/plugins/session/transport.hpp"
#include "core/plugins/session/wait.hpp"

namespace korvel::plugins {

inline constexpr std::size_t kMaxInFlight = 32;

// The sending side of one plugin process. Copies share everything. Any thread.
struct RpcClient {
  mutable OutboundSender outbound;  // sending is thread-safe; copies share the queue
  std::shared_ptr<PendingRequests> pending;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id;
};

// A fresh client for one process, with its outbound queue's receiving end for the writer.
std::pair<RpcClient, OutboundReceiver> make_rpc_client();

// A stop token (cancelled when the session ends) and the process's client.
struct PluginSessionHandle {
  StopToken stop;
  RpcClient client;
};

// One plugin session as the desktop services keep it.
struct PluginSessionContext {
  std::string plugin_id;
  std::filesystem::path plugin_dir;
  std::filesystem::path data_dir;
  std::vector<std::string> tile_ids;
  PluginSessionHandle handle;
  std::uint64_t generation = 0;
};

// Sends a request and waits for its outcome; the deadline covers the wait for queue room
// and for the response. A connection whose output has already ended fails at once, and so
// does every request still waiting when it ends. Resumes on the caller's executor;
// cancellation throws. However it ends, cancellation included, the request's place among
// the plugin's in-flight requests is free again when it returns.
boost::asio::awaitable<std::expected<nlohmann::json, RpcError>> send_request(
    const RpcClient& client, std::string_view method, const nlohmann::json& params,
    std::chrono::seconds timeout);
// The same, with the result as read from the plugin's line (objects keep repeated keys), for
// typed readers that refuse them.
boost::asio::awaitable<std::expected<::korvel::json::Node, RpcError>> send_request_read(
    const RpcClient& client, std::string_view method, const nlohmann::json& params,
    std::chrono::seconds timeout);

// As send_request, but stops waiting for the answer when `stop` is cancelled first (the
// session ended): nullopt then, and the outcome is open. When both are ready at once either
// may decide.
boost::asio::awaitable<std::optional<std::expected<nlohmann::json, RpcError>>>
send_request_until_stopped(const RpcClient& client, std::string_view method,
                           const nlohmann::json& params, std::chrono::seconds timeout,
                           StopToken stop);

// As send_request_read, but stops waiting for the answer when `stop` is cancelled first:
// nullopt then. An answer that has come in wins over the stop, so that a plugin that
// answers and exits at once has answered.
boost::asio::awaitable<std::optional<std::expected<::korvel::json::Node, RpcError>>>
send_request_read_until_stopped(const RpcClient& client, std::string_view method,
                                const nlohmann::json& params, std::chrono::seconds timeout,
                                StopToken stop);

// Queues a notification, waiting for room; false when the connection is closed.
boost::asio::awaitable<bool> send_notification(const RpcClient& client, std::string_view method,
                                               const nlohmann::json& params);

// For code outside the runtime: false at once when the session has ended.
boost::asio::awaitable<bool> notify_plugin(const PluginSessionContext& context,
                                           std::string_view method, const nlohmann::json& params);

// The compact line {"jsonrpc":"2.0","method":...,"params":...}.
std::string notification_line(std::string_view method, const nlohmann::json& params);
// Response lines for a plugin's request (members in key order).
std::string result_line(const nlohmann::json& id, const nlohmann::json& result);
std::string error_line(const nlohmann::json& id, int code, std::string_view message);

}  // namespace korvel::plugins
