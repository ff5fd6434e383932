/*
 * Checks the handlers from the outside by feeding whole JSON-RPC lines to a Session and comparing
 * the replies, diagnostics, log entries and render events that come out. Session wires a
 * PluginHostContext to in-memory fakes for diagnostics, log and settings, and to a real runtime,
 * event bus, provider hub and outbound queue. Its feed() routes a line by its id and then drains
 * the queue, and renders() drains the event bus. The last two tests skip the session and call the
 * exported readers directly with parsed params.
 */
#include "core/plugins/session/handlers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/plugins/session/protocol.hpp"
#include "core/providers/data.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;

// Keeps the texts in call order without merging repeats, so a test sees each call a handler makes.
// The mutex follows the sink's contract, which allows calls from any thread.
struct RecordingDiagnostics : DiagnosticsSink {
  std::mutex m;
  std::vector<std::string> texts;
  void limit_diagnostics(std::string_view plugin_id, std::string_view text) override {
    std::lock_guard lock(m);
    // The sessions here use the id "demo", so a handler that passed on some other id would fail
    // whichever test is running.
    EXPECT_EQ(plugin_id, "demo");
    texts.emplace_back(text);
  }
};

struct RecordingLog : PluginLogSink {
  std::vector<Json> entries;
  void append_plugin_log(std::string_view level, std::string_view source, std::string_view message,
                         const Json* fields) override {
    Json e = {{"level", level}, {"source", source}, {"message", message}};
    // The key is added only for a non-null pointer, which keeps an entry without fields apart from
    // one whose fields are JSON null.
    if (fields) e["fields"] = *fields;
    entries.push_back(std::move(e));
  }
};

struct MemorySettings : PluginSettingsStore {
  // The transparent comparator lets find() take the string_view id without building a std::string.
  std::map<std::string, Json, std::less<>> blocks;
  // While set, each write fails with this text and leaves blocks untouched, as the store's
  // contract asks of a failed write.
  std::optional<std::string> fail_with;
  bool plugin_settings(std::string_view id, Json& out) const override {
    auto it = blocks.find(id);
    if (it == blocks.end()) return false;
    out = it->second;
    return true;
  }
  std::expected<void, HandlerError> set_plugin_settings(std::string_view id,
                                                        const Json& settings) override {
    if (fail_with)
      return std::unexpected(HandlerError{HandlerError::Code::kSettingsNotSaved, *fail_with});
    blocks[std::string(id)] = settings;
    return {};
  }
};

// One plugin session's worth of host state, fed whole protocol lines as a plugin writes them.
struct Session {
  // Members are built in this order and destroyed in reverse. The runtime comes first because the
  // context's hub and runtime pointer use it, so it also outlives them.
  base::Runtime rt;
  std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  RecordingLog log;
  PluginEventBus bus;
  // Subscribed before any line is fed, so the renders of a test reach this receiver.
  PluginEventReceiver bus_rx = bus.subscribe();
  // The context shares the diagnostics and settings objects with the members above, which lets a
  // test prepare them or look at them after a line has been fed.
  PluginHostContext context{.plugin_id = "demo",
                            .tiles = {PluginTileDef{.id = "cpu", .name = "CPU"},
                                      PluginTileDef{.id = "mem", .name = "Memory"}},
                            .diagnostics = diagnostics,
                            .events = bus,
                            .settings = settings,
                            .providers = providers::ProviderHub(rt),
                            .runtime = &rt};
  std::pair<OutboundQueue, base::QueueReceiver<std::string>> queue =
      base::make_queue<std::string>(64);
  // Stays filled between feed() calls, so a second subscribe line meets the entry made by the
  // first.
  SubscriptionTable subscriptions;
  std::vector<std::string> data;  // provider.data notifications seen so far

  ~Session() {
    // Does the session's part of aborting the forwarding tasks. A destructor body runs before the
    // members are destroyed, so the queue and the runtime still exist at this point.
    for (auto& [kind, task] : subscriptions) task.abort();
  }

  // Routes a line as the session does: with a non-null id a request, else a notification.
  // Returns the replies queued for it (provider data left out).
  std::vector<std::string> feed(const std::string& line) {
    Json m = Json::parse(line);
    // Absent params become a JSON null, the form handle_request is documented to receive.
    Json params = m.contains("params") ? m["params"] : Json();
    std::string method = m["method"].get<std::string>();
    // An id of null is treated like no id at all, so such a line goes to handle_notification and
    // gets no reply.
    if (m.contains("id") && !m["id"].is_null()) {
      Json id = m["id"];
      // The lambda captures by reference, which holds because block_on does not return before the
      // handler has finished; id, method and params live until then.
      testing::block_on(rt, [&]() -> asio::awaitable<void> {
        co_await handle_request(context, id, method, params, queue.first, subscriptions);
      });
    } else {
      handle_notification(context, log, method, params);
    }
    std::vector<std::string> out;
    // Samples of a running subscription share this queue with the replies and may turn up at any
    // moment. Sorting them into data keeps the reply comparison exact.
    while (auto text = queue.second.try_recv()) {
      auto& to = text->find("\"provider.data\"") == std::string::npos ? out : data;
      to.push_back(*text);
    }
    return out;
  }

  std::vector<PluginRender> renders() {
    std::vector<PluginRender> out;
    while (auto got = bus_rx.try_recv()) {
      // An item may be waiting without carrying an event, and such items are skipped. std::get
      // throws for any other event type, so this helper suits sessions whose bus carries only
      // renders.
      if (*got) out.push_back(std::get<PluginRender>(***got));
    }
    return out;
  }
};

// Taking the id as Json lets a case pass a string such as "abc" or a number. Expected errors are
// built with encode_error, so the cases state the id, code and message, while success replies are
// written out as raw text.
std::string error_reply(const Json& id, std::int64_t code, const std::string& message) {
  return encode_error(id, code, message);
}

TEST(HostHandlers, ProtocolLinesGetTheirExactRepliesAndDiagnostics) {
  // Audio and media are missing from this list although their names are known, which is why
  // "audio" gets the not-available message and "CPU" the unknown-kind one.
  const std::string available = "cpu, memory, disk, network, battery";
  const std::string render_shape =
      "ui.render was ignored: tileId, target, and html must all be strings; use "
      "app.render(tile_id, \"tile\" | \"flyout\" | \"hover\" | \"popup\", html)";
  const std::string ttl_invalid =
      "ui.render received an invalid ttlMs value or a misspelled ttlMs field and used 5000 ms; "
      "use exact ttlMs with null for a sticky popup or an unsigned 32-bit integer for "
      "auto-dismiss";
  // Members left out of a case default to empty or 0, and that is checked too: a case with replies
  // alone also asserts that no diagnostic was recorded and no render was sent.
  struct Case {
    const char* why;
    std::string line;
    std::vector<std::string> replies;
    std::vector<std::string> diagnostics;
    int renders = 0;
  };
  // The codes are those of JSON-RPC: -32601 for an unknown method and -32602 for invalid params.
  // The session id of 513 characters is one over the limit and is the request here that yields
  // both a reply and a diagnostic. Unknown request methods are quoted as they stand, whereas names
  // in diagnostics are escaped, so the line break in the tile id shows up as a backslash and an n.
  const std::vector<Case> cases = {
      {"unknown method, string id echoed",
       R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
       {error_reply("abc", -32601, "unknown method \"ping\"")}},
      {"method name not escaped",
       R"({"jsonrpc":"2.0","id":1,"method":"a\"b"})",
       {error_reply(1, -32601, "unknown method \"a\"b\"")}},
      {"settings.get without a block",
       R"({"jsonrpc":"2.0","id":7,"method":"settings.get"})",
       {R"({"id":7,"jsonrpc":"2.0","result":{"settings":{}}})"}},
      {"settings.set with an array",
       R"({"jsonrpc":"2.0","id":2,"method":"settings.set","params":{"settings":[1]}})",
       {error_reply(2, -32602, "settings.set requires \"settings\" to be a JSON object")}},
      {"settings.set with params null",
       R"({"jsonrpc":"2.0","id":3,"method":"settings.set","params":null})",
       {error_reply(3, -32602, "settings.set requires \"settings\" to be a JSON object")}},
      {"subscribe to an upper-case kind",
       R"({"jsonrpc":"2.0","id":4,"method":"provider.subscribe","params":{"kind":"CPU"}})",
       {error_reply(4, -32602, "unknown provider kind; expected one of: " + available)}},
      {"subscribe without params",
       R"({"jsonrpc":"2.0","id":4,"method":"provider.subscribe"})",
       {error_reply(4, -32602, "unknown provider kind; expected one of: " + available)}},
      {"subscribe to a kind this platform lacks",
       R"({"jsonrpc":"2.0","id":5,"method":"provider.subscribe","params":{"kind":"audio"}})",
       {error_reply(
           5, -32602,
           "provider \"audio\" is not available on this platform; expected one of: " + available)}},
      {"interval below 250",
       R"({"jsonrpc":"2.0","id":6,"method":"provider.subscribe","params":{"kind":"disk","intervalMs":249}})",
       {error_reply(6, -32602,
                    "provider.subscribe intervalMs must be 0 (the provider default) or an integer "
                    "from 250 to 3600000")}},
      {"action with a long session id",
       R"({"jsonrpc":"2.0","id":8,"method":"provider.action","params":{"kind":"media","action":"play","sessionId":")" +
           std::string(513, 's') + R"("}})",
       {error_reply(8, -32602,
                    "provider.action sessionId must be a non-empty string up to 512 characters")},
       {"provider.action was not run: provider.action sessionId must be a non-empty string up to "
        "512 characters"}},
      {"valid media action",
       R"({"jsonrpc":"2.0","id":9,"method":"provider.action","params":{"kind":"media","action":"play"}})",
       {error_reply(9, -32602, "the media provider is not available on this platform")}},
      {"valid audio action",
       R"({"jsonrpc":"2.0","id":9,"method":"provider.action","params":{"kind":"audio","action":"setMuted","muted":true}})",
       {error_reply(9, -32602, "the audio provider is not available on this platform")}},
      {"render into a declared tile",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"tile","html":"<b>1</b>"}})",
       {},
       {},
       1},
      {"id null is a notification",
       R"({"jsonrpc":"2.0","id":null,"method":"ui.render","params":{"tileId":"mem","target":"hover","html":""}})",
       {},
       {},
       1},
      {"render target with a capital",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"Tile","html":"x"}})",
       {},
       {"ui.render target \"Tile\" was ignored; use tile, flyout, hover, or popup"}},
      {"render into an undeclared tile",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"clock","target":"tile","html":"x"}})",
       {},
       {"ui.render dropped: tile \"clock\" is not declared in korvel.json (declared: cpu, mem); "
        "add it to tiles or render into a declared id"}},
      {"a popup must name a declared tile",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"x\ny","target":"popup","html":"x"}})",
       {},
       {"ui.render dropped: tile \"x\\ny\" is not declared in korvel.json (declared: cpu, mem); "
        "add it to tiles or render into a declared id"}},
      {"render params an array",
       R"({"jsonrpc":"2.0","method":"ui.render","params":[1]})",
       {},
       {render_shape}},
      {"render html a number",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"tile","html":5}})",
       {},
       {render_shape}},
      {"bad ttl is noted but the render goes out",
       R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"tile","html":"x","ttlMs":"abc"}})",
       {},
       {ttl_invalid},
       1},
      {"a request method sent as a notification",
       R"({"jsonrpc":"2.0","method":"ui.popup.show","params":{}})",
       {},
       {"notification \"ui.popup.show\" was ignored; supported plugin notifications are ui.render "
        "and log"}},
      {"log with any input draws no diagnostic", R"({"jsonrpc":"2.0","method":"log","params":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new session for each case, so subscriptions, diagnostics and renders cannot carry over
    // from the one before.
    Session s;
    // Has to run first, because the two checks below look at what this line left behind.
    EXPECT_EQ(s.feed(c.line), c.replies);
    EXPECT_EQ(s.diagnostics->texts, c.diagnostics);
    EXPECT_EQ(static_cast<int>(s.renders().size()), c.renders);
  }
}

TEST(HostHandlers, ARenderIsStampedWhenItsLineIsHandled) {
  Session s;
  // Both readings use the same clock as the handler and enclose the call. The notification is
  // handled before feed() returns, so the stamp must lie between them, ends included.
  const auto before = steady_clock_us();
  s.feed(
      R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"cpu","target":"tile","html":"1"}})");
  const auto after = steady_clock_us();
  auto renders = s.renders();
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_GE(renders[0].parsed_us, before);
  EXPECT_LE(renders[0].parsed_us, after);
}

TEST(HostHandlers, SettingsRoundTripThroughTheStore) {
  Session s;
  // A number, not an object, to show that settings.get hands back whatever the store holds without
  // checking its type.
  s.settings->blocks["demo"] = 5;
  EXPECT_EQ(s.feed(R"({"jsonrpc":"2.0","id":1,"method":"settings.get"})"),
            std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{"settings":5}})"});
  EXPECT_EQ(
      s.feed(R"({"jsonrpc":"2.0","id":2,"method":"settings.set","params":{"settings":{"a":1}}})"),
      std::vector<std::string>{R"({"id":2,"jsonrpc":"2.0","result":{}})"});
  EXPECT_EQ(s.settings->blocks["demo"], (Json{{"a", 1}}));
  // From here on writes fail. The error has code -32603, an internal error, because the params
  // were valid and the store was what failed.
  s.settings->fail_with = "cannot write config.json: disk full";
  EXPECT_EQ(s.feed(R"({"jsonrpc":"2.0","id":3,"method":"settings.set","params":{"settings":{}}})"),
            std::vector<std::string>{error_reply(
                3, -32603, "saving settings failed: cannot write config.json: disk full")});
  // The refused write asked for an empty object, so finding the earlier block shows that nothing
  // was replaced.
  EXPECT_EQ(s.settings->blocks["demo"], (Json{{"a", 1}}));
}

TEST(HostHandlers, RenderReachesTheBusWithItsLifetime) {
  Session s;
  s.feed(
      R"({"jsonrpc":"2.0","method":"ui.render","params":{"tileId":"mem","target":"popup","html":"<p>hi</p>","ttlMs":1200}})");
  auto renders = s.renders();
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(renders[0].plugin_id, "demo");
  EXPECT_EQ(renders[0].tile_id, "mem");
  EXPECT_EQ(renders[0].target, RenderTarget::kPopup);
  EXPECT_EQ(renders[0].html, "<p>hi</p>");
  // With a valid, exactly spelled ttlMs the value arrives unchanged as 1200.
  EXPECT_EQ(renders[0].ttl_ms, 1200u);
}

TEST(HostHandlers, SecondSubscriptionOfAKindIsRefused) {
  Session s;
  auto ok = std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"};
  EXPECT_EQ(
      s.feed(
          R"({"jsonrpc":"2.0","id":1,"method":"provider.subscribe","params":{"kind":"memory"}})"),
      ok);
  // The interval differs from the first request and is itself valid, so the refusal can only come
  // from the kind being in the table already.
  EXPECT_EQ(
      s.feed(
          R"({"jsonrpc":"2.0","id":2,"method":"provider.subscribe","params":{"kind":"memory","intervalMs":5000}})"),
      std::vector<std::string>{
          error_reply(2, -32602, "provider kind is already subscribed; subscribe once per kind")});
  EXPECT_EQ(
      s.feed(
          R"({"jsonrpc":"2.0","id":1,"method":"provider.subscribe","params":{"kind":"disk","intervalMs":3600000}})"),
      ok);
  // Memory and disk; the refused request added no entry.
  EXPECT_EQ(s.subscriptions.size(), 2u);
  // The data arrive as provider.data notifications with exactly kind, data and tsMs.
  std::optional<Json> data;
  // Reads the queue directly, so samples of the disk subscription pass through the lambda too and
  // only one of memory sets data. ASSERT stops the test on failure, which protects the dereference
  // of data below.
  ASSERT_TRUE(testing::receive_until(
      s.rt, s.queue.second,
      [&](std::string text) {
        auto m = Json::parse(text);
        if (m["method"] == "provider.data" && m["params"]["kind"] == "memory") data = m["params"];
        s.data.push_back(std::move(text));
      },
      [&] { return data.has_value(); }));
  std::vector<std::string> keys;
  // nlohmann's default object keeps its keys sorted, so the expected names are in alphabetical
  // order, whatever order they were sent in.
  for (const auto& [k, v] : data->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "kind", "tsMs"}));
}

TEST(HostHandlers, LogNotificationsFillTheirDefaults) {
  Session s;
  // "warning" is not among the accepted levels and becomes "info", while the explicit null of
  // fields is passed on as a null.
  s.feed(
      R"({"jsonrpc":"2.0","method":"log","params":{"level":"warning","message":"m","fields":null}})");
  // Params that are not an object still produce an entry, with the default level, an empty message
  // and no fields key.
  s.feed(R"({"jsonrpc":"2.0","method":"log","params":null})");
  // A message that is not a string is replaced by an empty one; the valid level and fields beside
  // it are kept.
  s.feed(
      R"({"jsonrpc":"2.0","method":"log","params":{"level":"error","message":3,"fields":{"a":1}}})");
  EXPECT_EQ(s.log.entries,
            (std::vector<Json>{
                {{"level", "info"}, {"source", "log"}, {"message", "m"}, {"fields", nullptr}},
                {{"level", "info"}, {"source", "log"}, {"message", ""}},
                {{"level", "error"}, {"source", "log"}, {"message", ""}, {"fields", {{"a", 1}}}}}));
}

TEST(HostHandlers, RenderLifetimeReading) {
  const std::string kept =
      "ui.render ignored a misspelled ttlMs field and kept the exact ttlMs value; field names "
      "are case-sensitive, so use ttlMs";
  const std::string invalid =
      "ui.render received an invalid ttlMs value or a misspelled ttlMs field and used 5000 ms; "
      "use exact ttlMs with null for a sticky popup or an unsigned 32-bit integer for "
      "auto-dismiss";
  struct Case {
    const char* params;
    RenderTtl expected;
  };
  // An expected {} means sticky without a note. The boundary pair is 4294967295, kept, and
  // 4294967296, replaced by 5000. Both 1000.0 and 1e3 parse as floats and are refused despite
  // being whole numbers. When the exact name stands next to a misspelled one, its value wins and
  // only the note changes.
  const Case cases[] = {
      {R"({})", {}},
      {R"([1])", {}},
      {R"({"html":"x"})", {}},
      {R"({"ttlMs":null})", {}},
      {R"({"ttlMs":0})", {0u, std::nullopt}},
      {R"({"ttlMs":4294967295})", {4294967295u, std::nullopt}},
      {R"({"ttlMs":4294967296})", {5000u, invalid}},
      {R"({"ttlMs":-1})", {5000u, invalid}},
      {R"({"ttlMs":1000.0})", {5000u, invalid}},
      {R"({"ttlMs":1e3})", {5000u, invalid}},
      {R"({"ttlMs":true})", {5000u, invalid}},
      {R"({"ttl_ms":3000})", {5000u, invalid}},
      {R"({"ttlMs":null,"TTL_MS":1})", {std::nullopt, kept}},
      {R"({"ttlMs":20,"ttl-ms":1})", {20u, kept}},
      {R"({"ttlMs ":20})", {5000u, invalid}},
      {R"({"ttlMsx":20})", {}},  // spells more than ttlms
  };
  for (const auto& c : cases) {
    // The comparison covers the lifetime and the note, so a right value with the wrong text fails
    // as well.
    EXPECT_EQ(read_render_ttl(Json::parse(c.params)), c.expected) << c.params;
  }
}

TEST(HostHandlers, ProviderActionsAndIntervalsAreValidatedInOrder) {
  struct Case {
    const char* params;
    std::string rejection;  // empty: accepted
  };
  // Several cases hold two faults at once to fix which is reported: for media the extra member
  // comes before the unknown command, for audio the unknown command comes before the extra member.
  // A volume of 100 passes and 101 fails, and 100.0 fails because it is a float.
  const Case cases[] = {
      {R"(null)", "provider.action kind must be \"media\" or \"audio\""},
      {R"({"kind":"Media","action":"play"})",
       "provider.action kind must be \"media\" or \"audio\""},
      {R"({"kind":"media","action":"bogus","extra":1})",
       "provider.action accepts only kind, action, and optional sessionId"},
      {R"({"kind":"media","action":"bogus"})",
       "provider.action action must be play, pause, playPause, next, or previous"},
      {R"({"kind":"media","action":"playPause","sessionId":null})", ""},
      {R"({"kind":"media","action":"next","sessionId":""})",
       "provider.action sessionId must be a non-empty string up to 512 characters"},
      {R"({"kind":"media","action":"next","sessionId":5})",
       "provider.action sessionId must be a string or null"},
      {R"({"kind":"audio","action":"mute","muted":true,"x":1})",
       "audio action must be setVolume or setMuted"},
      {R"({"kind":"audio","action":"setVolume","volumePercent":100})", ""},
      {R"({"kind":"audio","action":"setVolume","volumePercent":100.0})",
       "audio setVolume volumePercent must be an integer from 0 to 100"},
      {R"({"kind":"audio","action":"setVolume","volumePercent":101})",
       "audio setVolume volumePercent must be an integer from 0 to 100"},
      {R"({"kind":"audio","action":"setVolume","volumePercent":30,"muted":true})",
       "audio setVolume accepts only kind, action, and volumePercent"},
      {R"({"kind":"audio","action":"setMuted"})", "audio setMuted muted must be a boolean"},
      {R"({"kind":"audio","action":"setMuted","muted":false,"volumePercent":1})",
       "audio setMuted accepts only kind, action, and muted"},
  };
  for (const auto& c : cases) {
    auto got = parse_provider_action(Json::parse(c.params));
    if (c.rejection.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on an accepted action.
      EXPECT_TRUE(got.has_value()) << c.params << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.params;
      EXPECT_EQ(got.error().message(), c.rejection) << c.params;
    }
  }
  // A session id of 512 characters counts scalar values, not bytes.
  Json media = {{"kind", "media"}, {"action", "play"}, {"sessionId", ""}};
  // Each "é" adds two bytes but one scalar value. The finished id has 1024 bytes and a count of
  // 512, exactly the limit, so a check by bytes would refuse it.
  for (int i = 0; i < 512; ++i) media["sessionId"] = media["sessionId"].get<std::string>() + "é";
  EXPECT_EQ(parse_provider_action(media).value(),
            ProviderAction(MediaAction{"play", media["sessionId"]}));

  // nullopt stands for a rejection, while 0 is an accepted answer that selects the provider's
  // default. Missing params or a missing member give 0, but an explicit null is rejected.
  const std::pair<const char*, std::optional<std::uint64_t>> intervals[] = {
      {R"({})", 0},
      {R"(null)", 0},
      {R"({"intervalMs":0})", 0},
      {R"({"intervalMs":250})", 250},
      {R"({"intervalMs":3600000})", 3600000},
      {R"({"intervalMs":249})", std::nullopt},
      {R"({"intervalMs":3600001})", std::nullopt},
      {R"({"intervalMs":-250})", std::nullopt},
      {R"({"intervalMs":1000.0})", std::nullopt},
      {R"({"intervalMs":"1000"})", std::nullopt},
      {R"({"intervalMs":null})", std::nullopt},
  };
  for (const auto& [params, expected] : intervals) {
    auto got = read_subscribe_interval(Json::parse(params));
    // Turns a rejection into nullopt so that accepted and rejected inputs can share one
    // comparison.
    EXPECT_EQ(got.has_value() ? std::optional<std::uint64_t>(*got) : std::nullopt, expected)
        << params;
  }
}

}  // namespace
}  // namespace korvel::plugins
