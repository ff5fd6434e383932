#include "core/mcp/endpoint.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "core/mcp/admission.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/test_server.hpp"
#include "core/plugins/session/wait.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Reply {
  unsigned status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    auto h = lower(head);
    auto at = h.find("\r\n" + lower(std::string(name)) + ": ");
    if (at == std::string::npos) return std::nullopt;
    auto start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// One request on a fresh connection, read until the server closes it.
Reply exchange(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  boost::system::error_code ec;
  // A refused body may end the connection before all of it is sent.
  asio::write(socket, asio::buffer(raw), ec);
  std::string data;
  asio::read(socket, asio::dynamic_buffer(data), ec);
  Reply r;
  auto split = data.find("\r\n\r\n");
  r.head = data.substr(0, split);
  r.body = split == std::string::npos ? "" : data.substr(split + 4);
  if (data.size() > 12) r.status = static_cast<unsigned>(std::stoi(data.substr(9, 3)));
  return r;
}

// The body of a chunked answer without its chunk framing.
std::string dechunk(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    auto eol = body.find("\r\n", at);
    if (eol == std::string::npos) break;
    auto size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return out;
}

// The JSON-RPC messages in the data lines of an event stream's body.
std::vector<Json> messages(const std::string& events) {
  std::vector<Json> out;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("data: ")) out.push_back(Json::parse(line.substr(6)));
  return out;
}

std::string post(std::string_view body, std::string extra = {}, std::string host = "localhost") {
  return "POST /mcp HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" +
         extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// A tool of the tests' own that waits until it is cancelled; `slow_calls` counts the calls
// still waiting.
std::atomic<int> slow_calls{0};
korvel::testing::Changes slow_calls_changed;
// Checks `done` until it holds, again after each change of slow_calls.
bool slow_calls_reach(int n) {
  return slow_calls_changed.wait_for([n] { return slow_calls == n; }, std::chrono::seconds(10));
}
boost::asio::awaitable<ToolAnswer> wait_forever(CallContext) {
  struct Count {
    Count() {
      ++slow_calls;
      slow_calls_changed.notify();
    }
    ~Count() {
      --slow_calls;
      slow_calls_changed.notify();
    }
  } count;
  co_await base::sleep_for(std::chrono::hours(1));
  co_return value_result(Json::object());
}

// A tool of the tests' own that answers {"opened": true} once `gate` is cancelled; counted in
// slow_calls while it waits.
plugins::StopToken gate;
boost::asio::awaitable<ToolAnswer> wait_for_gate(CallContext) {
  {
    ++slow_calls;
    slow_calls_changed.notify();
  }
  plugins::StopToken opened = gate;
  auto woke = co_await plugins::wait_any(*base::real_clock(), std::nullopt, opened);
  (void)woke;
  --slow_calls;
  slow_calls_changed.notify();
  co_return value_result(Json{{"opened", true}});
}

// A tool of the tests' own whose answer is far larger than a socket's buffers.
const std::string kLongText(8 << 20, 'x');
boost::asio::awaitable<ToolAnswer> answer_long(CallContext) {
  co_return value_result(Json{{"text", kLongText}});
}

struct EndpointFixture {
  base::Runtime rt;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::optional<McpEndpoint> endpoint;
  // `with_slow_tool`: the catalogue and the tools "slow", "gated" and "long"; `hold`: the bound on
  // holding a request's head back for its answer, the endpoint's own without one.
  // `retained`: the byte limit of the finished streams kept for resumption.
  explicit EndpointFixture(bool with_slow_tool = false,
                           std::optional<std::chrono::steady_clock::duration> hold = std::nullopt,
                           std::optional<std::size_t> retained = std::nullopt) {
    auto tools = catalogue_tools();
    if (with_slow_tool) {
      tools.add({"slow", "waits", empty_input_schema(), nullptr, &wait_forever});
      tools.add({"gated", "waits for the gate", empty_input_schema(), nullptr, &wait_for_gate});
      tools.add({"long", "answers a long text", empty_input_schema(), nullptr, &answer_long});
    }
    McpServer server = bare_server(rt, std::move(tools));
    EndpointOptions options{clock};
    if (hold) options.answer_hold = *hold;
    if (retained) options.retained_stream_bytes = *retained;
    auto started =
        korvel::testing::block_on(rt, [&]() { return start_endpoint(rt, server, 0, options); });
    EXPECT_TRUE(started);
    endpoint = *started;
  }
  std::uint16_t port() const { return endpoint->port(); }
  std::string open_session() {
    auto r = exchange(port(), post(kInitialize));
    EXPECT_EQ(r.status, 200u);
    return r.header("Mcp-Session-Id").value_or("");
  }
};

TEST(McpEndpoint, SessionsFromInitializeToDelete) {
  EndpointFixture f;
  auto init = exchange(f.port(), post(kInitialize));
  ASSERT_EQ(init.status, 200u);
  auto id = init.header("Mcp-Session-Id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  auto answers = messages(dechunk(init.body));
  ASSERT_EQ(answers.size(), 1u) << init.body;
  EXPECT_EQ(answers[0]["result"]["serverInfo"]["name"], "korvel");

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  auto tools = exchange(f.port(), post(list, "Mcp-Session-Id: " + *id + "\r\n"));
  ASSERT_EQ(tools.status, 200u);
  answers = messages(dechunk(tools.body));
  ASSERT_EQ(answers.size(), 1u) << tools.body;
  EXPECT_EQ(answers[0]["result"]["tools"].size(), 37u);
  auto note = exchange(f.port(), post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                      "Mcp-Session-Id: " + *id + "\r\n"));
  EXPECT_EQ(note.status, 202u);
  EXPECT_EQ(exchange(f.port(), post(list)).body, "Bad Request: Session ID is required");
  auto unknown = exchange(f.port(), post(list, "Mcp-Session-Id: feed\r\n"));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "Not Found: Session not found");

  auto del = "DELETE /mcp HTTP/1.1\r\nHost: localhost\r\nMcp-Session-Id: " + *id +
             "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(exchange(f.port(), del).status, 200u);
  auto gone = exchange(f.port(), post(list, "Mcp-Session-Id: " + *id + "\r\n"));
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, "Not Found: Session not found");
}

TEST(McpEndpoint, RequestsAreAnsweredOnEventStreamsThatCanBeResumedForAMinute) {
  EndpointFixture f;
  auto init = exchange(f.port(), post(kInitialize));
  EXPECT_EQ(init.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(init.header("Cache-Control"), "no-cache");
  EXPECT_EQ(init.header("X-Accel-Buffering"), "no");
  auto first = dechunk(init.body);
  // The priming event first: its own id, the retry interval, no message.
  EXPECT_TRUE(first.starts_with("id: 0/0\nretry: 3000\ndata:\n\nid: 0/1\ndata: {")) << first;
  auto session = "Mcp-Session-Id: " + init.header("Mcp-Session-Id").value_or("") + "\r\n";

  auto ping = exchange(f.port(), post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})", session));
  EXPECT_EQ(dechunk(ping.body),
            "id: 1/0\nretry: 3000\ndata:\n\nid: 1/1\ndata: {\"id\":7,\"jsonrpc\":\"2.0\","
            "\"result\":{}}\n\n");
  auto resume = [&](std::string last) {
    return exchange(f.port(),
                    "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: "
                    "text/event-stream\r\n" +
                        session + "Last-Event-ID: " + last + "\r\nConnection: close\r\n\r\n");
  };
  struct Row {
    std::string last;
    std::string events;  // what the resumed stream carries before it closes
  };
  const Row within[] = {
      {"1/0", "id: 1/1\ndata: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n"},
      {"1/1", ""},  // nothing left: a clean, empty close
      {"9/0", ""},  // no such stream
      {"garbage", ""},
  };
  f.clock->advance(std::chrono::seconds(60));
  for (const auto& row : within) {
    auto r = resume(row.last);
    EXPECT_EQ(r.status, 200u) << row.last;
    EXPECT_EQ(dechunk(r.body), row.events) << row.last;
  }
  f.clock->advance(std::chrono::seconds(1));  // past the minute: the stream is forgotten
  EXPECT_EQ(dechunk(resume("1/0").body), "");
}

// A client calling fast cannot make a session keep a minute of answers: past the byte limit
// the oldest finished streams go at once, and the newest always stays resumable.
TEST(McpEndpoint, PastTheByteLimitTheOldestFinishedStreamsAreForgottenFirst) {
  const std::string ping_answer = "id: 1/1\ndata: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n";
  // Its two events with what the record takes besides them.
  const std::size_t one_stream = std::string("id: 1/0\nretry: 3000\ndata:\n\n").size() +
                                 ping_answer.size() + 2 * sizeof(std::string) + 256;
  struct Row {
    std::size_t limit;
    std::vector<std::string> resumable;  // of the streams 1, 2 and 3, by their first event id
    std::vector<std::string> forgotten;
  };
  const Row rows[] = {
      {0, {"3/0"}, {"1/0", "2/0"}},  // only the newest
      {2 * one_stream, {"2/0", "3/0"}, {"1/0"}},
      {EndpointOptions{}.retained_stream_bytes, {"1/0", "2/0", "3/0"}, {}},  // the default
  };
  for (const auto& row : rows) {
    EndpointFixture f(false, std::nullopt, row.limit);
    auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
    for (int i = 0; i < 3; ++i)
      exchange(f.port(), post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})", session));
    auto resumed = [&](const std::string& last) {
      return dechunk(exchange(f.port(),
                              "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: "
                              "text/event-stream\r\n" +
                                  session + "Last-Event-ID: " + last +
                                  "\r\nConnection: close\r\n\r\n")
                         .body);
    };
    for (const auto& last : row.resumable)
      EXPECT_NE(resumed(last).find("\"result\":{}"), std::string::npos)
          << "limit " << row.limit << ", " << last;
    for (const auto& last : row.forgotten)
      EXPECT_EQ(resumed(last), "") << "limit " << row.limit << ", " << last;
  }
}

// A connection kept open by the test, read as the answer arrives.
struct OpenConnection {
  asio::io_context io;
  tcp::socket socket{io};
  std::string data;
  OpenConnection(std::uint16_t port, const std::string& raw) {
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(raw));
  }
  // Reads until `text` has arrived (true) or the connection ended without it.
  bool read_until(std::string_view text) {
    boost::system::error_code ec;
    while (data.find(text) == std::string::npos) {
      char buf[4096];
      auto n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return false;
      data.append(buf, n);
    }
    return true;
  }
  // Reads to the end of the connection.
  void read_to_end() { read_until(std::string(64, '\x01')); }
};

TEST(McpEndpoint, QuietStreamsKeepAliveEveryFifteenSecondsAndTheStopEndsThem) {
  EndpointFixture f;
  auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  auto get = [&](std::string accept) {
    return "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: " + accept + "\r\n" + session + "\r\n";
  };
  auto refused = exchange(f.port(), get("application/json") + "Connection: close\r\n\r\n");
  EXPECT_EQ(refused.status, 406u);
  EXPECT_EQ(refused.body, "Not Acceptable: Client must accept text/event-stream");

  OpenConnection stream(f.port(), get("text/event-stream"));
  ASSERT_TRUE(stream.read_until("\r\n\r\n"));
  EXPECT_TRUE(stream.data.starts_with("HTTP/1.1 200 OK\r\n")) << stream.data;
  EXPECT_NE(stream.data.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The session's worker and the endpoint's timer wait on the clock too.
  // Polls: an alarm set on the manual clock announces itself to no waiter.
  auto waiting = [&] { return f.clock->pending_alarms() == 3; };
  ASSERT_TRUE(korvel::testing::eventually(waiting, std::chrono::seconds(10)));
  f.clock->advance(std::chrono::seconds(15));
  // One chunk of three bytes: colon, line feed, line feed.
  EXPECT_TRUE(stream.read_until("3\r\n:\n\n\r\n")) << stream.data;

  // The stop token ends the open stream and the listener.
  f.endpoint->stop();
  stream.read_to_end();
  // Polls: a closed listener shows only to a connection attempt.
  EXPECT_TRUE(korvel::testing::eventually(
      [&] {
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::address_v4::loopback(), f.port()}, ec);
        return ec == asio::error::connection_refused;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(f.endpoint->session_count(), 0u);
}

TEST(McpEndpoint, ACancelledCallEndsItsStreamWithoutAnAnswerAndTheStopEndsWaitingCalls) {
  EndpointFixture f(true);
  auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  auto call = [&](int id) {
    return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":"slow","arguments":{}}})",
                session);
  };
  OpenConnection cancelled(f.port(), call(5));
  ASSERT_TRUE(cancelled.read_until("retry: 3000\ndata:\n\n")) << cancelled.data;
  ASSERT_TRUE(slow_calls_reach(1));
  auto note = exchange(
      f.port(),
      post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})",
           session));
  EXPECT_EQ(note.status, 202u);
  cancelled.read_to_end();
  // The stream ends cleanly, after its priming event alone.
  EXPECT_TRUE(cancelled.data.ends_with("retry: 3000\ndata:\n\n\r\n0\r\n\r\n")) << cancelled.data;
  EXPECT_TRUE(slow_calls_reach(0));

  // Ending the session ends its waiting calls and their streams.
  OpenConnection orphaned(f.port(), call(7));
  ASSERT_TRUE(orphaned.read_until("retry: 3000\ndata:\n\n")) << orphaned.data;
  ASSERT_TRUE(slow_calls_reach(1));
  auto ended = exchange(f.port(), "DELETE /mcp HTTP/1.1\r\nHost: localhost\r\n" + session +
                                      "Connection: close\r\n\r\n");
  EXPECT_EQ(ended.status, 200u);
  orphaned.read_to_end();
  EXPECT_TRUE(orphaned.data.ends_with("retry: 3000\ndata:\n\n\r\n0\r\n\r\n")) << orphaned.data;
  EXPECT_TRUE(slow_calls_reach(0));

  session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  OpenConnection waiting(f.port(), call(6));
  ASSERT_TRUE(waiting.read_until("retry: 3000\ndata:\n\n")) << waiting.data;
  ASSERT_TRUE(slow_calls_reach(1));
  f.endpoint->stop();
  waiting.read_to_end();
  EXPECT_TRUE(slow_calls_reach(0));
}

// Each write of an event stream is one chunk, so the chunks show what went out together.
std::size_t chunk_count(const std::string& body) {
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    auto eol = body.find("\r\n", at);
    if (eol == std::string::npos) return count;
    auto size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0) return count;
    ++count;
    at = eol + 2 + size + 2;
  }
}

TEST(McpEndpoint, AnAnswerWithinTheHoldGoesOutWithTheHeadAndThePrimingEventStaysFirst) {
  struct Row {
    std::chrono::steady_clock::duration hold;
    std::size_t chunks;  // one: the priming event and the answer went out together
  };
  const Row rows[] = {{std::chrono::hours(1), 1}, {std::chrono::steady_clock::duration::zero(), 2}};
  for (const auto& row : rows) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(row.hold).count();
    EndpointFixture f(true, row.hold);
    gate = plugins::StopToken();
    auto id = f.open_session();
    auto session = "Mcp-Session-Id: " + id + "\r\n";
    OpenConnection call(
        f.port(),
        post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"gated"}})",
             session));
    ASSERT_TRUE(slow_calls_reach(1)) << hours;
    // Without a hold the head and the priming event are out before the answer exists.
    if (row.hold == std::chrono::steady_clock::duration::zero())
      ASSERT_TRUE(call.read_until("retry: 3000\ndata:\n\n")) << call.data;
    gate.cancel();
    call.read_to_end();
    ASSERT_TRUE(slow_calls_reach(0));
    auto split = call.data.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << call.data;
    auto body = call.data.substr(split + 4);
    EXPECT_EQ(chunk_count(body), row.chunks) << hours << body;
    auto events = dechunk(body);
    EXPECT_TRUE(events.starts_with("id: 1/0\nretry: 3000\ndata:\n\nid: 1/1\ndata: {"))
        << hours << events;
    ASSERT_EQ(messages(events).size(), 1u) << events;
    EXPECT_EQ(messages(events)[0]["result"]["structuredContent"]["opened"], true) << events;
    // A client that lost the stream after the priming event still gets the answer.
    auto resumed = exchange(f.port(),
                            "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: "
                            "text/event-stream\r\n" +
                                session + "Last-Event-ID: 1/0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(messages(dechunk(resumed.body)), messages(events)) << hours;
  }
}

TEST(McpEndpoint, AnAnswerLargerThanTheSocketTakesAtOnceArrivesWhole) {
  EndpointFixture f(true);
  auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  auto r = exchange(
      f.port(),
      post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"long"}})", session));
  ASSERT_EQ(r.status, 200u) << r.head;
  auto events = messages(dechunk(r.body));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["result"]["structuredContent"]["text"], kLongText);
}

TEST(McpEndpoint, ASessionIdleForFiveMinutesIsGone) {
  EndpointFixture f;
  auto kept = f.open_session();
  auto idle = f.open_session();
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  auto ping_in = [&](const std::string& id) {
    return exchange(f.port(), post(ping, "Mcp-Session-Id: " + id + "\r\n"));
  };
  f.clock->advance(std::chrono::seconds(200));
  EXPECT_EQ(ping_in(kept).status, 200u);
  f.clock->advance(std::chrono::seconds(101));  // idle: 301 s; kept: 101 s
  EXPECT_EQ(ping_in(kept).status, 200u);
  auto gone = ping_in(idle);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, "Not Found: Session not found");
  EXPECT_EQ(f.endpoint->session_count(), 1u);
  f.clock->advance(std::chrono::seconds(300));  // exactly the limit is not past it
  EXPECT_EQ(ping_in(kept).status, 200u);
  // Without any request naming it, the session's worker ends it once the limit is past.
  f.clock->advance(std::chrono::seconds(301));
  // Polls: the end of a session announces itself to no waiter outside the endpoint.
  EXPECT_TRUE(korvel::testing::eventually([&] { return f.endpoint->session_count() == 0; }));
}

TEST(McpEndpoint, AnInitializeAnsweredWithAnErrorMakesNoSession) {
  EndpointFixture f;
  auto good = f.open_session();
  // An unknown version in `_meta` refuses the initialize: its answer names no session.
  const std::string refused =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"},)"
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})";
  auto init = exchange(f.port(), post(refused));
  ASSERT_EQ(init.status, 200u);
  EXPECT_FALSE(init.header("Mcp-Session-Id")) << init.head;
  EXPECT_EQ(messages(dechunk(init.body)).at(0)["error"]["code"], -32022) << init.body;
  EXPECT_EQ(f.endpoint->session_count(), 1u);
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  EXPECT_EQ(exchange(f.port(), post(ping, "Mcp-Session-Id: " + good + "\r\n")).status, 200u);
}

TEST(McpEndpoint, RefusalsOnTheWire) {
  EndpointFixture f;
  struct Row {
    std::string request;
    unsigned status;
    std::string body;
  };
  const Row rows[] = {
      {post(kInitialize, {}, "localhost.evil.example.com"), 403,
       "Forbidden: Host header is not allowed"},
      {post(kInitialize, "Origin: null\r\n"), 403, "Forbidden: Origin header is not allowed"},
      {"PUT /mcp HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 405,
       "Method Not Allowed"},
      {"GET /mcpx HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 404, ""},
      {post("{nope"), 415, ""},
      {post("[" + kInitialize + "]"), 415, ""},
      {post(std::string(100000, '[')), 415, ""},
      // A second Host or Origin is malformed, whichever of the two is the allowed one.
      {post(kInitialize, "Host: evil.example\r\n"), 400, "Bad Request: Invalid Host header"},
      {post(kInitialize, "Origin: http://evil.example\r\n", "evil.example\r\nHost: localhost"), 400,
       "Bad Request: Invalid Host header"},
      {post(kInitialize, "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"), 400,
       "Bad Request: Invalid Origin header"},
  };
  for (const auto& row : rows) {
    auto r = exchange(f.port(), row.request);
    EXPECT_EQ(r.status, row.status) << row.request.substr(0, 60);
    if (row.status == 415)
      EXPECT_TRUE(r.body.starts_with("fail to deserialize request body ")) << r.body;
    else
      EXPECT_EQ(r.body, row.body);
  }
  for (std::string host : {"[::1]:" + std::to_string(f.port()), std::string("LOCALHOST")})
    EXPECT_EQ(exchange(f.port(), post(kInitialize, {}, host)).status, 200u) << host;
  // Headers refused on the wire with their exact texts; the port the origins must name.
  auto p = std::to_string(f.port());
  auto with_head = [&](std::string head) {
    return "POST /mcp HTTP/1.1\r\n" + head +
           "Content-Length: " + std::to_string(kInitialize.size()) +
           "\r\nConnection: close\r\n\r\n" + kInitialize;
  };
  const std::string media =
      "Accept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\n";
  const Row exact[] = {
      {with_head(media), 400, "Bad Request: missing Host header"},
      {post(kInitialize, {}, "localhost:abc"), 400, "Bad Request: Invalid Host header"},
      {post(kInitialize, "Origin: http://localhost\r\n"), 403,
       "Forbidden: Origin header is not allowed"},
      {post(kInitialize, "Origin: https://localhost:" + p + "\r\n"), 403,
       "Forbidden: Origin header is not allowed"},
      {post(kInitialize, "Origin: http://localhost:1\r\n"), 403,
       "Forbidden: Origin header is not allowed"},
      {post(kInitialize, "Origin: \r\n"), 400, "Bad Request: Invalid Origin header"},
      {post(kInitialize, "Origin: not a uri\r\n"), 400, "Bad Request: Invalid Origin header"},
      {with_head("Host: localhost\r\nAccept: application/json\r\nContent-Type: "
                 "application/json\r\n"),
       406, "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {with_head("Host: localhost\r\nAccept: application/json, text/event-stream\r\n"
                 "Content-Type: text/plain\r\n"),
       415, "Unsupported Media Type: Content-Type must be application/json"},
  };
  for (const auto& row : exact) {
    auto r = exchange(f.port(), row.request);
    EXPECT_EQ(r.status, row.status) << row.request.substr(0, 90);
    EXPECT_EQ(r.body, row.body) << row.request.substr(0, 90);
  }
  EXPECT_EQ(exchange(f.port(), post(kInitialize, "Origin: http://127.0.0.1:" + p + "\r\n")).status,
            200u);
  // The protocol-version header must agree with what initialize asks for.
  korvel::testing::CaptureLogs logs;
  auto mismatch = exchange(f.port(), post(kInitialize, "MCP-Protocol-Version: 2025-06-18\r\n"));
  EXPECT_EQ(mismatch.status, 200u);
  EXPECT_FALSE(mismatch.header("Mcp-Session-Id"));
  EXPECT_EQ(Json::parse(mismatch.body)["error"],
            (Json{{"code", -32600},
                  {"message",
                   "Invalid Request: MCP-Protocol-Version header (2025-06-18) does not match "
                   "initialize params.protocolVersion (2025-11-25)"}}));
  EXPECT_EQ(logs.with_message("rejecting initialize: MCP-Protocol-Version header does not match "
                              "params.protocolVersion")
                .size(),
            1u);
  EXPECT_EQ(exchange(f.port(), post(kInitialize, "MCP-Protocol-Version: 1999-01-01\r\n")).body,
            "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01");
  auto put = exchange(f.port(), rows[2].request);
  EXPECT_EQ(put.header("Allow"), "GET, POST, DELETE");
}

// A body that is no JSON-RPC 2.0 message is refused with the decoder's fault, whether or not
// it names a session; a response with a null id still passes, as an error may have one.
TEST(McpEndpoint, ABodyThatIsNoJsonRpcMessageIsRefused) {
  EndpointFixture f;
  auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  const std::string lead = "fail to deserialize request body ";
  struct Row {
    std::string body;
    std::string fault;
  };
  const Row rows[] = {
      {"{}", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":7})", "a message with an `id` needs `method`, `result` or `error`"},
      {R"({"jsonrpc":"2.0","id":8,"method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":9,"method":"ping"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})",
       "invalid value: string \"1.0\", expected \"2.0\""},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
       "invalid type: sequence, expected a string or a number"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       "invalid type: null, expected a string or a number"},
      {R"({"jsonrpc":"2.0","id":3,"result":{},"error":{"code":1,"message":"x"}})",
       "a response holds `result` or `error`, not both"},
      {R"({"jsonrpc":"2.0","result":{}})", "missing field `id`"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":"x"})",
       "invalid type: string \"x\", expected a map"},
  };
  for (const auto& row : rows) {
    for (const std::string& extra : {std::string(), session}) {
      auto r = exchange(f.port(), post(row.body, extra));
      EXPECT_EQ(r.status, 415u) << row.body;
      EXPECT_EQ(r.body, lead + row.fault) << row.body;
    }
  }
  const std::string passing[] = {
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})",
      R"({"jsonrpc":"2.0","id":"a","result":{}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized","params":null})",
  };
  for (const auto& body : passing) EXPECT_EQ(exchange(f.port(), post(body, session)).status, 202u);
}

// A request head past 16 KiB is answered 431 and the connection closes.
TEST(McpEndpoint, AnOversizedHeadIsAnswered431) {
  EndpointFixture f;
  auto r = exchange(f.port(), post(kInitialize, "X-Pad: " + std::string(17 * 1024, 'a') + "\r\n"));
  EXPECT_EQ(r.status, 431u) << r.head;
  EXPECT_EQ(r.body, "Request Header Fields Too Large: request head exceeds 16384 bytes");
  EXPECT_EQ(exchange(f.port(), post(kInitialize, "X-Pad: " + std::string(15 * 1024, 'a') + "\r\n"))
                .status,
            200u);
}

TEST(McpEndpoint, BeyondSixtyFourLiveSessionsAnInitializeIsAnswered503) {
  EndpointFixture f;
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(f.open_session());
  auto refused = exchange(f.port(), post(kInitialize));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "too many MCP sessions; close one or wait for an idle one to end");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(refused.header("Mcp-Session-Id"));
  EXPECT_EQ(f.endpoint->session_count(), 64u);
  // One closed: room for one more.
  auto del = "DELETE /mcp HTTP/1.1\r\nHost: localhost\r\nMcp-Session-Id: " + ids[0] +
             "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(exchange(f.port(), del).status, 200u);
  EXPECT_EQ(exchange(f.port(), post(kInitialize)).status, 200u);
  EXPECT_EQ(exchange(f.port(), post(kInitialize)).status, 503u);
  // Idle ones end by the clock, and a new session takes their place without waiting for
  // the timer to sweep them.
  f.clock->advance(std::chrono::seconds(301));
  EXPECT_EQ(exchange(f.port(), post(kInitialize)).status, 200u);
}

// Past 16 requests in flight, a session's next request waits for one of them to end, and
// starts then; a cancellation reaches a waiting request too.
TEST(McpEndpoint, TheSeventeenthRequestInFlightWaitsForASlot) {
  EndpointFixture f(true);
  auto session = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  auto slow = [&](int id) {
    return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":"slow"}})",
                session);
  };
  std::vector<std::unique_ptr<OpenConnection>> calls;
  for (int id = 100; id < 116; ++id) {
    calls.push_back(std::make_unique<OpenConnection>(f.port(), slow(id)));
    ASSERT_TRUE(calls.back()->read_until("retry: 3000\ndata:\n\n"));
  }
  ASSERT_TRUE(slow_calls_reach(16));
  korvel::testing::CaptureLogs logs;
  const std::string waits = "MCP request waits for a request of its session to end";
  OpenConnection waiting_slow(f.port(), slow(200));
  ASSERT_TRUE(waiting_slow.read_until("retry: 3000\ndata:\n\n"));
  OpenConnection ping(f.port(), post(R"({"jsonrpc":"2.0","id":201,"method":"ping"})", session));
  ASSERT_TRUE(ping.read_until("retry: 3000\ndata:\n\n"));
  ASSERT_EQ(logs.with_message(waits).size(), 2u);
  // The waiting slow call is cancelled before it ever starts: its stream ends unanswered.
  auto cancel = [&](int id) {
    return exchange(f.port(), post(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                   R"("params":{"requestId":)" +
                                       std::to_string(id) + "}}",
                                   session));
  };
  EXPECT_EQ(cancel(200).status, 202u);
  waiting_slow.read_to_end();
  EXPECT_TRUE(waiting_slow.data.ends_with("retry: 3000\ndata:\n\n\r\n0\r\n\r\n"))
      << waiting_slow.data;
  // One of the sixteen ends: the ping takes its slot and is answered.
  EXPECT_EQ(cancel(100).status, 202u);
  ASSERT_TRUE(ping.read_until("\"result\":{}")) << ping.data;
  EXPECT_TRUE(slow_calls_reach(15));
  f.endpoint->stop();
}

// Beyond 256 open connections a new one is answered 503 and closed; once one of them
// closes there is room again.
TEST(McpEndpoint, BeyondTwoHundredFiftySixConnectionsANewOneIsAnswered503) {
  // Both ends of the connections live in this process: some 520 descriptors.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  EndpointFixture f;
  // Each connection has been served once and stays open.
  const std::string keep_open =
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, "
      "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  std::vector<std::unique_ptr<OpenConnection>> open;
  for (int i = 0; i < 256; ++i) {
    open.push_back(std::make_unique<OpenConnection>(f.port(), keep_open));
    ASSERT_TRUE(open.back()->read_until("Session ID is required")) << i;
  }
  auto refused = exchange(f.port(), post(kInitialize));
  EXPECT_EQ(refused.status, 503u) << refused.head;
  EXPECT_EQ(refused.body, "too many MCP connections; close one and try again");
  open.pop_back();
  // Polls: the end of a connection on the endpoint's side announces itself to no waiter.
  EXPECT_TRUE(korvel::testing::eventually(
      [&] { return exchange(f.port(), post(kInitialize)).status == 200u; }));
}

// Of each kind of refusal, ten a minute are logged in full; the rest are counted in one line
// once the minute is over, which the endpoint's timer writes without another refusal.
TEST(McpEndpoint, RefusalsAreLoggedTenAMinuteAndThenCounted) {
  EndpointFixture f;
  korvel::testing::CaptureLogs logs;
  const std::string disallowed =
      "rejected request with disallowed Origin header (possible cross-origin attack)";
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(exchange(f.port(), post(kInitialize, "Origin: http://evil.example\r\n")).status,
              403u);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(exchange(f.port(), post(kInitialize, {}, "evil.example")).status, 403u);
  EXPECT_EQ(logs.with_message(disallowed).size(), 10u);
  EXPECT_EQ(logs.with_message(
                    "rejected request with disallowed Host header (possible DNS rebinding attempt)")
                .size(),
            10u);
  EXPECT_TRUE(logs.with_message("MCP refusals left out of the log").empty());
  f.clock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(logs.wait_for(
      [](const std::vector<korvel::testing::CapturedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const auto& e) {
                 return e.message == "MCP refusals left out of the log";
               }) == 2;
      },
      std::chrono::seconds(10)));
  for (const auto& e : logs.with_message("MCP refusals left out of the log")) {
    EXPECT_EQ(e.level, log::Level::kWarn);
    EXPECT_EQ(e.target, "korvel_core::mcp::protocol");
    EXPECT_EQ(e.field("count"), e.field("kind") == "origin" ? "40" : "2");
  }
  // A new minute logs in full again.
  exchange(f.port(), post(kInitialize, "Origin: http://evil.example\r\n"));
  EXPECT_EQ(logs.with_message(disallowed).size(), 11u);
}

// One byte budget for the finished streams of every session: one session's new answers push
// out another's old ones, oldest first.
TEST(McpEndpoint, TheRetainedStreamsShareOneBudgetAcrossSessions) {
  const std::string ping_answer = "id: 1/1\ndata: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n";
  const std::size_t one_stream = std::string("id: 1/0\nretry: 3000\ndata:\n\n").size() +
                                 ping_answer.size() + 2 * sizeof(std::string) + 256;
  EndpointFixture f(false, std::nullopt, 2 * one_stream);
  auto a = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  auto b = "Mcp-Session-Id: " + f.open_session() + "\r\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  auto resumed = [&](const std::string& session, const std::string& last) {
    return dechunk(exchange(f.port(),
                            "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: "
                            "text/event-stream\r\n" +
                                session + "Last-Event-ID: " + last +
                                "\r\nConnection: close\r\n\r\n")
                       .body);
  };
  exchange(f.port(), post(ping, a));  // a: stream 1
  exchange(f.port(), post(ping, b));  // b: stream 1
  EXPECT_NE(resumed(a, "1/0").find("\"result\":{}"), std::string::npos);
  exchange(f.port(), post(ping, b));  // b: stream 2; a's stream goes, and so do the inits'
  EXPECT_EQ(resumed(a, "1/0"), "");
  EXPECT_NE(resumed(b, "1/0").find("\"result\":{}"), std::string::npos);
  EXPECT_NE(resumed(b, "2/0").find("\"result\":{}"), std::string::npos);
  // A minute on, the endpoint's timer forgets them, without a request of either session.
  EXPECT_GT(f.endpoint->retained_stream_bytes(), 0u);
  f.clock->advance(std::chrono::seconds(61));
  // Polls: the timer's sweep announces itself to no waiter outside the endpoint.
  EXPECT_TRUE(
      korvel::testing::eventually([&] { return f.endpoint->retained_stream_bytes() == 0; }));
  EXPECT_EQ(resumed(b, "2/0"), "");
}

TEST(McpEndpoint, TheBodyLimitIsCountedWhileReading) {
  EndpointFixture f;
  // A valid message padded with white space to exactly the limit is read and answered.
  std::string exact = kInitialize + std::string(kMaxRequestBody - kInitialize.size(), ' ');
  EXPECT_EQ(exchange(f.port(), post(exact)).status, 200u);
  EXPECT_EQ(exchange(f.port(), post(exact + " ")).status, 413u);
  EXPECT_EQ(exchange(f.port(), post(exact + " ")).body,
            "Payload Too Large: request body exceeds 4194304 bytes");
  // Chunked: the same limit over the chunks.
  std::string chunked =
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::string big(kMaxRequestBody / 2 + 1, ' ');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", big.size());
  auto over = chunked + size + big + "\r\n" + size + big + "\r\n0\r\n\r\n";
  EXPECT_EQ(exchange(f.port(), over).status, 413u);
}

TEST(McpEndpoint, ATakenPortIsABindErrorWithItsText) {
  EndpointFixture f;
  auto second = korvel::testing::block_on(f.rt, [&]() {
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    McpServer server{
        {},      nullptr, providers::ProviderHub(f.rt), plugins::PluginSupervisor(nullptr, nullptr),
        nullptr, nullptr, std::move(capture),           nullptr,
        nullptr, nullptr};
    return start_endpoint(f.rt, server, f.port());
  });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "cannot bind the MCP server to 127.0.0.1:" + std::to_string(f.port()) +
                ": Address already in use (os error 98); the port is configurable via "
                "\"mcp.port\" in config.json");
}

}  // namespace
}  // namespace korvel::mcp

namespace korvel::mcp {
namespace {

// The official TypeScript SDK client (tests/node) against the endpoint.
TEST(McpEndpoint, TheOfficialClientConnectsListsCallsAndEndsItsSession) {
  EndpointFixture f;
  auto script = korvel::testing::source_dir() / "tests/node/mcp/client.mjs";
  std::string command = "node '" + script.string() + "' " + std::to_string(f.port()) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
  } else {
    FAIL() << "cannot start node";
  }
  EXPECT_NE(output.find("ok"), std::string::npos) << output;
  EXPECT_EQ(f.endpoint->session_count(), 0u);
}

}  // namespace
}  // namespace korvel::mcp
