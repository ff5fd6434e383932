/*
 * Builds the JSON-RPC lines that go to a plugin process and awaits the answers. A request
 * registers a one-shot reply slot under a fresh id in the shared pending table, queues its line
 * for the writer, then waits on the slot, if asked racing a stop token. The request functions
 * offered to callers all end in that one coroutine and differ in the form of the result and in
 * what wins the race. Notifications carry no id and are done once queued. Arguments taken by
 * reference must outlive the await, since these coroutines start running only when awaited.
 */
#include "core/plugins/session/client.hpp"

#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/json/value.hpp"

namespace korvel::plugins {
namespace {

std::string dump(const nlohmann::json& v) { return json::dump_tree(v); }

}  // namespace

std::pair<RpcClient, OutboundReceiver> make_rpc_client() {
  auto q = base::make_queue<std::string>(kOutboundCapacity);
  // The counter starts at 0 and request() adds 1 to the old value that fetch_add returns, so the
  // first id on the wire is 1. Copies of the client share the counter and the table, which keeps
  // ids distinct across threads.
  RpcClient client{std::move(q.first), std::make_shared<PendingRequests>(),
                   std::make_shared<std::atomic<std::uint64_t>>(0)};
  return {std::move(client), std::move(q.second)};
}

// The method is plain text and needs quoting and escaping; params is already JSON and goes in as
// dumped. Method "ping" with an empty object gives {"jsonrpc":"2.0","method":"ping","params":{}}.
std::string notification_line(std::string_view method, const nlohmann::json& params) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"method\":";
  base::append_json_string(line, method);
  line += ",\"params\":";
  line += dump(params);
  line += '}';
  return line;
}

// The id is a JSON value and goes back with its own type: a string id keeps its quotes, the number
// 7 stays bare.
std::string result_line(const nlohmann::json& id, const nlohmann::json& result) {
  return "{\"id\":" + dump(id) + ",\"jsonrpc\":\"2.0\",\"result\":" + dump(result) + "}";
}

std::string error_line(const nlohmann::json& id, int code, std::string_view message) {
  std::string line = "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
  base::append_json_string(line, message);
  line += "},\"id\":" + dump(id) + ",\"jsonrpc\":\"2.0\"}";
  return line;
}

boost::asio::awaitable<std::expected<nlohmann::json, RpcError>> send_request(
    const RpcClient& client, std::string_view method, const nlohmann::json& params,
    std::chrono::seconds timeout) {
  auto read = co_await send_request_read(client, method, params, timeout);
  if (!read) co_return std::unexpected(std::move(read).error());
  co_return json::to_tree(*read);
}

namespace {

// Takes the request's entry out of the pending table however the request ends: answered,
// failed, timed out, or abandoned by a cancelled caller. Without it an abandoned request
// would hold one of the plugin's 32 in-flight places until the plugin answered, maybe never.
struct PendingEntry {
  PendingRequests& table;
  std::uint64_t id;
  ~PendingEntry() { table.remove(id); }
};

using ReadResult = std::expected<json::Node, RpcError>;

// How a request with a stop token picks when its answer and the stop are ready at once.
enum class Both : unsigned char { kEither, kAnswer };

// The request with an optional stop token; nullopt when the token was cancelled before the
// answer came.
boost::asio::awaitable<std::optional<ReadResult>> request(
    const RpcClient& client, std::string_view method, const nlohmann::json& params,
    std::chrono::seconds timeout, const StopToken* stop, Both both = Both::kEither) {
  const std::uint64_t id = client.next_id->fetch_add(1) + 1;
  auto slot = base::make_oneshot<ReplyOutcome>();
  // The slot is registered before the line is queued, so that even an immediate answer finds its
  // entry. The refused cases return before PendingEntry exists and therefore remove nothing.
  switch (client.pending->insert(id, std::move(slot.first), kMaxInFlight)) {
    case PendingRequests::Insert::kInserted: break;
    case PendingRequests::Insert::kFull:
      co_return ReadResult(
          std::unexpected(RpcError{RpcError::Kind::kTooManyInFlight, {}, {}, kMaxInFlight}));
    case PendingRequests::Insert::kClosed:
      co_return ReadResult(std::unexpected(RpcError{RpcError::Kind::kClosed}));
  }
  PendingEntry entry{*client.pending, id};

  std::string line = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
  base::append_json_string(line, method);
  line += ",\"params\":";
  line += dump(params);
  line += '}';

  // Fixed before the line is queued, so both waits draw on one budget: with a 10 s timeout and 4 s
  // spent waiting for queue room, 6 s are left for the answer.
  const auto deadline = Clock::now() + timeout;
  // The error carries the whole timeout the caller asked for, not the part that was left.
  auto fail = [&](RpcError::Kind kind) {
    return ReadResult(std::unexpected(RpcError{kind, {}, timeout, 0}));
  };
  // Serves both the outbound queue and the reply slot: anything but a timeout is reported as a
  // closed connection.
  auto from_channel = [&](base::ChannelError e) {
    return fail(e == base::ChannelError::kTimedOut ? RpcError::Kind::kTimeout
                                                   : RpcError::Kind::kClosed);
  };
  const auto room_wait = deadline - Clock::now();
  // The stop token plays no part in this wait; only room, the deadline or a closed queue ends it.
  auto sent = co_await client.outbound.send_for(std::move(line), room_wait);
  if (!sent) co_return from_channel(sent.error());

  auto& reply = slot.second;
  // Two layers of failure are unpacked here. The outer one means the slot itself timed out or
  // closed; the inner one is an error delivered as the reply, passed on unchanged.
  auto from_reply = [&](std::expected<ReplyOutcome, base::ChannelError> r) -> ReadResult {
    if (!r) return from_channel(r.error());
    if (!*r) return ReadResult(std::unexpected(std::move(r->error())));
    return ReadResult(std::move(**r));
  };
  if (!stop) {
    // Queueing may have used up the whole budget, so a negative remainder is raised to zero.
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto got = co_await reply.wait_for(left);
    co_return from_reply(std::move(got));
  }
  StopToken token = *stop;
  for (;;) {
    auto woke = co_await wait_any(*base::real_clock(), deadline, reply, token);
    // Look at the ready sources in a random order, so that neither always wins, unless the
    // answer is to win.
    unsigned first = both == Both::kAnswer ? 0 : base::random_below(2);
    // Each source is looked at once per wake-up. With first = 0 the answer is tried before the
    // stop, with first = 1 the stop before the answer. Under kAnswer first stays 0, so a stop
    // counts only when no answer can be taken.
    for (unsigned k = 0; k < 2; ++k) {
      if ((first + k) % 2 == 0) {
        if (auto r = reply.try_take()) co_return from_reply(std::move(*r));
      } else if (token.cancelled()) {
        co_return std::nullopt;
      }
    }
    // Tested after both sources, so an answer that is ready right at the deadline still counts. A
    // wake-up with neither ready and time left goes round again.
    if (woke == WaitResult::kTimedOut || Clock::now() >= deadline)
      co_return fail(RpcError::Kind::kTimeout);
  }
}

}  // namespace

boost::asio::awaitable<std::expected<json::Node, RpcError>> send_request_read(
    const RpcClient& client, std::string_view method, const nlohmann::json& params,
    std::chrono::seconds timeout) {
  // Without a stop token request() never returns nullopt, so the optional holds a value here.
  auto read = co_await request(client, method, params, timeout, nullptr);
  co_return std::move(*read);
}

boost::asio::awaitable<std::optional<std::expected<nlohmann::json, RpcError>>>
send_request_until_stopped(const RpcClient& client, std::string_view method,
                           const nlohmann::json& params, std::chrono::seconds timeout,
                           StopToken stop) {
  using Result = std::expected<nlohmann::json, RpcError>;
  // The token was taken by value and lives in this coroutine's frame, which keeps the pointer
  // valid for the whole await.
  auto read = co_await request(client, method, params, timeout, &stop);
  if (!read) co_return std::nullopt;
  if (!*read) co_return Result(std::unexpected(std::move(read->error())));
  co_return Result(json::to_tree(**read));
}

boost::asio::awaitable<std::optional<std::expected<json::Node, RpcError>>>
send_request_read_until_stopped(const RpcClient& client, std::string_view method,
                                const nlohmann::json& params, std::chrono::seconds timeout,
                                StopToken stop) {
  auto read = co_await request(client, method, params, timeout, &stop, Both::kAnswer);
  co_return read;
}

boost::asio::awaitable<bool> send_notification(const RpcClient& client, std::string_view method,
                                               const nlohmann::json& params) {
  auto line = notification_line(method, params);
  // Unlike a request this has no deadline: a full queue suspends the caller until there is room or
  // the queue closes. Success means queued, not read by the plugin.
  auto sent = co_await client.outbound.send(std::move(line));
  if (!sent) {
    log::debug("korvel_core::plugins::rpc", "notification dropped; plugin connection closed",
               {{"method", method}});
    co_return false;
  }
  co_return true;
}

boost::asio::awaitable<bool> notify_plugin(const PluginSessionContext& context,
                                           std::string_view method, const nlohmann::json& params) {
  // Checked once, before queueing. A session that ends later is noticed only through a failed
  // send.
  if (context.handle.stop.cancelled()) co_return false;
  bool queued = co_await send_notification(context.handle.client, method, params);
  if (!queued) {
    log::debug("korvel_core::plugins::host", "plugin stopped before service event delivery",
               {{"plugin", context.plugin_id}, {"method", method}});
  }
  co_return queued;
}

}  // namespace korvel::plugins
