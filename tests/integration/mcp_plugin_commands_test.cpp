// The command and action tools against real plugin processes (the fake exec plugin) under a
// real supervisor, each call through the catalogue's router and the tool frame: listing and
// calling declared commands, the refusals with their texts, calls abandoned by their client,
// a crash and a timeout during a call, and tile actions up to a full action queue.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/runtime.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/session/session.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kHint = "; use plugin_list to check the plugin id and running status";

Json command_exec_manifest(const std::string& id, const std::string& mode) {
  Json command = Json::array({testing::fake_plugin_program()});
  if (!mode.empty()) command.push_back(mode);
  return {{"id", id},
          {"name", "Fake " + id},
          {"version", "1.0"},
          {"protocolVersion", 1},
          {"runtime", "exec"},
          {"command", command},
          {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
}

class McpPluginCommands : public ::testing::Test {
 protected:
  McpPluginCommands() {
    timings_.folder_quiet = 150ms;
    timings_.runtime.backoff_unit = 20ms;
    timings_.runtime.exit_wait = 300ms;
    timings_.runtime.term_wait = 200ms;
  }
  ~McpPluginCommands() override {
    if (server_)
      testing::block_on(
          rt_, [&] { return plugins::shutdown_supervisor(server_->supervisor); }, 60s);
  }

  void write_plugin(const std::string& id, const std::string& mode) {
    fs::create_directories(root_ / "plugins" / id);
    testing::write_file(root_ / "plugins" / id / "korvel.json",
                        command_exec_manifest(id, mode).dump());
  }
  void start() {
    providers::ProviderHub hub(rt_);
    auto started = testing::block_on(rt_, [&] {
      return plugins::start_plugin_supervisor(rt_, root_.path(), {}, hub, timings_);
    });
    ASSERT_TRUE(started) << started.error().message();
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    server_.emplace(McpServer{root_.path(), nullptr, hub, started->supervisor, nullptr, nullptr,
                              std::move(capture), nullptr,
                              std::make_shared<const ToolRouter>(catalogue_tools()),
                              std::make_shared<const PromptRouter>(catalogue_prompts())});
  }
  // Polls on the command table remain: registrations, pending calls and queued controls
  // announce themselves to no waiter outside the runtime.
  bool registered(const std::string& id) {
    return testing::eventually([&] { return commands().find(id).has_value(); });
  }
  plugins::PluginCommandRegistry& commands() { return *server_->supervisor.commands(); }
  std::size_t pending(const std::string& id) {
    auto entry = commands().find(id);
    return entry ? entry->client.pending->size() : 0;
  }

  // The entries of the plugin's log with this message.
  std::vector<Json> log_entries(const std::string& id, const std::string& message) {
    std::vector<Json> out;
    std::istringstream lines(testing::read_file(root_ / "logs" / ("plugin-" + id + ".log")));
    for (std::string line; std::getline(lines, line);) {
      auto entry = Json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("message", "") == message) out.push_back(entry);
    }
    return out;
  }

  // The tool's answer as a handler of the router gives it.
  boost::asio::awaitable<ToolAnswer> answer(std::string tool, Json arguments) {
    const ToolRoute* route = server_->tools->find(tool);
    CallContext ctx{&*server_, &rt_, json::Value(arguments)};
    co_return co_await route->handler(std::move(ctx));
  }
  // The structured content, or the error's message.
  std::expected<Json, std::string> call(const std::string& tool, Json arguments) {
    auto got = testing::block_on(
        rt_, [&] { return answer(tool, arguments); }, 30s);
    if (!got) {
      EXPECT_EQ(got.error().code, kInvalidParams) << got.error().message;
      return std::unexpected(got.error().message);
    }
    auto structured = got->structured_content->tree();
    EXPECT_EQ(Json::parse(got->content.tree().at(0).at("text").get<std::string>()), structured);
    return structured;
  }
  std::string error_of(const std::string& tool, Json arguments) {
    auto got = call(tool, std::move(arguments));
    return got ? "answered " + got->dump() : got.error();
  }
  // `n` calls of the never-answering command, each a task of its own.
  std::vector<base::TaskHandle> start_slow_calls(int n) {
    std::vector<base::TaskHandle> tasks;
    for (int i = 0; i < n; ++i)
      tasks.push_back(base::spawn(rt_, "slow call", [this]() -> boost::asio::awaitable<void> {
        const Json arguments{{"id", "cmds"}, {"command", "slow"}, {"arguments", Json::object()}};
        const std::string tool = "plugin_call";
        auto got = co_await answer(tool, arguments);
        (void)got;
      }));
    return tasks;
  }

  testing::ScratchDir root_;
  base::Runtime rt_;
  plugins::SupervisorTimings timings_;
  std::optional<McpServer> server_;
};

TEST_F(McpPluginCommands, DeclaredCommandsAreListedAndCallsAnswerThePluginsResult) {
  write_plugin("cmds", "commands");
  write_plugin("quiet", "");
  start();
  ASSERT_TRUE(registered("cmds"));
  ASSERT_TRUE(registered("quiet"));

  auto listed = call("plugin_commands", {{"id", "cmds"}});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& c : listed->at("commands")) names.push_back(c.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "null", "list", "fail", "slow", "crash"}));
  EXPECT_EQ(listed->at("commands")[0], (Json{{"name", "echo"},
                                             {"description", "the echo command"},
                                             {"inputSchema", {{"type", "object"}}},
                                             {"outputSchema", {{"type", "object"}}}}));
  EXPECT_EQ(call("plugin_commands", {{"id", "quiet"}}), (Json{{"commands", Json::array()}}));

  auto call_cmds = [&](std::string command, Json arguments) {
    return call("plugin_call", {{"id", "cmds"}, {"command", command}, {"arguments", arguments}});
  };
  // The plugin's result as it is when it is an object, else wrapped as {"result": …}.
  EXPECT_EQ(call_cmds("echo", {{"a", {1, "b"}}}), (Json{{"a", {1, "b"}}}));
  EXPECT_EQ(call_cmds("echo", Json::object()), Json::object());
  EXPECT_EQ(call_cmds("null", Json::object()), (Json{{"result", nullptr}}));
  EXPECT_EQ(call_cmds("list", Json::object()), (Json{{"result", {1, "two"}}}));

  // The limit counts the compact text: {"s":"…"} is 8 bytes around the string.
  std::string filler(plugins::kMaxCommandArguments - 8, 'x');
  auto at_limit = call_cmds("echo", {{"s", filler}});
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->at("s").get<std::string>().size(), filler.size());

  const std::string bad_arguments = "command arguments must be an object of at most 512 KiB";
  struct Case {
    const char* note;
    std::string tool;
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"the plugin's own error",
       "plugin_call",
       {{"id", "cmds"}, {"command", "fail"}, {"arguments", Json::object()}},
       "plugin answered with an error: no such record (code -32000)"},
      {"names match in letter case",
       "plugin_call",
       {{"id", "cmds"}, {"command", "Echo"}, {"arguments", Json::object()}},
       "unknown command; use plugin_commands to discover supported commands"},
      {"a plugin without commands",
       "plugin_call",
       {{"id", "quiet"}, {"command", "echo"}, {"arguments", Json::object()}},
       "unknown command; use plugin_commands to discover supported commands"},
      {"one byte over the limit",
       "plugin_call",
       {{"id", "cmds"}, {"command", "echo"}, {"arguments", {{"s", filler + "x"}}}},
       bad_arguments},
      {"an array",
       "plugin_call",
       {{"id", "cmds"}, {"command", "echo"}, {"arguments", {1}}},
       bad_arguments},
      {"a string",
       "plugin_call",
       {{"id", "cmds"}, {"command", "echo"}, {"arguments", "{}"}},
       bad_arguments},
      {"null decodes, then is no object",
       "plugin_call",
       {{"id", "cmds"}, {"command", "echo"}, {"arguments", nullptr}},
       bad_arguments},
      {"arguments are required",
       "plugin_call",
       {{"id", "cmds"}, {"command", "echo"}},
       "failed to deserialize parameters: missing field `arguments`"},
      {"no such plugin",
       "plugin_call",
       {{"id", "nobody"}, {"command", "echo"}, {"arguments", Json::object()}},
       "plugin \"nobody\" is not running"},
      {"no such plugin", "plugin_commands", {{"id", "nobody"}}, "plugin \"nobody\" is not running"},
      {"the id rule",
       "plugin_commands",
       {{"id", "Cmds"}},
       "plugin id \"Cmds\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.tool, c.arguments), c.error) << c.note;

  // Every call reached the plugin with {command, arguments}; the refused ones did not.
  auto logged = [&](const std::string& message) { return log_entries("cmds", message).size(); };
  EXPECT_TRUE(testing::wait_for_files(root_ / "logs", [&] { return logged("command list") == 1; }));
  EXPECT_EQ(logged("command echo"), 3u);
  EXPECT_EQ(logged("command fail"), 1u);
  EXPECT_EQ(logged("command Echo"), 0u);
}

TEST_F(McpPluginCommands, AbandonedCallsFreeTheirPlaceAtOnceAndThePluginStillAnswers) {
  write_plugin("cmds", "commands");
  start();
  ASSERT_TRUE(registered("cmds"));
  // Forty calls the client gives up on, in two rounds; the first fills all 32 places, so a
  // 33rd is refused without reaching the plugin.
  for (int round : {32, 8}) {
    auto tasks = start_slow_calls(round);
    ASSERT_TRUE(testing::eventually([&] { return pending("cmds") == std::size_t(round); }))
        << pending("cmds");
    if (round == 32)
      EXPECT_EQ(error_of("plugin_call",
                         {{"id", "cmds"}, {"command", "echo"}, {"arguments", Json::object()}}),
                "plugin already has 32 requests in flight; wait for a response before sending "
                "more");
    for (auto& t : tasks) t.abort();
    for (auto& t : tasks) ASSERT_TRUE(t.wait_blocking(10s));
    EXPECT_EQ(pending("cmds"), 0u);
  }
  EXPECT_EQ(call("plugin_call", {{"id", "cmds"}, {"command", "echo"}, {"arguments", {{"n", 41}}}}),
            (Json{{"n", 41}}));
  auto entry = commands().find("cmds");
  ASSERT_TRUE(entry);
  const Json no_params = Json::object();
  auto ping = testing::block_on(rt_, [&] {
    return plugins::send_request(entry->client, "ping", no_params, std::chrono::seconds(5));
  });
  EXPECT_TRUE(ping) << ping.error().message();
  EXPECT_EQ(entry->client.pending->size(), 0u);
}

TEST_F(McpPluginCommands, ACrashOrNoAnswerLeavesTheOutcomeOpen) {
  write_plugin("cmds", "commands");
  start();
  ASSERT_TRUE(registered("cmds"));
  const auto first_session = commands().find("cmds");
  ASSERT_TRUE(first_session);
  auto crashed = error_of("plugin_call",
                          {{"id", "cmds"}, {"command", "crash"}, {"arguments", Json::object()}});
  EXPECT_TRUE(crashed == "plugin connection closed before it responded" ||
              crashed ==
                  "plugin stopped during command; outcome unknown, query state before retrying")
      << crashed;

  // The crashed plugin comes back as a new session (the old one's entry can stand a moment
  // after the crash); a command it never answers ends after the full 10 s.
  ASSERT_TRUE(testing::eventually([&] {
    auto now = commands().find("cmds");
    if (!now || now->client.pending == first_session->client.pending) return false;
    for (const auto& snapshot : plugins::snapshot_plugins(server_->supervisor))
      if (snapshot.id == "cmds") return snapshot.status == plugins::PluginStatus::kRunning;
    return false;
  }));
  EXPECT_EQ(
      error_of("plugin_call", {{"id", "cmds"}, {"command", "slow"}, {"arguments", Json::object()}}),
      "plugin did not respond within 10s; outcome unknown, query state before retrying");
  EXPECT_EQ(pending("cmds"), 0u);
}

TEST_F(McpPluginCommands, ActionsReachThePluginOrSayWhyNotWithTheHint) {
  timings_.action_timeout = 1h;  // so that a refusal that waited would not come back
  write_plugin("clicky", "");
  start();
  ASSERT_TRUE(registered("clicky"));
  EXPECT_EQ(call("plugin_action", {{"id", "clicky"}, {"tile", "main"}, {"action", "go"}}),
            (Json{{"message", "queued action \"go\" for plugin \"clicky\" tile \"main\""}}));
  // A null value is no value; every other value, and an empty action, goes on unchanged.
  for (Json value : {Json(nullptr), Json(0), Json(false), Json(""), Json::object()})
    ASSERT_TRUE(call("plugin_action",
                     {{"id", "clicky"}, {"tile", "main"}, {"action", "go"}, {"value", value}}));
  ASSERT_TRUE(call("plugin_action", {{"id", "clicky"}, {"tile", "main"}, {"action", ""}}));
  std::vector<Json> seen;
  ASSERT_TRUE(testing::wait_for_files(root_ / "logs", [&] {
    seen = log_entries("clicky", "event go");
    return seen.size() == 6 && log_entries("clicky", "event ").size() == 1;
  }));
  std::vector<Json> params;
  for (const auto& e : seen) params.push_back(e.at("fields"));
  Json go{{"tileId", "main"}, {"action", "go"}};
  auto with = [&](Json v) {
    auto p = go;
    p["value"] = std::move(v);
    return p;
  };
  EXPECT_EQ(params,
            (std::vector<Json>{go, go, with(0), with(false), with(""), with(Json::object())}));

  // A registered plugin whose queue nobody takes from: 64 calls queue their actions and wait
  // for the acknowledgement, and the next is refused at once, without that wait.
  auto queue = base::make_queue<plugins::PluginControl>(plugins::kControlCapacity);
  plugins::LoadedPlugin loaded;
  loaded.manifest.id = "stuck";
  loaded.manifest.tiles = {plugins::PluginTileDef{.id = "main"}, plugins::PluginTileDef{.id = "b"}};
  server_->supervisor.state().registry.lock_ignoring_poison()->insert_or_assign(
      "stuck",
      plugins::PluginInstance{root_ / "plugins/stuck", loaded, queue.first, base::TaskHandle{}});
  std::vector<base::TaskHandle> waiting;
  for (std::size_t i = 0; i < plugins::kControlCapacity; ++i)
    waiting.push_back(base::spawn(rt_, "queued action", [this]() -> boost::asio::awaitable<void> {
      const std::string tool = "plugin_action";
      const Json arguments{{"id", "stuck"}, {"tile", "main"}, {"action", "click"}};
      auto got = co_await answer(tool, arguments);
      (void)got;
    }));
  ASSERT_TRUE(
      testing::eventually([&] { return queue.second.size() == plugins::kControlCapacity; }));

  struct Case {
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {{{"id", "stuck"}, {"tile", "main"}, {"action", "click"}},
       "plugin \"stuck\" is busy and did not accept the action; try again" + std::string(kHint)},
      {{{"id", "stuck"}, {"tile", "Main"}, {"action", "click"}},
       "plugin \"stuck\" has no tile \"Main\"; declared tiles: main, b" + std::string(kHint)},
      {{{"id", "nobody"}, {"tile", "main"}, {"action", "click"}},
       "no plugin with id \"nobody\" is registered" + std::string(kHint)},
      {{{"id", "No"}, {"tile", "main"}, {"action", "click"}},
       "plugin id \"No\" must be non-empty and contain only [a-z0-9-]"},
      {{{"id", "stuck"}, {"action", "click"}},
       "failed to deserialize parameters: missing field `tile`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("plugin_action", c.arguments), c.error);
  for (auto& t : waiting) t.abort();
  for (auto& t : waiting) ASSERT_TRUE(t.wait_blocking(10s));
  plugins::unregister_plugin(server_->supervisor, "stuck");
}

// The client side: results as the official SDK client reads them, and calls it abandons by
// cancelling them or by ending their session (tests/node/mcp/commands.mjs).
TEST_F(McpPluginCommands, TheOfficialClientReadsResultsAndAbandonedCallsLeaveNothingBehind) {
  write_plugin("cmds", "commands");
  start();
  ASSERT_TRUE(registered("cmds"));
  auto endpoint = testing::block_on(rt_, [&] { return start_endpoint(rt_, *server_, 0); });
  ASSERT_TRUE(endpoint) << endpoint.error().message();
  auto script = testing::source_dir() / "tests/node/mcp/commands.mjs";
  auto out =
      testing::run("node " + testing::quoted(script) + " " + std::to_string(endpoint->port()));
  EXPECT_TRUE(out.ends_with("ok")) << out;
  EXPECT_EQ(pending("cmds"), 0u);
  EXPECT_EQ(endpoint->session_count(), 0u);
  endpoint->stop();
}

}  // namespace
}  // namespace korvel::mcp
