/*
 * Pins the exact text of what a plugin or a log reader gets: encoded messages, host error
 * sentences, quoted text, queued replies and the verdicts on declared commands. Most expected
 * values are whole strings, so a change of key order, spacing or wording fails here. The encoding
 * tests call plain functions, the rpc test drives coroutines through block_on and reads the queue
 * afterwards, and the command test parses JSON text before reading the declarations, since some
 * faults exist only in text.
 */
#include "core/plugins/session/protocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/plugins/package/quoted.hpp"
#include "core/plugins/session/commands.hpp"
#include "core/plugins/session/rpc.hpp"
#include "tests/support/block_on.hpp"

namespace korvel::plugins {
namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;

TEST(PluginProtocol, MessagesAreCompactWithKeysInByteOrder) {
  // Both levels start out of order, b before a and z before y, so sorting has to reach nested
  // objects too.
  EXPECT_EQ(encode_result("abc", Json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}),
            R"({"id":"abc","jsonrpc":"2.0","result":{"a":{"y":2,"z":1},"b":1}})");
  EXPECT_EQ(encode_result(7, nullptr), R"({"id":7,"jsonrpc":"2.0","result":null})");
  // No data member, code before message.
  EXPECT_EQ(encode_error(Json::array({1}), kInvalidParams, "bad \"x\""),
            R"({"error":{"code":-32602,"message":"bad \"x\""},"id":[1],"jsonrpc":"2.0"})");
  EXPECT_EQ(encode_notification("provider.data", Json{{"kind", "cpu"}}),
            R"({"jsonrpc":"2.0","method":"provider.data","params":{"kind":"cpu"}})");
  EXPECT_EQ(encode_request(1, "initialize", Json::object()),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
  // Text that is not UTF-8 still yields a valid message.
  EXPECT_EQ(
      encode_error(1, kInternalError, "a\xff"),
      "{\"error\":{\"code\":-32603,\"message\":\"a\xEF\xBF\xBD\"},\"id\":1,\"jsonrpc\":\"2.0\"}");
}

TEST(PluginProtocol, HostErrorsReachThePluginWithTheirCodeAndSentence) {
  using Code = HandlerError::Code;
  struct Case {
    HandlerError error;
    std::int64_t code;
    std::string message;
  };
  // The first row shows that the sentence keeps a quote inside the method name bare; escaping for
  // JSON happens later, when the message is encoded. Rows with an empty detail check sentences
  // that do not depend on it.
  const Case cases[] = {
      {{Code::kUnknownMethod, "a\"b"}, kMethodNotFound, "unknown method \"a\"b\""},
      {{Code::kSettingsNotObject, {}},
       kInvalidParams,
       "settings.set requires \"settings\" to be a JSON object"},
      {{Code::kSettingsUnavailable, {}},
       kInternalError,
       "saving settings failed: the settings service is unavailable"},
      {{Code::kSettingsNotSaved, "disk full"}, kInternalError, "saving settings failed: disk full"},
      {{Code::kAlreadySubscribed, {}},
       kInvalidParams,
       "provider kind is already subscribed; subscribe once per kind"},
      {{Code::kMediaUnavailable, {}},
       kInvalidParams,
       "the media provider is not available on this platform"},
      {{Code::kDesktopBusy, {}},
       kDesktopServiceError,
       "desktop service queue is full or unavailable; retry later"},
      {{Code::kDesktopStopped, {}}, kDesktopServiceError, "desktop service stopped"},
      {{Code::kDesktopTimedOut, {}},
       kDesktopServiceError,
       "desktop service timed out; query state before retrying"},
      {{Code::kSessionEnded, {}}, kDesktopServiceError, "plugin session ended"},
      // The desktop services' own sentence goes to the plugin as it is.
      {{Code::kDesktopFailed, "no popup window"}, kDesktopServiceError, "no popup window"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // The expected line comes from the general form with the row's code and sentence, so this
    // checks the choice of both and leaves the envelope to the test above.
    EXPECT_EQ(encode_error(3, c.error), encode_error(3, c.code, c.message)) << c.message;
  }
}

TEST(PluginProtocol, ErrorMemberBecomesOneLineOfText) {
  struct Case {
    const char* error;
    const char* text;
  };
  // The number rows walk the edges of signed 64 bits: 9223372036854775807 and -9223372036854775808
  // are shown, one step beyond either is not. On the low side nlohmann can no longer hold the
  // value as an integer and parses it as a floating-point number, which rpc_error_text treats like
  // 1.5.
  const Case cases[] = {
      {R"({"message":"boom","code":-32601})", "boom (code -32601)"},
      {R"({"message":"boom","code":0})", "boom (code 0)"},
      {R"({"message":"boom","code":9223372036854775807})", "boom (code 9223372036854775807)"},
      {R"({"message":"boom","code":-9223372036854775808})", "boom (code -9223372036854775808)"},
      // Beyond signed 64 bits: no usable code.
      {R"({"message":"boom","code":9223372036854775808})", "boom"},
      {R"({"message":"boom","code":18446744073709551615})", "boom"},
      {R"({"message":"boom","code":-9223372036854775809})", "boom"},
      {R"({"message":"boom","code":1.5})", "boom"},
      {R"({"message":"boom","code":"7"})", "boom"},
      {R"({"message":"boom"})", "boom"},
      {R"("boom")", R"("boom")"},  // not an object: its JSON text
      {R"({})", R"({})"},
      {R"({"message":5,"code":1})", R"({"code":1,"message":5})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc_error_text(Json::parse(c.error)), c.text) << c.error;
  }
}

TEST(PluginProtocol, QuotedTextEscapesWhatCouldHideOrBreakAMessage) {
  EXPECT_EQ(quoted_text("clock"), R"("clock")");
  EXPECT_EQ(quoted_text("a\"b\\c"), R"("a\"b\\c")");
  // The length 4 keeps the NUL at the end; built from the bare literal, the string would stop
  // before it.
  EXPECT_EQ(quoted_text(std::string("\t\r\n\0", 4)), R"("\t\r\n\0")");
  // The escape character (1b) and the zero-width space U+200B, encoded as e2 80 8b, become code
  // point escapes, while the printable `[0m` stays. The é in the next check is printable too and
  // is left alone.
  EXPECT_EQ(quoted_text("\x1b[0m\xe2\x80\x8b"), R"("\u{1b}[0m\u{200b}")");
  EXPECT_EQ(quoted_text("héllo"), "\"héllo\"");
}

TEST(PluginRpc, RepliesAndNotificationsGoToTheQueueUntilItCloses) {
  base::Runtime rt;
  // Four slots hold the three messages sent below, so no send has to wait although nothing is
  // received until the coroutine is done.
  auto [tx, rx] = base::make_queue<std::string>(4);
  auto sent = testing::block_on(rt, [&, &tx = tx]() -> asio::awaitable<bool> {
    co_await reply_result(tx, "abc", Json::object());
    co_await reply_error(tx, 7, kMethodNotFound, "nope");
    Json params = {{"x", 1}};
    co_return co_await send_notification(params, "event", tx);
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.try_recv(), R"({"id":"abc","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(rx.try_recv(), R"({"error":{"code":-32601,"message":"nope"},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(rx.try_recv(), R"({"jsonrpc":"2.0","method":"event","params":{"x":1}})");

  // Closing from the receiving end leaves the sender usable: send_notification reports the closed
  // queue as false, and the reply before it must neither hang nor throw.
  rx.close();
  auto after_close = testing::block_on(rt, [&, &tx = tx]() -> asio::awaitable<bool> {
    co_await reply_result(tx, 1, nullptr);  // dropped silently
    co_return co_await send_notification(Json::object(), "event", tx);
  });
  EXPECT_FALSE(after_close);
}

// Makes a declaration that passes with its defaults, so a row only has to spell out the member it
// is about.
Json command(std::string name, std::string description = "does a thing",
             Json input = Json::object(), Json output = Json::object()) {
  return Json{{"name", std::move(name)},
              {"description", std::move(description)},
              {"inputSchema", std::move(input)},
              {"outputSchema", std::move(output)}};
}

TEST(PluginCommands, DeclarationsFollowTheRules) {
  // One sentence covers names, duplicates, descriptions and schemas, so a matching error does not
  // tell which rule was hit; the `why` text has to say what a row is about.
  const std::string rule =
      "commands need unique 1–128 character names (letters, digits, '.', '_', '-'), a "
      "description, and object schemas";
  // The names c0, c1 and so on differ, so only the count can decide; repeated names would break
  // the uniqueness rule.
  auto many = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(command("c" + std::to_string(i)));
    return list;
  };
  auto with_extra = command("a");
  with_extra["extra"] = 1;
  auto missing = command("a");
  missing.erase("outputSchema");
  struct Case {
    const char* why;
    Json commands;
    std::string error;  // empty: accepted
  };
  // Limits are tested in pairs, one value at the edge and one past it: 64 and 65 commands, 128 and
  // 129 name bytes, 4096 and 4097 description bytes. An extra or absent member gets an error that
  // names the field instead of the shared rule sentence.
  const Case cases[] = {
      {"64 commands are the limit", many(64), ""},
      {"65 are too many", many(65), "initialize.commands supports at most 64 commands"},
      {"name of 128 bytes", Json::array({command(std::string(128, 'a'))}), ""},
      {"name of 129 bytes", Json::array({command(std::string(129, 'a'))}), rule},
      {"empty name", Json::array({command("")}), rule},
      {"blank in name", Json::array({command("do it")}), rule},
      {"non-ASCII letter", Json::array({command("caf\xc3\xa9")}), rule},
      {"same name twice", Json::array({command("a.b"), command("a.b")}), rule},
      {"names are case-sensitive", Json::array({command("A"), command("a")}), ""},
      {"empty description", Json::array({command("a", "")}), rule},
      {"description of 4096 bytes", Json::array({command("a", std::string(4096, 'd'))}), ""},
      {"description of 4097 bytes", Json::array({command("a", std::string(4097, 'd'))}), rule},
      {"array input schema", Json::array({command("a", "d", Json::array())}), rule},
      {"a fifth member", Json::array({with_extra}),
       "invalid initialize.commands: unknown field `extra`, expected one of `name`, "
       "`description`, `inputSchema`, `outputSchema`"},
      {"a missing member", Json::array({missing}),
       "invalid initialize.commands: missing field `outputSchema`"},
      {"entry not an object", Json::array({5}),
       "invalid initialize.commands: invalid type: integer `5`, expected struct PluginCommandInfo"},
      {"list not an array", Json::object(),
       "invalid initialize.commands: invalid type: map, expected a sequence"},
  };
  // Reads from text because the parsed document keeps members that appear twice, which a Json tree
  // would have merged.
  auto read = [](const std::string& text) {
    auto node = korvel::json::parse_document(text);
    EXPECT_TRUE(node) << text;
    return read_initialize_commands(*node);
  };
  for (const auto& c : cases) {
    auto got = read(c.commands.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.why << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.why;
      EXPECT_EQ(got.error().message(), c.error) << c.why;
    }
  }
  // Forms a value tree cannot show: a member given twice, and a command as an array.
  const std::pair<const char*, std::string> texts[] = {
      {R"([{"name":"a","name":"b","description":"d","inputSchema":{},"outputSchema":{}}])",
       "invalid initialize.commands: duplicate field `name`"},
      {R"([{"name":"a","description":"d","inputSchema":{},"outputSchema":{},"inputSchema":{}}])",
       "invalid initialize.commands: duplicate field `inputSchema`"},
      {R"([["a","d",{},{}]])", ""},
      {R"([["a","d",{}]])",
       "invalid initialize.commands: invalid length 3, expected struct PluginCommandInfo with 4 "
       "elements"},
      {R"([["a","d",{},[]]])", rule},
      {R"([{"name":5,"description":"d","inputSchema":{},"outputSchema":{}}])",
       "invalid initialize.commands: invalid type: integer `5`, expected a string"},
      {"null", "invalid initialize.commands: invalid type: null, expected a sequence"},
  };
  // A command given as an array is read by position: name, description, input schema, output
  // schema. Four elements pass, three give the length error, and `[]` as the fourth has the right
  // length but breaks the rule on object schemas. An empty error string again means accepted.
  for (const auto& [text, error] : texts) {
    auto got = read(text);
    if (error.empty()) {
      EXPECT_TRUE(got.has_value()) << text << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << text;
      EXPECT_EQ(got.error().message(), error) << text;
    }
  }
  // A result that is no object, or has no `commands`, declares none.
  for (const char* result : {"{}", "null", "[]", R"({"other":[1]})"}) {
    // This takes the whole initialize result, not the list, which is why null passes here but was
    // refused as a list above.
    auto got = read_initialize_result(*korvel::json::parse_document(result));
    ASSERT_TRUE(got.has_value()) << result;
    EXPECT_TRUE(got->empty()) << result;
  }
  auto ok = read(Json::array({command("x", "d", Json{{"type", "object"}})}).dump());
  ASSERT_TRUE(ok.has_value());
  // The dumped input starts with `description`, as Json sorts its keys, but the expected text
  // starts with `name`; command_info_json keeps an order of its own.
  EXPECT_EQ(command_info_json(ok->front()).dump(),
            R"({"name":"x","description":"d","inputSchema":{"type":"object"},"outputSchema":{}})");
}

}  // namespace
}  // namespace korvel::plugins
