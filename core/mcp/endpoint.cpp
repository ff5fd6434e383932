#include "core/mcp/endpoint.hpp"

#include <shared_mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/base/runtime.hpp"
#include "core/json/messages.hpp"
#include "core/mcp/admission.hpp"
#include "core/mcp/dispatch.hpp"

namespace korvel::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "korvel_core::mcp";
constexpr std::string_view kProtocolTarget = "korvel_core::mcp::protocol";
// A request head, and a request that stalls, are bounded so that a slow or hostile peer
// cannot hold a connection open with nothing.
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr auto kRequestDeadline = std::chrono::seconds(30);
constexpr auto kDrainDeadline = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 2 * kMaxRequestBody;

using Response = http::response<http::string_body>;

Response answer(unsigned version, unsigned status, std::string body,
                std::string_view content_type = {}) {
  Response res{static_cast<http::status>(status), version};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response from_refusal(unsigned version, const Refusal& r) {
  auto res = answer(version, r.status, r.body, r.plain_text ? "text/plain; charset=utf-8" : "");
  if (r.allow) res.set(http::field::allow, *r.allow);
  return res;
}

std::optional<std::string_view> header(const http::request<http::string_body>& req,
                                       std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

struct McpEndpoint::State {
  base::Runtime* rt = nullptr;
  McpServer server;
  std::uint16_t port = 0;
  std::string address;
  tcp::acceptor acceptor;
  EndpointOptions options;
  struct Entry {
    std::shared_ptr<McpSession> session;
    base::Clock::time_point last_used;
  };
  mutable std::shared_mutex sessions_lock;
  std::map<std::string, Entry> sessions;

  State(base::Runtime& r, McpServer s, EndpointOptions o)
      : rt(&r), server(std::move(s)), acceptor(r.executor()), options(std::move(o)) {}
  ~State() {
    beast::error_code ignored;
    acceptor.close(ignored);
  }

  // Ends the sessions idle past the limit (none with a request in flight), then finds and
  // touches `id`.
  std::shared_ptr<McpSession> find(const std::string& id) {
    auto now = options.clock->now();
    std::unique_lock lock(sessions_lock);
    std::erase_if(sessions, [&](const auto& item) {
      const auto& entry = item.second;
      return now - entry.last_used > options.idle_limit && entry.session->requests_in_flight() == 0;
    });
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    it->second.last_used = now;
    return it->second.session;
  }
  void add(const std::string& id, std::shared_ptr<McpSession> session) {
    auto now = options.clock->now();
    std::unique_lock lock(sessions_lock);
    sessions[id] = Entry{std::move(session), now};
  }
};

namespace {

asio::awaitable<Response> handle_post(McpEndpoint::State& s,
                                      const http::request<http::string_body>& req) {
  auto version = req.version();
  auto parsed = json::parse_tree(req.body());
  if (!parsed) co_return answer(version, 415, "fail to deserialize request body " + parsed.error());
  if (!parsed->is_object())
    co_return answer(version, 415,
                     "fail to deserialize request body " +
                         json::invalid_type(json::describe(*parsed), "a JSON-RPC message"));
  const nlohmann::json& message = *parsed;
  bool is_initialize =
      message.contains("id") && message.contains("method") && message["method"] == "initialize";
  auto session_id = header(req, "Mcp-Session-Id");
  std::shared_ptr<McpSession> session;
  std::string id;
  if (is_initialize) {
    if (auto v = header(req, "MCP-Protocol-Version")) {
      auto params = message.value("params", nlohmann::json::object());
      std::string asked = params.is_object() && params.contains("protocolVersion") &&
                                  params["protocolVersion"].is_string()
                              ? params["protocolVersion"].get<std::string>()
                              : std::string();
      if (*v != asked) {
        log::warn(kProtocolTarget,
                  "rejecting initialize: MCP-Protocol-Version header does not match "
                  "params.protocolVersion");
        nlohmann::json error = {
            {"jsonrpc", "2.0"},
            {"id", message["id"]},
            {"error",
             {{"code", -32600},
              {"message", "Invalid Request: MCP-Protocol-Version header (" + std::string(*v) +
                              ") does not match initialize params.protocolVersion (" + asked +
                              ")"}}}};
        co_return answer(version, 200, json::dump_tree(error), "application/json");
      }
    }
    session = std::make_shared<McpSession>();
    id = base::random_hex(16);
    s.add(id, session);
  } else {
    if (!session_id)
      co_return answer(version, 400, "Bad Request: Session ID is required",
                       "text/plain; charset=utf-8");
    id = std::string(*session_id);
    session = s.find(id);
    if (!session) co_return answer(version, 404, "Not Found: Session not found");
  }
  json::Value value(message);
  auto response = co_await handle_message(s.server, *session, *s.rt, std::move(value));
  Response res = response
                     ? answer(version, 200, json::dump_tree(response->tree()), "application/json")
                     : answer(version, 202, {});
  if (is_initialize) res.set("Mcp-Session-Id", id);
  co_return res;
}

asio::awaitable<Response> handle(McpEndpoint::State& s,
                                 const http::request<http::string_body>& req) {
  auto version = req.version();
  std::string method(req.method_string());
  std::string_view target(req.target().data(), req.target().size());
  RequestHead head{method,
                   target,
                   header(req, "Host"),
                   header(req, "Origin"),
                   header(req, "Accept"),
                   header(req, "Content-Type"),
                   header(req, "MCP-Protocol-Version")};
  if (auto refused = admit(head, s.port)) co_return from_refusal(version, *refused);
  if (method == "GET") {
    // No standalone event stream is offered.
    co_return from_refusal(version, Refusal{405, "Method Not Allowed", false, "POST, DELETE"});
  }
  if (auto refused = check_transport_headers(head)) co_return from_refusal(version, *refused);
  if (method == "POST") co_return co_await handle_post(s, req);
  // DELETE ends a session.
  auto session_id = header(req, "Mcp-Session-Id");
  if (!session_id)
    co_return answer(version, 400, "Bad Request: Session ID is required",
                     "text/plain; charset=utf-8");
  std::string id(*session_id);
  if (!s.find(id)) co_return answer(version, 404, "Not Found: Session not found");
  {
    std::unique_lock lock(s.sessions_lock);
    s.sessions.erase(id);
  }
  co_return answer(version, 200, {});
}

asio::awaitable<void> serve_connection(std::shared_ptr<McpEndpoint::State> s, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kMaxRequestBody);
    stream.expires_after(kRequestDeadline);
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    stream.expires_never();
    if (ec == http::error::body_limit) {
      auto res = from_refusal(parser.get().version(), payload_too_large());
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      // Read on a little before closing: closing with unread bytes resets the connection,
      // and the peer, still sending, would lose the answer.
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(kDrainDeadline);
      std::size_t drained = 0;
      std::array<char, 64 * 1024> sink;
      while (drained < kDrainLimit) {
        auto [rec, got] = co_await stream.async_read_some(asio::buffer(sink),
                                                          asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        drained += got;
      }
      break;
    }
    if (ec) break;
    auto req = parser.release();
    auto res = co_await handle(*s, req);
    res.keep_alive(req.keep_alive());
    bool close = res.need_eof();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || close) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> run_mcp_server(std::weak_ptr<McpEndpoint::State> weak) {
  for (;;) {
    auto s = weak.lock();
    if (!s || !s->acceptor.is_open()) break;
    auto& acceptor = s->acceptor;
    s.reset();  // the handles alone keep the endpoint
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    s = weak.lock();
    if (!s || ec == asio::error::operation_aborted || !s->acceptor.is_open()) break;
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      log::error(kTarget, "MCP server ended with an error", {{"error", ec.message()}});
      break;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    base::spawn(
        *s->rt, "mcp connection",
        [s, shared]() -> asio::awaitable<void> {
          co_await serve_connection(s, std::move(*shared));
        },
        std::string(kTarget));
  }
}

}  // namespace

std::string McpBindError::message() const {
  return "cannot bind the MCP server to 127.0.0.1:" + std::to_string(port) + ": " + source +
         "; the port is configurable via \"mcp.port\" in config.json";
}

const std::string& McpEndpoint::address() const { return state_->address; }
std::uint16_t McpEndpoint::port() const { return state_->port; }
void McpEndpoint::stop() const {
  beast::error_code ignored;
  state_->acceptor.close(ignored);
  std::unique_lock lock(state_->sessions_lock);
  state_->sessions.clear();
}
std::size_t McpEndpoint::session_count() const {
  std::shared_lock lock(state_->sessions_lock);
  return state_->sessions.size();
}

asio::awaitable<std::expected<McpEndpoint, McpBindError>> start_endpoint(base::Runtime& rt,
                                                                         McpServer server,
                                                                         std::uint16_t port,
                                                                         EndpointOptions options) {
  auto state = std::make_shared<McpEndpoint::State>(rt, std::move(server), std::move(options));
  beast::error_code ec;
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), port);
  state->acceptor.open(loopback.protocol(), ec);
  if (!ec) state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(loopback, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = state->acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(McpBindError{port, ec.message()});
  state->port = bound.port();
  state->address = bound.address().to_string() + ":" + std::to_string(bound.port());
  std::weak_ptr<McpEndpoint::State> weak = state;
  base::spawn(
      rt, "mcp server", [weak]() -> asio::awaitable<void> { co_await run_mcp_server(weak); },
      std::string(kTarget));
  co_return McpEndpoint(std::move(state));
}

}  // namespace korvel::mcp
