/*
 * Turns a plugin process's pipes into messages and back. Bytes from stdout and stderr pass through
 * a reader and a line assembler into bounded, valid UTF-8 lines; stdout lines are then classified
 * as requests, notifications, responses or unparsed text. A response goes straight to the slot
 * waiting under its id, while the rest goes through one incoming queue to the session. The pending
 * table is the state shared between request senders and the stdout reader, so it locks a mutex.
 * When stdout ends, the table is closed first and the session is told afterwards. Outgoing
 * messages take the opposite way, from a queue to the plugin's stdin, one per line.
 */
#include "core/plugins/session/transport.hpp"

#include <csignal>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/protocol.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTransportTarget = "korvel_core::plugins::rpc";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is invalid (then
// `bad` is the length of the maximal invalid prefix to replace with one U+FFFD).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  // Does no bounds check of its own: the caller guarantees i < s.size(), and the loop below tests
  // i + k before reading b(k).
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // Continuation bytes 80..BF, the leads C0 and C1 (overlong only) and F5..FF match no branch, so
  // each is rejected alone with bad = 1.
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07, min = 0x10000;
  else
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    // The byte that breaks the sequence is not part of the bad prefix and is decoded afresh. For
    // E2 82 41, k = 2 fails, bad is 2, one U+FFFD stands for E2 82 and 'A' survives.
    if (i + k >= s.size() || (b(k) & 0xC0) != 0x80) {
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (b(k) & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF at the earliest byte.
    if (k == 1) {
      bool ok = true;
      if (c == 0xE0 && b(1) < 0xA0) ok = false;
      if (c == 0xED && b(1) > 0x9F) ok = false;
      if (c == 0xF0 && b(1) < 0x90) ok = false;
      if (c == 0xF4 && b(1) > 0x8F) ok = false;
      if (!ok) {
        // Only the lead byte is given up here. For E0 80 the next decode starts at 80, which is
        // invalid too, so the pair yields two U+FFFD.
        bad = 1;
        return 0;
      }
    }
  }
  if (cp < min) return 0;
  return len;
}

// Zero-width characters such as U+200B and U+FEFF are not in the set, so a line holding only one
// of them is not blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text counts as blank; an invalid sequence counts as content.
bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    auto n = decode(s, i, cp, bad);
    if (n == 0 || !is_unicode_space(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The reserve is only a first guess: a single invalid byte becomes three, so the result can be
  // up to three times as long as the input, and a line's text can exceed kLineLimit.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    auto n = decode(bytes, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// ---- line framing ----

std::pair<std::size_t, std::optional<LineRead>> LineAssembler::feed(std::string_view data) {
  // Returns before any_ is set, so that an empty chunk does not make finish() report an empty line
  // instead of kEof.
  if (data.empty()) return {0, std::nullopt};
  any_ = true;
  auto lf = data.find('\n');
  auto body = lf == std::string_view::npos ? data : data.substr(0, lf);
  if (!overflow_) {
    // Cannot wrap, because line_ never grows past kLineLimit. With 1,048,570 bytes held, 6 more
    // fit and 7 overflow. A trailing CR counts too, since it is removed only later.
    std::size_t room = kLineLimit - line_.size();
    if (body.size() > room) {
      // From here the rest of the line is consumed but not stored, until its line feed arrives;
      // the memory already held is given back at once.
      overflow_ = true;
      line_.clear();
      line_.shrink_to_fit();
    } else {
      line_.append(body);
    }
  }
  if (lf == std::string_view::npos) return {data.size(), std::nullopt};
  return {lf + 1, take_line()};
}

// Ends the current line and resets all three fields, so an oversized line does not affect the one
// after it.
LineRead LineAssembler::take_line() {
  LineRead out;
  if (overflow_) {
    out.kind = LineRead::Kind::kTooLong;
  } else {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    out.kind = LineRead::Kind::kLine;
    out.text = to_valid_utf8(line_);
  }
  line_.clear();
  overflow_ = false;
  any_ = false;
  return out;
}

LineRead LineAssembler::finish() {
  // Tests any_ rather than line_, because an overflowed line has an empty line_ but must still be
  // reported as kTooLong.
  if (!any_) return LineRead{LineRead::Kind::kEof, {}};
  return take_line();
}

// The stream takes over the descriptor and closes it when the reader is destroyed.
LineReader::LineReader(asio::any_io_executor ex, base::Fd fd) : stream_(ex, fd.release()) {}

asio::awaitable<LineRead> LineReader::read_line() {
  for (;;) {
    // One read can bring several lines, so leftovers are served before the stream is read again.
    // After reading "a\nb\n", the first call returns "a" with begin_ at 2 and the next returns "b"
    // without any I/O.
    if (begin_ < end_) {
      std::string_view avail(buffer_.data() + begin_, end_ - begin_);
      auto fed = assembler_.feed(avail);
      begin_ += fed.first;
      if (fed.second) co_return std::move(*fed.second);
      continue;
    }
    if (eof_) co_return LineRead{LineRead::Kind::kEof, {}};
    auto r = co_await stream_.async_read_some(asio::buffer(buffer_),
                                              asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(r);
    begin_ = 0;
    end_ = std::get<1>(r);
    if (ec == asio::error::operation_aborted) base::throw_cancelled();
    if (ec == asio::error::eof || (!ec && end_ == 0)) {
      // The last unterminated fragment, if there is one, is returned now; later calls see eof_ and
      // give kEof without touching the stream.
      eof_ = true;
      co_return assembler_.finish();
    }
    if (ec) co_return LineRead{LineRead::Kind::kFailed, ec.message()};
  }
}

// ---- classification ----

std::string RpcError::message() const {
  switch (kind) {
    case Kind::kRemote: return "plugin answered with an error: " + remote;
    case Kind::kClosed: return "plugin connection closed before it responded";
    case Kind::kTimeout:
      // Warns about retrying because the plugin may have carried out the request even though no
      // answer came in time.
      return "plugin did not respond within " + std::to_string(timeout.count()) +
             "s; outcome unknown, query state before retrying";
    case Kind::kTooManyInFlight:
      return "plugin already has " + std::to_string(limit) +
             " requests in flight; wait for a response before sending more";
  }
  return {};
}

ParsedLine classify_stdout_line(std::string line) {
  // Moves `line` away, so it may only be called as the final step of a return.
  auto unparsed = [&]() -> ParsedLine {
    return IncomingMessage{IncomingUnparsed{std::move(line)}};
  };
  auto doc = json::parse_document(line);
  if (!doc || doc->kind != json::Kind::kObject) return unparsed();
  // Of a repeated envelope member the last one counts, as in every value tree.
  auto member = [&](std::string_view key) -> json::Node* {
    for (auto it = doc->members.rbegin(); it != doc->members.rend(); ++it)
      if (it->key == key) return &it->value;
    return nullptr;
  };
  auto* jsonrpc = member("jsonrpc");
  if (!jsonrpc || jsonrpc->kind != json::Kind::kString || jsonrpc->text != "2.0") return unparsed();
  auto* method = member("method");
  // A string method decides before result or error are looked at. With a non-null id the line is a
  // request; with a missing or null id it is a notification.
  if (method && method->kind == json::Kind::kString) {
    auto* p = member("params");
    nlohmann::json params = p ? json::to_tree(*p) : nlohmann::json::object();
    auto* id = member("id");
    if (id && id->kind != json::Kind::kNull) {
      // Cuts the params out of the line by their offsets, so `line` must still be unmodified here.
      // For {"a":1,"a":2} the text keeps both members while the tree keeps only the last.
      std::string text = p ? line.substr(p->begin, p->end - p->begin) : std::string("{}");
      return IncomingMessage{IncomingRequest{std::move(method->text), json::to_tree(*id),
                                             std::move(params), std::move(text)}};
    }
    return IncomingMessage{IncomingNotification{std::move(method->text), std::move(params)}};
  }
  auto* id = member("id");
  // Only unsigned integer ids can match the table's keys; a response with a string or negative id
  // is passed on as unparsed.
  if (!id || id->kind != json::Kind::kUint) return unparsed();
  const std::uint64_t n = id->uint;
  // The error is looked up first, so a response carrying both members counts as failed and its
  // result is dropped.
  if (auto* e = member("error"))
    return ParsedResponse{
        n, std::unexpected(RpcError{RpcError::Kind::kRemote, rpc_error_text(json::to_tree(*e))})};
  if (auto* r = member("result")) return ParsedResponse{n, std::move(*r)};
  return unparsed();
}

// ---- pending requests ----

PendingRequests::Insert PendingRequests::insert(std::uint64_t id, Slot slot, std::size_t limit) {
  std::lock_guard lock(m_);
  // Checked before the limit, so that a full table which is also closed reports kClosed. A refused
  // slot is destroyed with the parameter.
  if (closed_) return Insert::kClosed;
  if (slots_.size() >= limit) return Insert::kFull;
  slots_.insert_or_assign(id, std::move(slot));
  return Insert::kInserted;
}

// Taking the slot out under the lock gives it to exactly one caller; a second remove of the same
// id gets nullopt.
std::optional<PendingRequests::Slot> PendingRequests::remove(std::uint64_t id) {
  std::lock_guard lock(m_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  Slot s = std::move(it->second);
  slots_.erase(it);
  return s;
}

void PendingRequests::close() {
  // Declared outside the locked block so that the slots are destroyed after the mutex is released;
  // a waiter woken by that could otherwise block on the table. Setting closed_ and swapping under
  // one lock leaves no gap for an insert to slip through.
  std::unordered_map<std::uint64_t, Slot> gone;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    gone.swap(slots_);
  }
  // Destroying the slots unsent closes them for their waiters.
}

bool PendingRequests::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

std::size_t PendingRequests::size() const {
  std::lock_guard lock(m_);
  return slots_.size();
}

// ---- the I/O tasks ----

asio::awaitable<void> stdout_task(base::Fd out, std::shared_ptr<PendingRequests> pending,
                                  IncomingSender incoming) {
  auto ex = co_await asio::this_coro::executor;
  LineReader reader(ex, std::move(out));
  bool receiver_gone = false;
  for (;;) {
    LineRead read = co_await reader.read_line();
    std::optional<IncomingMessage> forward;
    if (read.kind == LineRead::Kind::kLine) {
      if (is_blank(read.text)) continue;
      auto parsed = classify_stdout_line(std::move(read.text));
      if (auto* resp = std::get_if<ParsedResponse>(&parsed)) {
        // The id may have been removed already or never used; such an answer is logged and not
        // forwarded to the session.
        auto slot = pending->remove(resp->id);
        if (slot) {
          slot->send(std::move(resp->outcome));
        } else {
          log::debug(kTransportTarget, "plugin answered an unknown request id", {{"id", resp->id}});
        }
        continue;
      }
      forward = std::move(std::get<IncomingMessage>(parsed));
    } else if (read.kind == LineRead::Kind::kTooLong) {
      forward = IncomingMessage{IncomingOversized{Stream::kStdout}};
    } else {
      if (read.kind == LineRead::Kind::kFailed)
        log::debug(kTransportTarget, "plugin stdout read failed", {{"error", read.text}});
      break;
    }
    // While this send waits, no further stdout is read, so responses queued behind this line in
    // the pipe wait as well.
    auto sent = co_await incoming.send(std::move(*forward));
    if (!sent) {
      receiver_gone = true;
      break;
    }
  }
  // Comes before the IncomingClosed send, which may have to wait for the session; the waiting
  // requests are released without depending on it.
  pending->close();
  if (!receiver_gone) {
    auto sent = co_await incoming.send(IncomingMessage{IncomingClosed{}});
    (void)sent;
  }
}

asio::awaitable<void> stderr_task(base::Fd err, IncomingSender incoming) {
  auto ex = co_await asio::this_coro::executor;
  LineReader reader(ex, std::move(err));
  for (;;) {
    LineRead read = co_await reader.read_line();
    std::optional<IncomingMessage> forward;
    if (read.kind == LineRead::Kind::kLine) {
      if (is_blank(read.text)) continue;
      forward = IncomingMessage{IncomingStderr{std::move(read.text)}};
    } else if (read.kind == LineRead::Kind::kTooLong) {
      forward = IncomingMessage{IncomingOversized{Stream::kStderr}};
    } else {
      if (read.kind == LineRead::Kind::kFailed)
        log::debug(kTransportTarget, "plugin stderr read failed", {{"error", read.text}});
      // Ends without sending IncomingClosed: only the end of stdout tells the session that the
      // plugin's output is over.
      co_return;
    }
    auto sent = co_await incoming.send(std::move(*forward));
    if (!sent) co_return;
  }
}

asio::awaitable<void> stdin_task(base::Fd in, OutboundReceiver outbound) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor stream(ex, in.release());
  // A plugin that closed its standard input must give a write error, not end korvel.
  static std::once_flag ignore_sigpipe;
  // The signal's disposition belongs to the whole process, so setting it once covers every
  // plugin's writer.
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  static const char kNewline = '\n';
  for (;;) {
    auto next = co_await outbound.recv();
    if (!next) co_return;  // closed and drained: dropping the pipe closes the plugin's stdin
    // The buffers only point at the message and the newline, so both must outlive the write;
    // `next` stays in the coroutine frame and kNewline is static.
    std::array<asio::const_buffer, 2> bufs{asio::buffer(*next), asio::buffer(&kNewline, 1)};
    auto r = co_await asio::async_write(stream, bufs, asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(r);
    if (ec == asio::error::operation_aborted) base::throw_cancelled();
    // The failed write may have sent part of a message, after which further lines could not be
    // framed correctly, so the writer stops instead of trying the next one.
    if (ec) {
      auto text = ec.message();
      log::debug(kTransportTarget, "plugin stdin write failed; stopping writer", {{"error", text}});
      outbound.close();
      co_return;
    }
  }
}

std::string oversized_notice(Stream stream) {
  std::string text = "plugin ";
  text += stream == Stream::kStdout ? "stdout" : "stderr";
  // The number repeats kLineLimit as text; change both together.
  text +=
      " line exceeded 1048576 bytes and was discarded; emit one UTF-8 JSON-RPC message or log "
      "entry per line below that limit";
  return text;
}

void report_oversized_line(DiagnosticsLimiter& limiter, std::string_view plugin_id, Stream stream) {
  limiter.limit(plugin_id, oversized_notice(stream));
}

}  // namespace korvel::plugins
