// The MCP endpoint: HTTP/1.1 on 127.0.0.1 at the configured port, path /mcp, with the
// admission checks, the 4 MiB body limit and MCP sessions kept in memory. Each POST carries
// one JSON-RPC message; a request is answered on an event stream of its own (a priming
// event with the retry interval, then the answer), a notification with 202. A GET opens the
// session's standalone stream, or with Last-Event-ID resumes a stream of the last 60 s.
// Quiet streams write a keep-alive comment every 15 s. DELETE ends a session.
//
// A session's messages start in the order they came, each on the connection it came on and
// at once (a notification is handled before its 202); requests then run concurrently, at
// most 16 of one session at a time: a further request waits, in order, for one of them to
// end. Each session has one task that watches its clock, and the endpoint one timer that
// sweeps expired sessions and old streams.
//
// Bounds against a hostile local peer: at most 256 connections (beyond them 503 "too many
// MCP connections; close one and try again"), 64 live sessions (503 "too many MCP sessions;
// close one or wait for an idle one to end"), one byte budget for the finished streams kept
// for resumption across all sessions, a 16 KiB request head (431) and a 4 MiB body (413).
// An accept that fails for lack of descriptors or memory waits 100 ms and accepts again.
// Refusals are logged per kind, the first ten a minute in full, then as a count.
// Ending a session, by DELETE, by the clock or by stop(), cancels its requests in flight.
//
// Lives on the runtime; a handle may be dropped from any thread. Serving goes on until
// stop() or until the last handle goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/base/clock.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp {

struct McpBindError {
  std::uint16_t port = 0;
  std::string source;  // the operating system's error text and number: "… (os error 98)"
  // "cannot bind the MCP server to 127.0.0.1:<port>: <source>; the port is configurable via
  // "mcp.port" in config.json"
  std::string message() const;
};

class McpEndpoint {
 public:
  // "127.0.0.1:<port>".
  const std::string& address() const;
  std::uint16_t port() const;
  // The stop token: closes the listener, ends every open connection (and with it the
  // requests and tool calls in progress) and forgets every session. Idempotent; any thread.
  void stop() const;
  std::size_t session_count() const;
  // The bytes of the finished streams kept for resumption, across all sessions.
  std::size_t retained_stream_bytes() const;

  struct State;
  explicit McpEndpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct EndpointOptions {
  // Reads the idle time of sessions, the keep-alive and the retention of finished streams;
  // tests move it by hand.
  std::shared_ptr<const base::Clock> clock = base::real_clock();
  // A session with no request for this long ends; its id is then unknown (404).
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(300);
  // A session whose initialize has not succeeded this long after it was made ends (an
  // initialize answered with an error makes no session: its id is never announced).
  std::chrono::steady_clock::duration initialize_wait = std::chrono::seconds(60);
  // A request's stream holds its head and priming event back at most this long for the
  // answer, so that an answer within it goes out with them in one write (each write wakes
  // the client once more); a slower answer follows in a write of its own, as without the
  // hold. Steady time whatever `clock` is: the hold shapes the writes, never what a stream
  // carries. Zero sends the head at once.
  std::chrono::steady_clock::duration answer_hold = std::chrono::milliseconds(1);
  // The finished request streams of all sessions, kept for a minute for a client that
  // resumes one, take at most about this many bytes; beyond it the oldest, of whichever
  // session, are dropped sooner (the newest finished stream always stays, however large).
  std::size_t retained_stream_bytes = std::size_t{64} << 20;
};

// Binds 127.0.0.1:`port` and starts serving `server` on `rt`. Completes at once.
boost::asio::awaitable<std::expected<McpEndpoint, McpBindError>> start_endpoint(
    base::Runtime& rt, McpServer server, std::uint16_t port, EndpointOptions options = {});

}  // namespace korvel::mcp
