/*
 * Drives the MCP dispatch through handle_message the way a client's messages would, and checks the
 * guide text that the prompt hands out. The dispatch tests share one shape: a Fixture holds the
 * runtime, server and session, and its request() builds a message that send() runs to its end on
 * the test's thread, so what one message leaves in the session is there for the next. The
 * cancellation test runs its slow call in a task of its own, since send() would block on it. The
 * McpGuide tests need no server and call the guide functions directly.
 */
#include "core/mcp/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/guide.hpp"
#include "core/mcp/server.hpp"
#include "core/mcp/test_server.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

// An hour is far beyond the ten seconds the cancellation test waits, so a call of this tool ends
// in time only when it is cancelled.
boost::asio::awaitable<ToolAnswer> sleep_forever(CallContext) {
  co_await base::sleep_for(std::chrono::hours(1));
  co_return value_result(Json::object());
}
boost::asio::awaitable<ToolAnswer> answer_at_once(CallContext) {
  co_return value_result(Json{{"done", true}});
}

// The catalogue plus two tools of the test's own, without services.
struct Fixture {
  // Members are initialised in this order: `server` is built by test_server(), which already uses
  // `rt`, so the runtime must come first. It is also destroyed last, after the session and the
  // server.
  base::Runtime rt;
  McpServer server = test_server();
  McpSession session;

  // Runs while `server` is being initialised, so it may touch `rt` but neither `server` nor
  // `session`. A tool added here changes the count that the tools/list test expects.
  McpServer test_server() {
    auto tools = catalogue_tools();
    tools.add({"slow", "sleeps", empty_input_schema(), nullptr, &sleep_forever});
    tools.add({"quick", "answers", empty_input_schema(), nullptr, &answer_at_once});
    return bare_server(rt, std::move(tools));
  }
  // Runs one message to its end and returns its response object, or nullopt where the dispatch
  // gives none, as for a notification. The lambda may capture by reference because block_on waits
  // here for the coroutine.
  std::optional<Json> send(Json message) {
    json::Value value(message);
    auto answer =
        korvel::testing::block_on(rt, [&]() { return handle_message(server, session, rt, value); });
    if (!answer) return std::nullopt;
    return answer->tree();
  }
  // The id is 1 for every request, which works because each one ends before the next is sent. A
  // missing answer is recorded as a failure and read as null, so a caller's lookups yield null
  // instead of touching an empty optional.
  Json request(std::string method, Json params = Json::object()) {
    auto answer = send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
    EXPECT_TRUE(answer);
    return answer.value_or(Json());
  }
  Json initialize(std::string version) {
    return request("initialize", {{"protocolVersion", version},
                                  {"capabilities", Json::object()},
                                  {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  }
};

// An error object without `data`. The tests compare whole objects, so an unexpected `data` member
// fails them too.
Json error(int code, std::string message) {
  return {{"code", code}, {"message", std::move(message)}};
}

TEST(McpDispatch, InitializeNegotiatesTheVersionAndAnswersTheServerInformation) {
  // A supported version is echoed, and any other gets the server's default: "1999-01-01" is
  // answered "2025-11-25". The last row has a trailing space, which shows that versions are
  // compared exactly, without trimming.
  const std::pair<std::string, std::string> versions[] = {{"2025-06-18", "2025-06-18"},
                                                          {"2024-11-05", "2024-11-05"},
                                                          {"2025-11-25", "2025-11-25"},
                                                          {"1999-01-01", "2025-11-25"},
                                                          {"2025-11-25 ", "2025-11-25"}};
  for (const auto& [asked, answered] : versions) {
    // A fresh session for each version, as the session keeps what it negotiated.
    Fixture f;
    korvel::testing::CaptureLogs logs;
    auto response = f.initialize(asked);
    EXPECT_EQ(response["result"]["protocolVersion"], answered) << asked;
    EXPECT_EQ(f.session.negotiated_version(), answered);
    auto warned = logs.with_message(
        "client requested unsupported protocol version; falling back to server default");
    // For "2025-11-25 " the answer differs from what was asked by the space alone, and that still
    // counts as a fallback with one warning.
    ASSERT_EQ(warned.size(), asked == answered ? 0u : 1u) << asked;
    if (!warned.empty()) {
      EXPECT_EQ(warned[0].level, log::Level::kWarn);
      EXPECT_EQ(warned[0].field("client_requested"), asked);
      EXPECT_EQ(warned[0].field("server_fallback"), "2025-11-25");
    }
  }
  Fixture f;
  auto result = f.initialize("2025-11-25")["result"];
  // protocolVersion, serverInfo, capabilities and instructions; a fifth member would fail here.
  EXPECT_EQ(result.size(), 4u);
  EXPECT_EQ(result["serverInfo"], (Json{{"name", "korvel"}, {"version", "1.5.0"}}));
  EXPECT_EQ(result["capabilities"], (Json{{"prompts", Json::object()}, {"tools", Json::object()}}));
  // The length in bytes pins the whole text, so an edit of the instructions that changes their
  // length must change this number as well.
  EXPECT_EQ(result["instructions"].get<std::string>().size(), 1449u);
  EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("korvel is a desktop bar"));
  EXPECT_EQ(f.session.client_params()->tree()["clientInfo"]["name"], "t");
}

TEST(McpDispatch, FixedAnswersAndRefusals) {
  Fixture f;
  // The version matters to the table below: at "2026-07-28" ping would be refused instead of
  // answered.
  f.initialize("2025-11-25");
  struct Row {
    std::string method;
    Json params;
    Json expected;  // the whole response's result or error member
    bool is_error;
  };
  const Json discover_meta = {
      {"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-11-25"}}}};
  // A refused method gets -32601 with its own name as the message. A tools/call for a misspelt
  // tool gets -32602 instead, since the method exists and its params are at fault.
  const Row rows[] = {
      {"ping", Json::object(), Json::object(), false},
      {"completion/complete", Json::object(), {{"completion", {{"values", Json::array()}}}}, false},
      {"resources/list", Json::object(), {{"resources", Json::array()}}, false},
      {"resources/templates/list", Json::object(), {{"resourceTemplates", Json::array()}}, false},
      {"logging/setLevel", {{"level", "info"}}, error(-32601, "logging/setLevel"), true},
      {"resources/read", Json::object(), error(-32601, "resources/read"), true},
      {"resources/subscribe", Json::object(), error(-32601, "resources/subscribe"), true},
      {"resources/unsubscribe", Json::object(), error(-32601, "resources/unsubscribe"), true},
      {"subscriptions/listen", Json::object(), error(-32601, "subscriptions/listen"), true},
      {"tasks/get", Json::object(), error(-32601, "tasks/get"), true},
      {"tasks/update", Json::object(), error(-32601, "tasks/update"), true},
      {"tasks/cancel", Json::object(), error(-32601, "tasks/cancel"), true},
      {"no/such/Method", Json::object(), error(-32601, "no/such/Method"), true},
      {"tools/call", {{"name", "plugin_lis"}}, error(-32602, "tool not found"), true},
      {"server/discover", Json::object(),
       error(-32602,
             "request _meta is missing or has malformed required fields: missing "
             "`io.modelcontextprotocol/protocolVersion`"),
       true},
  };
  for (const auto& row : rows) {
    auto response = f.request(row.method, row.params);
    EXPECT_EQ(response["id"], 1);
    EXPECT_EQ(response["jsonrpc"], "2.0");
    // If the answer came in the other member, this lookup yields null, which equals no row's
    // expected value.
    EXPECT_EQ(response[row.is_error ? "error" : "result"], row.expected) << row.method;
  }
  auto discover = f.request("server/discover", discover_meta)["result"];
  EXPECT_EQ(discover["supportedVersions"],
            Json({"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"}));
  EXPECT_EQ(discover["serverInfo"]["name"], "korvel");
  // A version named in a request's _meta is not negotiated: where initialize falls back to the
  // default, this is refused with the requested version and the supported ones, although the
  // session itself has agreed on a version.
  auto unsupported = f.request(
      "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2030-01-01"}}}});
  EXPECT_EQ(unsupported["error"]["code"], -32022);
  EXPECT_EQ(unsupported["error"]["message"], "Unsupported protocol version");
  EXPECT_EQ(unsupported["error"]["data"]["requested"], "2030-01-01");
  EXPECT_EQ(unsupported["error"]["data"]["supported"].size(), 5u);
  // A notification gets no answer.
  EXPECT_FALSE(f.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

// The same ping is answered with an empty object at "2025-11-25", so the answer follows the
// version the session negotiated.
TEST(McpDispatch, ASessionAtTheNewestVersionRefusesPing) {
  Fixture f;
  f.initialize("2026-07-28");
  EXPECT_EQ(f.request("ping")["error"], error(-32601, "ping"));
}

// No initialize is sent here: the dispatch lists and calls tools and prompts for a session that
// has negotiated no version.
TEST(McpDispatch, ToolsAndPromptsComeFromTheRouters) {
  Fixture f;
  auto tools = f.request("tools/list")["result"]["tools"];
  // 37 tools of the catalogue plus "slow" and "quick"; a tool added to the catalogue raises this
  // number.
  ASSERT_EQ(tools.size(), 39u);  // the catalogue and the two of this test
  EXPECT_FALSE(f.request("tools/list")["result"].contains("nextCursor"));
  auto quick = f.request("tools/call", {{"name", "quick"}, {"arguments", Json::object()}});
  EXPECT_EQ(quick["result"]["structuredContent"], (Json{{"done", true}}));
  EXPECT_EQ(quick["result"]["isError"], false);
  // The text content carries the same value as structuredContent, as compact JSON.
  EXPECT_EQ(quick["result"]["content"][0]["text"], R"({"done":true})");
  // What is wrong with a call's params, in the decoder's words.
  struct Row {
    Json params;
    std::string message;  // of the -32602 answer
  };
  // The first two rows fail on the params of tools/call itself. The last two name a tool that
  // takes parameters and fail on its arguments, which the longer prefix tells apart.
  const Row rows[] = {
      {{{"name", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"arguments", Json::object()}}, "missing field `name`"},
      {{{"name", "plugin_read"}, {"arguments", {1}}},
       "failed to deserialize parameters: invalid type: sequence, expected a map"},
      {{{"name", "plugin_read"}, {"arguments", "x"}},
       "failed to deserialize parameters: invalid type: string \"x\", expected a map"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(f.request("tools/call", row.params)["error"],
              (Json{{"code", -32602}, {"message", row.message}}))
        << row.params;
  // A tool without parameters never looks at its arguments, whatever they are.
  for (const Json& arguments : {Json("x"), Json({1}), Json(7)})
    EXPECT_EQ(f.request("tools/call", {{"name", "quick"},
                                       {"arguments", arguments}})["result"]["structuredContent"],
              (Json{{"done", true}}))
        << arguments;

  auto prompts = f.request("prompts/list")["result"]["prompts"];
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["name"], "design_plugin");
  EXPECT_FALSE(prompts[0].contains("arguments"));
  auto unknown = f.request("prompts/get", {{"name", "nope"}})["error"];
  EXPECT_EQ(unknown, (Json{{"code", -32602},
                           {"message", "prompt 'nope' not found"},
                           {"data", {{"available_prompts", {"design_plugin"}}}}}));
  // The prompt declares no arguments, and one sent anyway does not make the call fail.
  auto prompt = f.request("prompts/get", {{"name", "design_plugin"}, {"arguments", {{"x", 1}}}});
  auto messages = prompt["result"]["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_FALSE(prompt["result"].contains("description"));
  EXPECT_EQ(messages[0]["content"]["text"], design_prompt_text(plugin_guide_document()));
}

TEST(McpDispatch, ACancelledRequestEndsAndItsAnswerIsDropped) {
  Fixture f;
  // Both are declared after `f` and so go before its runtime. If a failed ASSERT returns early
  // while the task still runs, the task's own shares keep them alive.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto answer = std::make_shared<std::optional<json::Value>>();
  Fixture* fx = &f;
  // The id "s-1" differs from the 1 that request() uses, so the ping below does not collide with
  // this call in the session's map of requests in flight.
  auto task = base::spawn(f.rt, "slow call", [fx, done, answer]() -> boost::asio::awaitable<void> {
    json::Value message(Json{{"jsonrpc", "2.0"},
                             {"id", "s-1"},
                             {"method", "tools/call"},
                             {"params", {{"name", "slow"}}}});
    *answer = co_await handle_message(fx->server, fx->session, fx->rt, message);
    *done = true;
  });
  // Polls: a request's start announces itself to no waiter outside the session.
  ASSERT_TRUE(korvel::testing::eventually([&] { return f.session.requests_in_flight() == 1; }));
  // Another request of the session is answered meanwhile.
  EXPECT_EQ(f.request("ping")["result"], Json::object());
  // A cancellation naming another id changes nothing.
  EXPECT_FALSE(f.send({{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", "s-2"}}}}));
  EXPECT_FALSE(*done);
  EXPECT_FALSE(f.send({{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", "s-1"}, {"reason", "user"}}}}));
  // The task's end must come before `answer` is read, as the task writes that plain optional
  // without a lock.
  ASSERT_TRUE(task.wait_blocking(std::chrono::seconds(10)));
  // Tells a normal return from an exception: had handle_message thrown on the cancellation, the
  // task would have ended with this still false, and the empty `answer` below would prove nothing.
  ASSERT_TRUE(done->load());
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(f.session.requests_in_flight(), 0u);
}

// --- the guide and the prompt ---------------------------------------------------------

TEST(McpGuide, ThePromptListsTheGoldenPathStepByStep) {
  const std::string first =
      "Design or revise the current korvel plugin. Follow the golden path completely — it is "
      "plugin_guide's goldenPath, so the two cannot drift:\n";
  struct Row {
    std::string_view guide;
    std::string rest;
  };
  // The number printed is the entry's "step" member, not its position, so an entry without one
  // reads "null."; a "do" or "done" that is missing or no string becomes empty text. A guide whose
  // goldenPath is missing or no array gives the first line alone.
  const Row rows[] = {
      {R"({"goldenPath":[{"step":1,"do":"Map.","done":"Known."},{"step":2,"do":"Write.","done":"Written."}]})",
       "1. Map. Done when: Known.\n2. Write. Done when: Written."},
      {R"({"goldenPath":[7,{"do":5,"done":"x"}]})", "null.  Done when: \nnull.  Done when: x"},
      {R"({"version":1})", ""},
      {R"({"goldenPath":{}})", ""},
      {R"([1])", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(design_prompt_text(Json::parse(row.guide)), first + std::string(row.rest))
        << row.guide;
  // The built-in guide: the first line and six steps.
  auto text = design_prompt_text(plugin_guide_document());
  // One line break ends the first line and five separate the six steps, with none after the last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_NE(text.find("\n1. "), std::string::npos);
  EXPECT_NE(text.find("\n6. "), std::string::npos);
}

TEST(McpGuide, ABrokenGuideIsLoggedOnceAndReadsAsNull) {
  korvel::testing::CaptureLogs logs;
  // The object is never closed, so parsing fails; the caller gets null rather than an exception.
  EXPECT_TRUE(parse_guide("{\"version\": 1,").is_null());
  auto events = logs.with_message("bundled plugin-guide/guide.json is invalid");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kError);
  EXPECT_EQ(events[0].target, "korvel_core::mcp::guide_tools");
  EXPECT_TRUE(events[0].field("error"));
  // The failed parse leaves the built-in guide as it was.
  EXPECT_EQ(plugin_guide_document()["version"], 1);
}

}  // namespace
}  // namespace korvel::mcp
