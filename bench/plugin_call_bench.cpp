// Round trips of a plugin's declared command: `plugin_call` as an agent makes it, over the
// MCP endpoint on loopback, against the same command called in this process through
// send_request on the plugin's own connection. The plugin is the tests' fake plugin, whose
// `echo` command answers its arguments. Goal: over MCP at least half the in-process rate.
//
// The agent's client keeps its connection open between calls; a client that opens one per
// call is measured too. Two floors without MCP: a loopback HTTP server that answers a ping's
// bytes, and one that relays each request to the plugin.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "bench/fake_plugin.hpp"
#include "bench/temp_root.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/dispatch.hpp"
#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/client.hpp"
#include "core/plugins/session/session.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"

namespace {

using namespace korvel;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace asio = boost::asio;

const Json kArguments = {{"n", 1}, {"text", "a short argument"}};

// A supervisor running the fake plugin with its commands, and the MCP endpoint over it.
struct World {
  base::Runtime rt;
  bench::TempRoot root;
  std::optional<mcp::McpServer> server;
  std::optional<mcp::McpEndpoint> endpoint;
  std::string error;

  World() {
    if (bench::fake_plugin().empty()) {
      error = "built without the fake plugin";
      return;
    }
    fs::create_directories(root.path / "plugins/cmds");
    const std::string manifest = Json{{"id", "cmds"},
                                      {"name", "Commands"},
                                      {"version", "1.0"},
                                      {"protocolVersion", 1},
                                      {"runtime", "exec"},
                                      {"command", {bench::fake_plugin(), "commands"}},
                                      {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
                                     .dump();
    std::FILE* f = std::fopen((root.path / "plugins/cmds/korvel.json").c_str(), "wb");
    std::fwrite(manifest.data(), 1, manifest.size(), f);
    std::fclose(f);
    providers::ProviderHub hub(rt);
    auto started = testing::block_on(rt, [&] {
      return plugins::start_plugin_supervisor(rt, root.path, plugins::SupervisorOptions{}, hub);
    });
    if (!started) {
      error = "the supervisor did not start";
      return;
    }
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    server = mcp::McpServer{root.path,
                            started->settings,
                            hub,
                            started->supervisor,
                            started->tasks,
                            nullptr,
                            std::move(capture),
                            nullptr,
                            std::make_shared<const mcp::ToolRouter>(mcp::catalogue_tools()),
                            std::make_shared<const mcp::PromptRouter>(mcp::catalogue_prompts())};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!server->supervisor.commands()->find("cmds")) {
      if (std::chrono::steady_clock::now() > deadline) {
        error = "the plugin did not register its commands";
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
    auto bound = testing::block_on(rt, [&] { return mcp::start_endpoint(rt, *server, 0); });
    if (!bound) {
      error = "the endpoint did not start";
      return;
    }
    endpoint.emplace(*bound);
  }
};

World& world() {
  static World* w = [] {
    auto* made = new World;  // lives to the process's end: the runtime outlasts every call
    bench::remove_at_exit(made->root.path);
    return made;
  }();
  return *w;
}

// An HTTP/1.1 connection to the endpoint; each exchange reads one whole answer, whose body
// is either sized or chunked (the event stream of a tool call).
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  // The answer's head and body (chunk framing removed).
  std::pair<std::string, std::string> post(const std::string& session, const std::string& body,
                                           bool close) {
    std::string request =
        "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, "
        "text/event-stream\r\nContent-Type: application/json\r\n";
    if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\n";
    if (close) request += "Connection: close\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::write(socket_, asio::buffer(request));
    const std::size_t head_end =
        asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n");
    std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end);
    std::string out;
    if (auto at = head.find("Content-Length: "); at != std::string::npos) {
      const std::size_t size = std::stoul(head.substr(at + 16));
      fill(size);
      out = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else {
      for (;;) {  // chunks: "<hex size>\r\n<bytes>\r\n", ended by a chunk of size 0
        const std::size_t line = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n");
        const std::size_t size = std::stoul(buffer_.substr(0, line), nullptr, 16);
        buffer_.erase(0, line);
        fill(size + 2);
        out += buffer_.substr(0, size);
        buffer_.erase(0, size + 2);
        if (size == 0) break;
      }
    }
    return {std::move(head), std::move(out)};
  }

 private:
  void fill(std::size_t size) {
    if (buffer_.size() < size)
      asio::read(socket_, asio::dynamic_buffer(buffer_),
                 asio::transfer_exactly(size - buffer_.size()));
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

std::string open_session(std::uint16_t port) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
  Connection c(port);
  auto [head, body] = c.post("", init, true);
  const std::string key = "Mcp-Session-Id: ";
  auto at = head.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

const std::string kCall =
    Json{{"jsonrpc", "2.0"},
         {"id", 2},
         {"method", "tools/call"},
         {"params",
          {{"name", "plugin_call"},
           {"arguments", {{"id", "cmds"}, {"command", "echo"}, {"arguments", kArguments}}}}}}
        .dump();

const std::string kPing = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";

// A tool that asks no plugin: the registry's record of the plugin's commands.
const std::string kCommands =
    Json{{"jsonrpc", "2.0"},
         {"id", 4},
         {"method", "tools/call"},
         {"params", {{"name", "plugin_commands"}, {"arguments", {{"id", "cmds"}}}}}}
        .dump();

// The two tools of bench/mcp_endpoint.sh, whose SDK client costs far more than the call: what
// korvel itself spends on each, seen from a client that costs next to nothing.
std::string tool_call(const std::string& name) {
  return Json{{"jsonrpc", "2.0"},
              {"id", 5},
              {"method", "tools/call"},
              {"params", {{"name", name}, {"arguments", Json::object()}}}}
      .dump();
}
const std::string kSettingsGet = tool_call("settings_get");
const std::string kBarGetState = tool_call("bar_get_state");

enum class Reuse { kKeepAlive, kNewConnection };

void over_mcp(benchmark::State& state, Reuse reuse, const std::string& request = kCall,
              std::string_view expect = "a short argument") {
  auto& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::string session = open_session(w.endpoint->port());
  std::optional<Connection> kept;
  for (auto _ : state) {
    const bool fresh = reuse == Reuse::kNewConnection;
    if (fresh || !kept) kept.emplace(w.endpoint->port());
    auto [head, body] = kept->post(session, request, fresh);
    if (body.find(expect) == std::string::npos) {
      state.SkipWithError(body.substr(0, 300).c_str());
      break;
    }
    if (fresh) kept.reset();
  }
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PluginCallOverMcp(benchmark::State& state) { over_mcp(state, Reuse::kKeepAlive); }
BENCHMARK(BM_PluginCallOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PluginCallOverMcpNewConnections(benchmark::State& state) {
  over_mcp(state, Reuse::kNewConnection);
}
BENCHMARK(BM_PluginCallOverMcpNewConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The transport alone: `ping` on the same session, which no plugin answers.
void BM_PingOverMcp(benchmark::State& state) {
  over_mcp(state, Reuse::kKeepAlive, kPing, R"("result":{})");
}
BENCHMARK(BM_PingOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The tool call's own path without the plugin's round trip: `plugin_commands` answers from
// the supervisor's registry of declared commands.
void BM_PluginCommandsOverMcp(benchmark::State& state) {
  over_mcp(state, Reuse::kKeepAlive, kCommands, R"("name":"echo")");
}
BENCHMARK(BM_PluginCommandsOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SettingsGetOverMcp(benchmark::State& state) {
  over_mcp(state, Reuse::kKeepAlive, kSettingsGet, R"(\"layout\")");
}
BENCHMARK(BM_SettingsGetOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BarGetStateOverMcp(benchmark::State& state) {
  over_mcp(state, Reuse::kKeepAlive, kBarGetState, R"(\"plugins\")");
}
BENCHMARK(BM_BarGetStateOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A loopback HTTP server on the benchmark's runtime for the floors: each connection a task of
// its own that reads each request with Beast's parser and writes `answer()`'s bytes in one
// write. `answer` gives the bytes either at once (a string that outlives the write) or as an
// awaitable.
template <typename Answer>
std::uint16_t serve_loopback(const char* name, Answer answer) {
  namespace beast = boost::beast;
  using tcp = asio::ip::tcp;
  auto& w = world();
  auto acceptor = std::make_shared<tcp::acceptor>(
      w.rt.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto* rt = &w.rt;
  base::spawn(w.rt, name, [acceptor, rt, answer]() -> asio::awaitable<void> {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      base::spawn(*rt, "floor connection", [shared, answer]() -> asio::awaitable<void> {
        beast::tcp_stream stream(std::move(*shared));
        beast::flat_buffer buffer;
        for (;;) {
          beast::http::request<beast::http::string_body> req;
          auto [rec, got] = co_await beast::http::async_read(stream, buffer, req,
                                                             asio::as_tuple(asio::use_awaitable));
          if (rec) break;
          beast::error_code wec;
          if constexpr (std::is_same_v<decltype(answer()), const std::string&>) {
            std::tie(wec, std::ignore) = co_await asio::async_write(
                stream, asio::buffer(answer()), asio::as_tuple(asio::use_awaitable));
          } else {
            const std::string out = co_await answer();
            std::tie(wec, std::ignore) = co_await asio::async_write(
                stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
          }
          if (wec) break;
        }
      });
    }
  });
  return acceptor->local_endpoint().port();
}

// The client's loop against one of the floors.
void against_floor(benchmark::State& state, std::uint16_t port, const std::string& request,
                   std::string_view expect) {
  Connection connection(port);
  for (auto _ : state) {
    auto [head, body] = connection.post("floor", request, false);
    if (body.find(expect) == std::string::npos) {
      state.SkipWithError(body.substr(0, 300).c_str());
      break;
    }
  }
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor of the transport: the same client and request against a loopback server that
// answers the event stream the endpoint sends for a ping. What the endpoint adds on top is
// its admission, sessions, JSON-RPC and the request's task.
void BM_LoopbackHttpFloor(benchmark::State& state) {
  auto& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  static const std::uint16_t port = serve_loopback("floor", []() -> const std::string& {
    static const std::string kAnswer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n"
        "1b\r\nid: 0/0\nretry: 3000\ndata:\n\n\r\n"
        "34\r\nid: 0/1\ndata: {\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n\r\n0\r\n\r\n");
    return kAnswer;
  });
  against_floor(state, port, kPing, R"("result":{})");
}
BENCHMARK(BM_LoopbackHttpFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a call over HTTP: the same loopback server, which for each request sends the
// plugin its "command.call" through send_request, as the call in process does, and answers
// with the plugin's result in the event stream's form, in one write. It knows no MCP; a call
// over MCP cannot be quicker than this without a quicker transport or plugin.
void BM_LoopbackRelayFloor(benchmark::State& state) {
  auto& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto entry = w.server->supervisor.commands()->find("cmds");
  if (!entry) return state.SkipWithError("the plugin is gone");
  static const std::uint16_t port = [&] {
    auto client = std::make_shared<plugins::RpcClient>(entry->client);
    return serve_loopback("relay", [client]() -> asio::awaitable<std::string> {
      auto chunk = [](std::string& out, const std::string& data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        out += size;
        out += data;
        out += "\r\n";
      };
      const Json params{{"command", "echo"}, {"arguments", kArguments}};
      const std::string method(plugins::kCommandCallMethod);
      auto answer =
          co_await plugins::send_request(*client, method, params, plugins::kCommandDeadline);
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
          "no-cache\r\nX-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n";
      chunk(out, "id: 0/0\nretry: 3000\ndata:\n\n");
      chunk(out, "id: 0/1\ndata: {\"id\":3,\"jsonrpc\":\"2.0\",\"result\":" +
                     (answer ? answer->dump() : std::string("null")) + "}\n\n");
      out += "0\r\n\r\n";
      co_return out;
    });
  }();
  against_floor(state, port, kCall, "a short argument");
}
BENCHMARK(BM_LoopbackRelayFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the benchmark's loop inside one coroutine on the runtime, each round one
// "command.call" request on the plugin's connection and its answer.
asio::awaitable<std::string> call_in_process(benchmark::State& state,
                                             const plugins::RpcClient& client) {
  const Json params{{"command", "echo"}, {"arguments", kArguments}};
  const std::string method(plugins::kCommandCallMethod);
  for (auto _ : state) {
    auto answer = co_await plugins::send_request(client, method, params, plugins::kCommandDeadline);
    if (!answer) co_return "the request failed";
    if (answer->value("text", "") != "a short argument")
      co_return "a wrong answer: " + answer->dump();
  }
  co_return std::string();
}

void BM_SendRequestInProcess(benchmark::State& state) {
  auto& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto entry = w.server->supervisor.commands()->find("cmds");
  if (!entry) return state.SkipWithError("the plugin is gone");
  const plugins::RpcClient& client = entry->client;
  auto failed = testing::block_on(
      w.rt, [&] { return call_in_process(state, client); }, 600s);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendRequestInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The dispatch alone, without HTTP: each round one message through handle_message on a
// session of its own and its response written as the endpoint writes it, in one coroutine
// on the runtime.
asio::awaitable<std::string> dispatch_in_process(benchmark::State& state, const Json& message,
                                                 std::string_view expect) {
  auto& w = world();
  auto ex = co_await asio::this_coro::executor;
  mcp::McpSession session;
  std::size_t round = 0;
  for (auto _ : state) {
    json::Value value(message);
    auto response = co_await mcp::handle_message(*w.server, session, w.rt, std::move(value));
    if (!response) co_return "no response";
    const std::string text = json::dump_tree(response->tree());
    if (text.find(expect) == std::string::npos) co_return text.substr(0, 300);
    // A request that never waits (a ping) is answered before its task's last step, which is
    // queued on this thread behind the loop; a loop that never waits either would keep every
    // task of the run alive until it ends (gigabytes in a long run). Now and then it lets them
    // end.
    if (++round % 256 == 0) co_await asio::post(ex, asio::use_awaitable);
  }
  co_return std::string();
}

void dispatch(benchmark::State& state, const std::string& request, std::string_view expect) {
  auto& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const Json message = Json::parse(request);
  auto failed = testing::block_on(
      w.rt, [&] { return dispatch_in_process(state, message, expect); }, 600s);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PingDispatch(benchmark::State& state) { dispatch(state, kPing, R"("result":{})"); }
BENCHMARK(BM_PingDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PluginCommandsDispatch(benchmark::State& state) {
  dispatch(state, kCommands, R"("name":"echo")");
}
BENCHMARK(BM_PluginCommandsDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same for `plugin_call`; its request task runs on a strand of its own here, which adds
// two hand-overs the endpoint does not make (the endpoint runs it on the connection's strand).
void BM_PluginCallDispatch(benchmark::State& state) { dispatch(state, kCall, "a short argument"); }
BENCHMARK(BM_PluginCallDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
