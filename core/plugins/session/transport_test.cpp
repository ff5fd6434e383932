/*
 * Drives the plugin stdout path from raw bytes to protocol messages, then the failure of pending
 * requests and the limits on diagnostics. The framing tests cut byte streams at chosen offsets and
 * compare the assembled reads; the classification tests turn single lines into short descriptions
 * that can be compared as strings. The request test runs the real reader task on a pipe and closes
 * the write end while a request waits. The limiter test reads the written log files back, so it
 * checks what reaches the disk.
 */
#include "core/plugins/session/transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/client.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/logfile.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ReadKind = LineRead::Kind;

}  // namespace

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// LineRead and not in the unnamed one, which is closed above and reopened below. The kind is
// printed as its number.
void PrintTo(const LineRead& r, std::ostream* os) {
  *os << "{" << static_cast<int>(r.kind) << ", \"" << r.text << "\"}";
}

namespace {

// Feeds `stream` to an assembler in chunks cut at the given offsets and collects the reads.
std::vector<LineRead> frame(std::string_view stream, std::vector<std::size_t> cuts) {
  // The cuts must ascend and lie within the stream, because each chunk runs from the previous cut
  // to the next. The stream's size is added as the last cut so that the tail is fed too.
  std::vector<LineRead> out;
  LineAssembler a;
  std::size_t pos = 0;
  cuts.push_back(stream.size());
  for (auto cut : cuts) {
    std::string_view chunk = stream.substr(pos, cut - pos);
    // One feed call yields at most one read and reports how many bytes it used, so a chunk holding
    // several lines is fed again with the rest until nothing is left.
    while (!chunk.empty()) {
      auto fed = a.feed(chunk);
      chunk.remove_prefix(fed.first);
      if (fed.second) out.push_back(*fed.second);
    }
    pos = cut;
  }
  // finish() adds exactly one read: the unterminated tail if there is one, otherwise the end
  // marker. A stream that ends in a line feed therefore ends in eof() here, and one with a tail
  // does not.
  out.push_back(a.finish());
  return out;
}

LineRead line(std::string text) { return {ReadKind::kLine, std::move(text)}; }
LineRead too_long() { return {ReadKind::kTooLong, {}}; }
LineRead eof() { return {ReadKind::kEof, {}}; }

TEST(LineFraming, EverySplitOffsetGivesTheSameLines) {
  const std::string stream =
      "{\"jsonrpc\":\"2.0\",\"method\":\"log\"}\r\n\nsecond line\n\xff\xfe tail without lf";
  // The carriage return before a line feed is removed, the empty line is kept, and each of the two
  // invalid bytes becomes its own U+FFFD. The last line comes from finish(), so no eof() follows
  // it.
  const std::vector<LineRead> expected{line("{\"jsonrpc\":\"2.0\",\"method\":\"log\"}"), line(""),
                                       line("second line"),
                                       line("\xEF\xBF\xBD\xEF\xBF\xBD tail without lf")};
  EXPECT_EQ(frame(stream, {}), expected);
  for (std::size_t i = 1; i < stream.size(); ++i) {
    EXPECT_EQ(frame(stream, {i}), expected) << "split at " << i;
    // With two cuts the middle chunk can begin and end inside a line, or between the carriage
    // return and its line feed, so state must survive more than one feed call.
    for (std::size_t j = i + 1; j < stream.size(); j += 7)
      EXPECT_EQ(frame(stream, {i, j}), expected) << "split at " << i << " and " << j;
  }
}

TEST(LineFraming, LimitIsOneMebibyteOfContentIncludingCarriageReturn) {
  const std::string exact(kLineLimit, 'a');
  // Exactly kLineLimit bytes still pass, as the line feed is not counted.
  EXPECT_EQ(frame(exact + "\nnext\n", {}),
            (std::vector<LineRead>{line(exact), line("next"), eof()}));
  // The carriage return is counted before it is removed: kLineLimit + 1 bytes stand before the
  // line feed, so the line is refused although its visible text would fit.
  EXPECT_EQ(frame(exact + "\r\nnext\n", {}),
            (std::vector<LineRead>{too_long(), line("next"), eof()}));
  // A 3 MiB line cut into 8 KiB reads is dropped whole; the stream stays in sync.
  const std::string big(3 * kLineLimit, 'b');
  std::vector<std::size_t> cuts;
  // 3 MiB in steps of 8 KiB make 384 pieces and 383 cuts here; frame() adds the final one, so the
  // last chunk holds 8 KiB of the long line plus the four bytes after it.
  for (std::size_t c = kReadBuffer; c < big.size(); c += kReadBuffer) cuts.push_back(c);
  EXPECT_EQ(frame(big + "\n{}\n", cuts), (std::vector<LineRead>{too_long(), line("{}"), eof()}));
  // Without a line feed the oversized line is reported by finish(), once, and takes the place of
  // the end marker.
  EXPECT_EQ(frame(big, {}), (std::vector<LineRead>{too_long()}));
}

// What a stdout line turns into.
std::string describe(const ParsedLine& p) {
  // A response is its own alternative of ParsedLine; everything else is wrapped in an
  // IncomingMessage. A failed outcome shows the remote error text instead of the result.
  if (auto* r = std::get_if<ParsedResponse>(&p))
    return "response " + std::to_string(r->id) + " " +
           (r->outcome ? json::to_tree(*r->outcome).dump() : "error " + r->outcome.error().remote);
  const auto& m = std::get<IncomingMessage>(p);
  if (auto* q = std::get_if<IncomingRequest>(&m))
    return "request " + q->method + " " + q->id.dump() + " " + q->params.dump() + " as " +
           q->params_text;
  if (auto* n = std::get_if<IncomingNotification>(&m))
    return "notification " + n->method + " " + n->params.dump();
  if (std::holds_alternative<IncomingUnparsed>(m)) return "unparsed";
  return "other";
}

TEST(StdoutLines, AreClassifiedAsTheProtocolSays) {
  // The rules these rows fix: a null id makes a notification, and missing params become an empty
  // object. An error wins over a result in the same response. An error code is shown only if it is
  // an integer in range, so 1.5 and 18446744073709551615 (2^64 - 1) are left out. A response id
  // must be written as a non-negative integer, so 5.0 and 5e0 are refused although they equal 5.
  // Two documents on one line are unparsed as a whole.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"jsonrpc":"2.0","method":"log"})", "notification log {}"},
      {R"({"jsonrpc":"2.0","method":"log","id":null,"params":[1]})", "notification log [1]"},
      {R"({"jsonrpc":"2.0","method":"settings.get","id":"abc"})",
       "request settings.get \"abc\" {} as {}"},
      // The value tree keeps the last of a repeated field; the text keeps both, as written.
      {R"({"jsonrpc":"2.0","id":1,"method":"audio.status","params": {"playbackId":"a", "playbackId":"b"} })",
       R"(request audio.status 1 {"playbackId":"b"} as {"playbackId":"a", "playbackId":"b"})"},
      {R"({"jsonrpc":"2.0","id":5,"result":{"a":1},"error":{"message":"boom","code":-32601}})",
       "response 5 error boom (code -32601)"},
      {R"({"jsonrpc":"2.0","id":5,"error":{"message":"boom","code":1.5}})",
       "response 5 error boom"},
      {R"({"jsonrpc":"2.0","id":5,"error":{"message":"boom","code":18446744073709551615}})",
       "response 5 error boom"},
      {R"({"jsonrpc":"2.0","id":5,"error":"bad"})", "response 5 error \"bad\""},
      {R"({"jsonrpc":"2.0","id":7,"result":null})", "response 7 null"},
      {R"({"jsonrpc":"2.0","id":"5","result":1})", "unparsed"},
      {R"({"jsonrpc":"2.0","id":-5,"result":1})", "unparsed"},
      {R"({"jsonrpc":"2.0","id":5.0,"result":1})", "unparsed"},
      {R"({"jsonrpc":"2.0","id":5e0,"result":1})", "unparsed"},
      {R"({"jsonrpc":"2.0","id":5})", "unparsed"},
      {R"({"jsonrpc":"1.0","method":"log"})", "unparsed"},
      {R"({"jsonrpc":"2.0","method":"a"} {"jsonrpc":"2.0","method":"b"})", "unparsed"},
      {"[]", "unparsed"},
      {"{}", "unparsed"},
      {"42", "unparsed"},
      {"Traceback (most recent call last):", "unparsed"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(describe(classify_stdout_line(text)), want) << text;
}

TEST(StdoutLines, InvalidUtf8InsideAStringReachesTheParserAsReplacement) {
  LineAssembler a;
  // 0xC3 opens a two-byte sequence, but a quote follows. Only the 0xC3 may be replaced: if the
  // quote were swallowed with it, the JSON string would not end and the line would be unparsed.
  auto fed = a.feed("{\"jsonrpc\":\"2.0\",\"method\":\"log\",\"params\":{\"m\":\"a\xC3\"}}\n");
  ASSERT_TRUE(fed.second);
  EXPECT_EQ(describe(classify_stdout_line(fed.second->text)),
            "notification log {\"m\":\"a\xEF\xBF\xBD\"}");
}

// The outcome of one request with a deadline far away: a request that waits for it shows as
// the wrong error.
asio::awaitable<std::string> request_outcome(RpcClient client, std::string method) {
  auto r = co_await send_request(client, method, nlohmann::json::object(), 60s);
  co_return r ? std::string("answered") : r.error().message();
}

TEST(PendingRequests, OnceThePluginOutputHasEndedEveryRequestFailsAsClosed) {
  base::Runtime rt;
  auto made = make_rpc_client();
  RpcClient client = made.first;
  int fds[2];
  // Close-on-exec keeps a child process from inheriting the write end, which would hold the pipe
  // open and delay the end of the output.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::Fd output(fds[0]), plugin_end(fds[1]);
  auto incoming = base::make_queue<IncomingMessage>(kIncomingCapacity);
  const std::string closed = "plugin connection closed before it responded";

  // Shared with the task, so the string still exists if a failed assertion leaves the test while
  // the request is waiting.
  auto waiting = std::make_shared<std::string>();
  auto first = base::spawn(rt, "waiting request", [client, waiting]() -> asio::awaitable<void> {
    *waiting = co_await request_outcome(client, "initialize");
  });
  // Polls: a request's entry in the pending table announces itself to no waiter.
  ASSERT_TRUE(testing::eventually([&] { return client.pending->size() == 1; }));
  // Closed only after the request is in the pending table; the reader then meets the end of the
  // output with one request waiting. Closed earlier, the request could be refused on entry, and
  // the waiting case would go untested.
  plugin_end.reset();
  testing::block_on(
      rt, [&] { return stdout_task(std::move(output), client.pending, std::move(incoming.first)); },
      90s);
  // The 90 s limit is longer than the request's own 60 s deadline, so a request that was not
  // failed by the close ends with its timeout error and shows up in the comparison below.
  ASSERT_TRUE(first.wait_blocking(90s));
  EXPECT_EQ(*waiting, closed);
  auto last = incoming.second.try_recv();
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<IncomingClosed>(*last));

  EXPECT_EQ(testing::block_on(
                rt, [&] { return request_outcome(client, "ping"); }, 90s),
            closed);
  EXPECT_EQ(client.pending->size(), 0u);
  // Only the first request was put on the way to the plugin.
  EXPECT_TRUE(made.second.try_recv());
  // The first receive took "initialize"; an empty queue now shows that "ping" was refused before
  // anything was sent.
  EXPECT_FALSE(made.second.try_recv());
}

TEST(DiagnosticsLimiter, WritesEachTextOnceAndAtMost128ThenOneNotice) {
  testing::ScratchDir dir;
  DiagnosticsLimiter limiter(dir.path());
  // The same text a thousand times must leave one line, while the 200 distinct texts below leave
  // 128 lines and one closing notice, 129 in all.
  for (int i = 0; i < 1000; ++i) report_oversized_line(limiter, "demo", Stream::kStdout);
  for (int i = 0; i < 200; ++i) limiter.limit("other", "notice " + std::to_string(i));
  auto lines = [&](const std::string& id) {
    auto text = testing::read_file(dir / ("plugin-" + id + ".log"));
    std::vector<nlohmann::json> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto lf = text.find('\n', pos);
      out.push_back(nlohmann::json::parse(text.substr(pos, lf - pos)));
      pos = lf + 1;
    }
    return out;
  };
  auto demo = lines("demo");
  ASSERT_EQ(demo.size(), 1u);
  EXPECT_EQ(demo[0]["message"], oversized_notice(Stream::kStdout));
  EXPECT_EQ(demo[0]["source"], "core");
  auto other = lines("other");
  ASSERT_EQ(other.size(), 129u);
  EXPECT_EQ(other[127]["message"], "notice 127");
  EXPECT_TRUE(other[128]["message"].get<std::string>().starts_with("more than 128 distinct"));
  limiter.forget("other");
  limiter.limit("other", "notice 0");
  EXPECT_EQ(lines("other").size(), 130u);
}

}  // namespace
}  // namespace korvel::plugins
