// The line layer under a plugin session: bounded line reads (1 MiB per line), the
// classification of stdout lines into JSON-RPC messages, the pending-request table through
// which responses reach their waiting requests, and the three I/O tasks per plugin process
// (stdout reader, stderr reader, stdin writer).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "core/base/fd.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"
#include "core/json/document.hpp"

namespace korvel::plugins {

class DiagnosticsLimiter;

inline constexpr std::size_t kLineLimit = 1'048'576;
inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kIncomingCapacity = 64;
inline constexpr std::size_t kOutboundCapacity = 64;

// The result of one bounded line read.
struct LineRead {
  enum class Kind : unsigned char { kLine, kTooLong, kEof, kFailed };
  Kind kind = Kind::kEof;
  std::string text;  // kLine: the line (LF and one trailing CR removed, valid UTF-8);
                     // kFailed: the error text
  friend bool operator==(const LineRead&, const LineRead&) = default;
};

// The framing state machine behind read_line_bounded, fed with whatever chunks arrive.
class LineAssembler {
 public:
  // Consumes bytes of `data` up to and including the first line feed. Returns how many
  // bytes it took and, when a line feed ended a line, the finished read.
  std::pair<std::size_t, std::optional<LineRead>> feed(std::string_view data);
  // The end of the stream: the unterminated fragment as a line, kTooLong, or kEof.
  LineRead finish();

 private:
  LineRead take_line();
  std::string line_;
  bool overflow_ = false;
  bool any_ = false;  // bytes seen since the last finished line
};

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Reads one stream (a pipe end) line by line through an 8 KiB buffer. Lives on one task.
class LineReader {
 public:
  LineReader(boost::asio::any_io_executor ex, base::Fd fd);
  // The next line read (read_line_bounded). Cancellation throws operation_aborted.
  boost::asio::awaitable<LineRead> read_line();

 private:
  boost::asio::posix::stream_descriptor stream_;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  LineAssembler assembler_;
  bool eof_ = false;
};

// One item from the readers to the session.
struct IncomingRequest {
  std::string method;
  nlohmann::json id;  // any JSON value but null
  nlohmann::json params;
  // The same params as the plugin wrote them ("{}" when absent), for readers that refuse a
  // repeated field, which the value tree above has already collapsed to its last value.
  std::string params_text;
};
struct IncomingNotification {
  std::string method;
  nlohmann::json params;
};
struct IncomingUnparsed {
  std::string line;
};
struct IncomingStderr {
  std::string line;
};
enum class Stream : unsigned char { kStdout, kStderr };
struct IncomingOversized {
  Stream stream;
};
struct IncomingClosed {};
using IncomingMessage = std::variant<IncomingRequest, IncomingNotification, IncomingUnparsed,
                                     IncomingStderr, IncomingOversized, IncomingClosed>;

// The failure of one request to a plugin.
struct RpcError {
  enum class Kind : unsigned char { kRemote, kClosed, kTimeout, kTooManyInFlight };
  Kind kind;
  std::string remote;               // kRemote: the plugin's error text
  std::chrono::seconds timeout{0};  // kTimeout
  std::size_t limit = 0;            // kTooManyInFlight
  std::string message() const;
};

// A response's outcome: its `result` as read (objects keep repeated keys, so that a typed
// reader can refuse them), or a kRemote error with the text made from its `error` member.
using ReplyOutcome = std::expected<::korvel::json::Node, RpcError>;

// What one stdout line is: a message for the session, or a response for a waiting request.
struct ParsedResponse {
  std::uint64_t id;
  ReplyOutcome outcome;
};
using ParsedLine = std::variant<IncomingMessage, ParsedResponse>;
// Classifies a non-blank stdout line.
ParsedLine classify_stdout_line(std::string line);

// Request id -> reply slot, shared by the request senders and the stdout reader. Any thread.
//
// Once the plugin's output has ended nothing can answer any more: the table is closed, every
// waiting slot is closed with it, and every later insert is refused, so that no request
// waits for a response that cannot come.
class PendingRequests {
 public:
  using Slot = base::OneshotSender<ReplyOutcome>;
  enum class Insert : unsigned char { kInserted, kFull, kClosed };
  // Inserts unless the table is closed or `limit` entries are waiting already.
  Insert insert(std::uint64_t id, Slot slot, std::size_t limit);
  std::optional<Slot> remove(std::uint64_t id);
  // The plugin's output has ended: closes every waiting slot and refuses later inserts.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::uint64_t, Slot> slots_;
  bool closed_ = false;
};

using IncomingSender = base::QueueSender<IncomingMessage>;
using IncomingReceiver = base::QueueReceiver<IncomingMessage>;
using OutboundSender = base::QueueSender<std::string>;
using OutboundReceiver = base::QueueReceiver<std::string>;

// The three I/O tasks' bodies. Each runs until its stream (or queue) ends.
boost::asio::awaitable<void> stdout_task(base::Fd out, std::shared_ptr<PendingRequests> pending,
                                         IncomingSender incoming);
boost::asio::awaitable<void> stderr_task(base::Fd err, IncomingSender incoming);
boost::asio::awaitable<void> stdin_task(base::Fd in, OutboundReceiver outbound);

// The oversize notice for `stream`, through the limiter.
std::string oversized_notice(Stream stream);
void report_oversized_line(DiagnosticsLimiter& limiter, std::string_view plugin_id, Stream stream);

}  // namespace korvel::plugins
