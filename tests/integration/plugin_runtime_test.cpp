// Plugin runs end to end: the runner, launch, transport and session with real child
// processes (the fake exec plugin, and Python plugins through the uv stand-in or, with no uv
// at all, on the system's python3).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/base/process.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/session/process.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/session/session.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs plugins as real child processes and checks each run from outside: by the recorded events,
// the plugin's log file, the captured korvel log and the command table. Most tests build a context
// with short waits, set environment variables that choose the child's behaviour, start the runner,
// wait for an event or log line, and stop it. run_once() instead runs a single session without the
// runner, so no back-off takes part. The tests without uv replace PATH, so that a chosen python3,
// or none, is found. Environment changes come before the start because a child inherits them.
class RecordingEvents : public PluginEvents {
 public:
  void added(const LoadedPlugin& plugin) override {
    {
      // The lock covers just the push and is released before notify(), since a waiter that wakes
      // up calls log(), which takes the same mutex.
      std::lock_guard lock(m_);
      log_.push_back("added " + plugin.manifest.id);
    }
    changes_.notify();
  }
  void status(const std::string&, PluginStatus status, std::optional<std::string> error) override {
    {
      std::lock_guard lock(m_);
      // An entry is the bare status name, or the name and the error: "running", or "failed: "
      // followed by the reason. Tests compare whole entries or cut off the prefix.
      log_.push_back(std::string(plugin_status_name(status)) + (error ? ": " + *error : ""));
    }
    changes_.notify();
  }
  std::vector<std::string> log() const {
    // Returns a copy, so a test can loop over it while the runner goes on adding events.
    std::lock_guard lock(m_);
    return log_;
  }
  // Checks `done` until it holds or `timeout` passes, again after each event.
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return changes_.wait_for(done, timeout);
  }
  // Matches a whole entry, so saw("failed") does not find "failed: ..." with its reason.
  bool saw(std::string_view entry) const {
    for (const auto& e : log())
      if (e == entry) return true;
    return false;
  }

 private:
  // Guards log_; mutable because log() is const and still has to lock it.
  mutable std::mutex m_;
  std::vector<std::string> log_;
  testing::Changes changes_;
};

// Signal 0 delivers nothing and only checks that the process can be signalled. Just ESRCH counts
// as gone: a refusal for lack of permission means the process exists. A killed process that has
// not been reaped still counts as present.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class PluginRuns : public testing::PluginFixture {
 protected:
  // The fixture's context, with the recorded events and short waits.
  PluginRunContext context(PluginManifest manifest) {
    auto c = run_context(std::move(manifest));
    c.events = events_;
    // Makes restarts quick without changing the wording: tests with this unit still expect
    // "restarting in 1s" for the first failure.
    c.timings.backoff_unit = 20ms;
    c.timings.exit_wait = 300ms;
    c.timings.term_wait = 200ms;
    return c;
  }
  static PluginManifest exec_plugin(std::string id) {
    return fake_exec_plugin(std::move(id), "Fake");
  }
  // Sets no command, only the entry script. The test has to put plugin.py into the context's
  // plugin folder before the start.
  static PluginManifest python_plugin(std::string id, std::vector<std::string> tiles) {
    PluginManifest m;
    m.id = std::move(id);
    m.name = "Python";
    m.runtime = PluginRuntime::kPython;
    for (auto& t : tiles) m.tiles.push_back(PluginTileDef{.id = std::move(t)});
    m.entry = "plugin.py";
    return m;
  }

  // One run of the plugin, as its runner does it; "stopped" or the failure reason. A run that
  // reaches `running` is asked to stop. The initialize deadline stays far away, so that a
  // start that waits for it shows as the wrong reason, not as a slow test.
  std::string run_once(PluginRunContext& c) {
    // Written into the caller's context, so it also holds for later runs with the same one.
    c.timings.initialize_timeout = 60s;
    auto log = open_plugin_log(c.logs_dir, c.plugin_id());
    auto control = base::make_queue<PluginControl>(kControlCapacity);
    // Stays empty until the session ends. A run that outlasts the waits therefore returns "",
    // which matches no expected outcome.
    auto reason = std::make_shared<std::string>();
    auto run = base::spawn(rt_, "one run", [&, reason]() -> asio::awaitable<void> {
      // Calls the session directly: a failure is returned as it is, without the restart text or
      // the count of failures that the runner adds.
      auto result = co_await run_session(c, control.second, log);
      *reason = result.failure.value_or("stopped");
    });
    // A zero wait only asks whether the run has finished.
    auto ended = [&] { return run.wait_blocking(std::chrono::milliseconds(0)).has_value(); };
    // Polls: neither the end of the run nor a registration in the command table announces
    // itself to a waiter outside the runtime.
    EXPECT_TRUE(
        testing::eventually([&] { return ended() || commands_->find(c.plugin_id()); }, 90s));
    // Still going means that the plugin is in the command table, so initialize was accepted and
    // the run has to be stopped. A run that failed has ended by itself and left its reason.
    if (!ended()) {
      EXPECT_TRUE(control.first.try_send(StopPlugin{}));
    }
    EXPECT_TRUE(run.wait_blocking(90s));
    return *reason;
  }

  // A folder for PATH that holds python3 (a link to the machine's own) and no uv.
  fs::path python_without_uv() {
    // Searches fixed folders rather than PATH, so the result does not depend on what PATH holds at
    // the time.
    auto real = base::find_on_path("python3", "/usr/bin:/bin");
    if (!real) throw std::runtime_error("the tests need python3 in /usr/bin or /bin");
    const auto bin = root_ / "bin";
    fs::create_directories(bin);
    // Throws if the link already exists, so a test can call this helper once per scratch root.
    fs::create_symlink(*real, bin / "python3");
    return bin;
  }

  // Shared with every context of the test, so events of several runs collect in one list.
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

constexpr std::string_view kSystemPythonLine =
    "uv not found; Python plugins without dependencies run on the system python3";
// Taken from the error type itself, so the expected text follows the product's wording.
const std::string kUvMissing =
    PluginLaunchError{PluginLaunchError::Kind::kUvNotFound, {}, {}}.message();

TEST_F(PluginRuns, ExecPluginRunsServesAndStopsGracefully) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "env");
  testing::CaptureLogs logs;
  auto tx = start(context(exec_plugin("demo")));
  ASSERT_TRUE(events_->until([&] { return events_->saw("running"); }));
  // The loop below checks only the "environment" entry; waiting for it first keeps the loop from
  // passing with nothing to check.
  ASSERT_TRUE(logs_show([&] { return log_has("demo", "log", "environment"); }));
  EXPECT_TRUE(log_has("demo", "log", "fake plugin started"));
  for (const auto& e : log_of("demo")) {
    if (e["message"] != "environment") continue;
    EXPECT_EQ(e["fields"]["id"], "demo");
    EXPECT_EQ(e["fields"]["dir"], (root_ / "plugins/demo").string());
    EXPECT_EQ(e["fields"]["cwd"], (root_ / "plugins/demo").string());
    EXPECT_EQ(e["fields"]["data"], (root_ / "data/demo").string());
    // This exec plugin runs without uv, and the variable reported here is not set for it.
    EXPECT_EQ(e["fields"]["uvdir"], "<unset>");
  }

  // Kept beyond the stop, so that its cancellation can be checked once the table has dropped the
  // plugin.
  auto entry = commands_->find("demo");
  ASSERT_TRUE(entry);
  auto pinged = testing::block_on(rt_, [&]() -> asio::awaitable<std::expected<Json, RpcError>> {
    auto r = co_await send_request(entry->client, "ping", Json::object(), 10s);
    co_return r;
  });
  ASSERT_TRUE(pinged) << pinged.error().message();
  EXPECT_EQ(*pinged, Json::object());

  // The sending half travels inside the action and the receiving half waits here, so a true result
  // means the action was answered and not just queued.
  auto ack = base::make_oneshot<TileAck>();
  ASSERT_TRUE(tx.try_send(TileAction{"main", "click", std::nullopt, std::move(ack.first)}));
  EXPECT_TRUE(ack.second.wait_blocking(10s));
  ASSERT_TRUE(logs_show([&] { return log_has("demo", "log", "event click"); }));

  stop(tx);
  EXPECT_EQ(events_->log().back(), "stopped");
  EXPECT_EQ(events_->log().front(), "added demo");
  EXPECT_FALSE(commands_->find("demo"));
  // Whoever still holds an entry from before the stop can tell from this that the run is over.
  EXPECT_TRUE(entry->stop.cancelled());
  // None: the plugin left within exit_wait after its shutdown request, so no signal was needed.
  EXPECT_EQ(logs.with_message("plugin ignored the shutdown request; terminating its process group")
                .size(),
            0u);
}

TEST_F(PluginRuns, PluginIgnoringSigtermIsKilledWithItsGrandchild) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "grandchild");
  testing::ScopedEnv pid_file("KORVEL_FAKE_PID_FILE", (root_ / "grandchild.pid").string());
  testing::CaptureLogs logs;
  auto tx = start(context(exec_plugin("stubborn")));
  ASSERT_TRUE(events_->until([&] { return events_->saw("running"); }));
  // The file can exist before the number is written to it, so its size is checked too; std::stoi
  // would throw on an empty text.
  ASSERT_TRUE(testing::wait_for_files(root_.path(), [&] {
    return fs::exists(root_ / "grandchild.pid") && fs::file_size(root_ / "grandchild.pid") > 0;
  }));
  pid_t grandchild = std::stoi(testing::read_file(root_ / "grandchild.pid"));
  // Must be alive now, or its absence at the end would not show that the stop reached it.
  EXPECT_FALSE(process_gone(grandchild));
  stop(tx);
  EXPECT_EQ(events_->log().back(), "stopped");
  EXPECT_EQ(logs.with_message("plugin ignored the shutdown request; terminating its process group")
                .size(),
            1u);
  // The grandchild is not a child of this process, so its end cannot be waited for directly. It
  // vanishes only once it has been reaped, which may take a moment after the kill.
  EXPECT_TRUE(testing::wait_for_gone(grandchild, 10s));
}

TEST_F(PluginRuns, CrashingPluginBacksOffAndGivesUpAfterFiveFailures) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "crash");
  testing::CaptureLogs logs;
  auto clock = std::make_shared<base::ManualClock>();
  const auto began = clock->now();
  auto c = context(exec_plugin("crashy"));
  // Puts back a whole second in place of the fixture's 20ms, so the delays match the seconds in
  // the messages.
  c.timings.backoff_unit = 1s;
  c.timings.clock = clock;
  auto tx = start(std::move(c));
  // Each back-off ends only when the clock moves; it moves a second at a time. Polls: the
  // test drives the clock itself each time round.
  ASSERT_TRUE(testing::eventually(
      [&] {
        // The clock moves only while something waits on it. Advancing it between runs would add
        // time that no back-off asked for, and the total below would no longer fit.
        if (clock->pending_alarms() > 0) clock->advance(1s);
        return runner_.finished();
      },
      30s));
  // Five failures have four back-offs between them, each twice the one before: 1 + 2 + 4 + 8 = 15
  // seconds.
  EXPECT_EQ(clock->now() - began, 1s + 2s + 4s + 8s);
  const std::string reason =
      "RuntimeError: the fake plugin crashed \u2014 initialize failed: plugin connection closed "
      "before it responded";
  std::vector<std::string> failed;
  // The prefix "failed: " is eight characters long.
  for (const auto& e : events_->log())
    if (e.starts_with("failed: ")) failed.push_back(e.substr(8));
  ASSERT_EQ(failed.size(), 5u);
  // For n = 3 the delay is 1 << 2 = 4, so the text ends in "restarting in 4s (3 of 5 consecutive
  // failures)".
  for (std::uint32_t n = 1; n <= 4; ++n)
    EXPECT_EQ(failed[n - 1], reason + " \u2014 restarting in " + std::to_string(1u << (n - 1)) +
                                 "s (" + std::to_string(n) + " of 5 consecutive failures)");
  // The fifth failure names no delay, because the runner gives up here and waits for the plugin
  // folder to change.
  EXPECT_EQ(failed[4],
            reason + " \u2014 5 consecutive failures, giving up until the plugin folder changes");
  auto delays = logs.with_message("restarting plugin after backoff");
  ASSERT_EQ(delays.size(), 4u);
  EXPECT_EQ(delays[3].field("delay_secs"), "8");
  EXPECT_EQ(logs.with_message("plugin run failed").size(), 5u);
  EXPECT_TRUE(log_has("crashy", "stderr", "RuntimeError: the fake plugin crashed"));
}

TEST_F(PluginRuns, PluginThatExitsAtOnceFailsEveryStartAsAClosedConnection) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "crash");
  auto c = context(exec_plugin("quick"));
  // The child may exit before, during or after the sending of initialize. Repeating the start
  // gives each order a chance to occur, and the reason must be the same each time.
  for (int start = 1; start <= 50; ++start) {
    const auto reason = run_once(c);
    // Only the end is compared, since the child's last stderr line may stand in front of it.
    ASSERT_TRUE(reason.ends_with("initialize failed: plugin connection closed before it responded"))
        << "start " << start << ": " << reason;
  }
}

TEST_F(PluginRuns, InitializeAnswersAreReadAsThePluginWroteThem) {
  struct Case {
    const char* variable;  // what the fake plugin answers initialize with
    const char* answer;
    std::string outcome;
  };
  // An error code is shown only if it is a number that fits: 18446744073709551615 is 2^64 - 1,
  // beyond a signed 64-bit integer, and "7" is a string, so both are left out. An error that is no
  // object is quoted as JSON, hence the quotation marks around boom. A command may be an object or
  // an array of name, description and two schemas; a repeated field or a repeated name is refused.
  const Case cases[] = {
      {"KORVEL_FAKE_INIT_ERROR", R"({"code":-32601,"message":"boom"})",
       "initialize failed: plugin answered with an error: boom (code -32601)"},
      {"KORVEL_FAKE_INIT_ERROR", R"({"code":18446744073709551615,"message":"boom"})",
       "initialize failed: plugin answered with an error: boom"},
      {"KORVEL_FAKE_INIT_ERROR", R"({"code":"7","message":"boom"})",
       "initialize failed: plugin answered with an error: boom"},
      {"KORVEL_FAKE_INIT_ERROR", R"("boom")",
       R"(initialize failed: plugin answered with an error: "boom")"},
      {"KORVEL_FAKE_INIT_RESULT",
       R"({"commands":[{"name":"a","description":"d","name":"b","inputSchema":{},"outputSchema":{}}]})",
       "invalid initialize.commands: duplicate field `name`"},
      {"KORVEL_FAKE_INIT_RESULT", R"({"commands":[["a.b","d",{},{}]]})", "stopped"},
      {"KORVEL_FAKE_INIT_RESULT", R"({"commands":[["a.b","d",{},{}],["a.b","e",{},{}]]})",
       "commands need unique 1\u2013128 character names (letters, digits, '.', '_', '-'), a "
       "description, and object schemas"},
  };
  auto c = context(exec_plugin("answers"));
  for (const auto& k : cases) {
    // Lives for one case, so an error answer set for one run does not carry over into the cases
    // that set a result.
    testing::ScopedEnv answer(k.variable, k.answer);
    // "stopped" is the outcome of an accepted answer: the plugin was registered and run_once()
    // asked it to stop.
    EXPECT_EQ(run_once(c), k.outcome) << k.answer;
  }
}

TEST_F(PluginRuns, StopDuringBackoffEndsTheRunnerAtOnce) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "crash");
  auto c = context(exec_plugin("crashy"));
  auto clock = std::make_shared<base::ManualClock>();  // never moves: the back-off never ends
  c.timings.clock = clock;
  auto tx = start(std::move(c));
  ASSERT_TRUE(events_->until(
      [&] { return !events_->log().empty() && events_->log().back().starts_with("failed: "); }));
  auto ack = base::make_oneshot<TileAck>();
  ASSERT_TRUE(tx.try_send(TileAction{"main", "click", std::nullopt, std::move(ack.first)}));
  // No session is there to take the action during a back-off. The sender is dropped at once, so
  // the caller gets an error instead of waiting out its 5s.
  EXPECT_EQ(ack.second.wait_blocking(5s).error(), base::ChannelError::kDropped);
  // The clock stands still, so the runner can finish only if the stop itself interrupts the
  // back-off.
  stop(tx);
  EXPECT_EQ(events_->log().back(), "stopped");
}

TEST_F(PluginRuns, UnansweredPingFailsWithTheOutcomeOpenWording) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "no-ping");
  auto c = context(exec_plugin("silent"));
  c.timings.ping_period = 50ms;
  c.timings.ping_timeout = 1s;
  auto tx = start(std::move(c));
  // The first four entries are added, starting, running and the failure.
  ASSERT_TRUE(events_->until([&] { return events_->log().size() > 3; }));
  auto log = events_->log();
  // Read by its index rather than as the last entry, because the restart may already have added
  // more. The first "1s" is ping_timeout, the second the back-off.
  EXPECT_EQ(log[3],
            "failed: ping failed: plugin did not respond within 1s; outcome unknown, query state "
            "before retrying \u2014 restarting in 1s (1 of 5 consecutive failures)");
  stop(tx);
}

TEST_F(PluginRuns, OversizedLineIsReportedAndTheSessionGoesOn) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "oversize");
  auto tx = start(context(exec_plugin("big")));
  // A line logged after the oversized one shows that the reader found the next line start and went
  // on.
  ASSERT_TRUE(logs_show([&] { return log_has("big", "log", "after the big line"); }));
  EXPECT_TRUE(log_has("big", "core",
                      "plugin stdout line exceeded 1048576 bytes and was discarded; emit one UTF-8 "
                      "JSON-RPC message or log entry per line below that limit"));
  auto entry = commands_->find("big");
  ASSERT_TRUE(entry);
  // The answered ping shows that requests still work in both directions after the discarded line.
  auto pinged = testing::block_on(rt_, [&]() -> asio::awaitable<bool> {
    auto r = co_await send_request(entry->client, "ping", Json::object(), 10s);
    co_return r.has_value();
  });
  EXPECT_TRUE(pinged);
  stop(tx);
  EXPECT_EQ(events_->log().back(), "stopped");
}

TEST_F(PluginRuns, PythonPluginStartsThroughUvAfterProvisioning) {
  const auto calls = root_ / "uv-calls.txt";
  testing::ScopedEnv log_env("KORVEL_UV_STANDIN_LOG", calls.string());
  // Removed for the test, so that a value set on the machine cannot reach the child.
  testing::ScopedEnv no_cache("UV_NO_CACHE", std::nullopt);
  const fs::path uv = testing::source_dir() / "tests/uv-standin/uv";
  auto c = context(python_plugin("py", {"main"}));
  fs::copy_file(testing::source_dir() / "tests/fixtures/python-plugin/plugin.py",
                c.plugin_dir / "plugin.py");
  c.options.uv_override = uv;
  c.options.python_install_dir = root_ / "tools";
  c.options.sdk_path = root_ / "sdk";
  c.python = ManagedPython::create(rt_, root_ / "tools", uv);
  auto tx = start(std::move(c));
  ASSERT_TRUE(events_->until([&] { return events_->saw("running"); }, 60s))
      << testing::read_file(calls);
  ASSERT_TRUE(logs_show([&] { return log_has("py", "log", "python plugin started"); }));
  // While the runtime is being installed the plugin stays in "starting", with the progress as its
  // text, and is not reported as failed.
  EXPECT_TRUE(events_->saw("starting: waiting for the Python runtime: downloading"));
  // An exact comparison: Python is installed first, then the script's environment is synced, and
  // only then is the interpreter looked up. An extra or repeated call would fail here too.
  EXPECT_EQ(
      testing::read_file(calls),
      "python install 3.14\nsync --inexact --script plugin.py\npython find --script plugin.py\n");
  EXPECT_TRUE(log_has("py", "stderr", "Resolved 0 packages"));
  stop(tx);
  EXPECT_EQ(events_->log().back(), "stopped");
}

TEST_F(PluginRuns, PythonPluginThatDiesEarlyShowsItsExceptionLine) {
  testing::ScopedEnv mode("KORVEL_FAKE_MODE", "crash-on-start");
  const fs::path uv = testing::source_dir() / "tests/uv-standin/uv";
  auto c = context(python_plugin("pydies", {}));
  fs::copy_file(testing::source_dir() / "tests/fixtures/python-plugin/plugin.py",
                c.plugin_dir / "plugin.py");
  c.options.uv_override = uv;
  c.options.python_install_dir = root_ / "tools";
  c.python = ManagedPython::create(rt_, root_ / "tools", uv);
  auto tx = start(std::move(c));
  // Looks through all entries and not just the last, because with a 20ms back-off unit the next
  // start may already have followed the failure.
  ASSERT_TRUE(events_->until(
      [&] {
        for (const auto& e : events_->log())
          if (e.starts_with("failed: ")) return true;
        return false;
      },
      60s));
  std::string first_failure;
  // The first failure is the one wanted: later ones carry a higher count, such as "2 of 5".
  for (const auto& e : events_->log())
    if (e.starts_with("failed: ") && first_failure.empty()) first_failure = e;
  EXPECT_EQ(first_failure,
            "failed: ValueError: the fake plugin refuses to start \u2014 initialize failed: plugin "
            "connection closed before it responded \u2014 restarting in 1s (1 of 5 consecutive "
            "failures)");
  stop(tx);
}

TEST_F(PluginRuns, LaunchErrorsNeedNoProcess) {
  auto no_command = exec_plugin("nocmd");
  // Without a command there is nothing to launch, so the failure follows "added" and "starting"
  // directly. It still counts as one of the five and is retried.
  no_command.command.clear();
  auto tx = start(context(no_command));
  ASSERT_TRUE(events_->until([&] { return events_->log().size() >= 3; }));
  EXPECT_EQ(events_->log()[2],
            "failed: manifest is missing the command for its runtime \u2014 restarting in 1s (1 of "
            "5 consecutive failures)");
  stop(tx);
}

TEST_F(PluginRuns, WithoutUvAPluginThatNeedsNothingInstalledRunsOnTheSystemPython) {
  testing::CaptureLogs logs;
  const auto bin = python_without_uv();
  testing::ScopedEnv path("PATH", bin.string());
  // One object for both runs below: what it learns about python3 in the first run is reused in the
  // second. PATH is already replaced when it is created.
  auto python = ManagedPython::create(rt_, root_ / "tools", std::nullopt);
  // The clock declares an empty dependency list and imports the SDK.
  auto clock = [&] {
    auto c = context(python_plugin("clock", {"time"}));
    // The second run finds the first run's copy in the same folder; without overwrite_existing the
    // copy would throw.
    fs::copy_file(testing::source_dir() / "resources/plugins/clock/plugin.py",
                  c.plugin_dir / "plugin.py", fs::copy_options::overwrite_existing);
    c.options.sdk_path = testing::source_dir() / "resources/sdk/python";
    c.options.python_install_dir = root_ / "tools";
    c.python = python;
    return c;
  };
  // Counts over all recorded events, because both runs share one list. The second run is up when
  // the count is 2, while saw("running") would be true from the first run.
  auto runs = [&] { return std::ranges::count(events_->log(), std::string("running")); };

  for (int run = 1; run <= 2; ++run) {
    auto tx = start(clock());
    ASSERT_TRUE(events_->until([&] { return runs() == run; }, 30s))
        << testing::read_file(log_path("clock"));
    // The settings page says what runs the plugins here.
    EXPECT_EQ(python->status().to_json(), R"({"state":"ready","python":"system"})");
    auto entry = commands_->find("clock");
    ASSERT_TRUE(entry);
    auto pinged = testing::block_on(rt_, [&]() -> asio::awaitable<std::expected<Json, RpcError>> {
      auto r = co_await send_request(entry->client, "ping", Json::object(), 10s);
      co_return r;
    });
    EXPECT_TRUE(pinged) << pinged.error().message();
    stop(tx);
  }

  // python3 was asked once, and named once, for both runs.
  auto named = logs.with_message(kSystemPythonLine);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].level, log::Level::kInfo);
  EXPECT_EQ(named[0].target, "korvel_core::plugins::python");
  EXPECT_EQ(named[0].field("interpreter"), (bin / "python3").string());
  EXPECT_TRUE(named[0].field("version").value_or("").starts_with("3."));
}

// A script that asks for a newer Python than the system's still runs on it, with a warning
// that names both versions.
TEST_F(PluginRuns, WithoutUvAPluginAskingForANewerPythonIsWarnedAbout) {
  testing::ScopedEnv path("PATH", python_without_uv().string());
  testing::CaptureLogs logs;
  auto c = context(python_plugin("future", {}));
  // The script's metadata asks for a version that the system Python does not have, but for no
  // packages, so uv is not required. It ends right after its import, which does not matter here:
  // the test needs only the warning.
  testing::write_file(c.plugin_dir / "plugin.py",
                      "# /// script\n# requires-python = \">=3.99\"\n# dependencies = []\n# ///\n"
                      "import sys\n");
  c.python = ManagedPython::create(rt_, root_ / "tools", std::nullopt);
  auto tx = start(std::move(c));
  constexpr std::string_view kWarning =
      "the plugin asks for a newer Python than the system python3 it runs on; install uv to give "
      "it the Python it asks for";
  // Failed runs are restarted and may warn again, so the first warning is examined and their
  // number is left open.
  ASSERT_TRUE(logs.wait_for_message(kWarning, 30s));
  auto warned = logs.with_message(kWarning);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].field("plugin"), "future");
  EXPECT_EQ(warned[0].field("requiresPython"), ">=3.99");
  EXPECT_TRUE(warned[0].field("python").value_or("").starts_with("3."))
      << *warned[0].field("python");
  stop(tx);
}

TEST_F(PluginRuns, WithoutUvAPluginThatDeclaresDependenciesFailsForWantOfUv) {
  testing::ScopedEnv path("PATH", python_without_uv().string());
  auto c = context(python_plugin("needs", {}));
  // A declared dependency has to be installed, and that needs uv, so this script may not fall back
  // to the system python3.
  testing::write_file(c.plugin_dir / "plugin.py",
                      "# /// script\n# dependencies = [\"requests\"]\n# ///\nimport requests\n");
  c.python = ManagedPython::create(rt_, root_ / "tools", std::nullopt);
  // The context is moved into start(), so a second handle is kept for the check below.
  auto python = c.python;
  auto tx = start(std::move(c));
  ASSERT_TRUE(events_->until([&] { return events_->log().size() >= 4; }));
  EXPECT_EQ(events_->log()[3],
            "failed: " + kUvMissing + " \u2014 restarting in 1s (1 of 5 consecutive failures)");
  // The failure belongs to this plugin alone: the runtime stays ready, and a plugin without
  // dependencies could still run on it.
  EXPECT_TRUE(python->status().is_ready());
  stop(tx);
}

// Without uv and without a python3 of 3.11 or newer the runtime stays missing, and python3
// is run once however often the runtime is asked for.
TEST(ManagedPythonWithoutUv, AnOldOrMissingPython3LeavesTheRuntimeMissing) {
  struct Case {
    std::string name;
    std::optional<std::string> python3;  // the script standing in for python3; none: absent
  };
  const Case cases[] = {
      {"old", "#!/bin/sh\necho run >> \"${0%/*}/calls\"\necho 3.10.12\n"},
      {"silent", "#!/bin/sh\necho run >> \"${0%/*}/calls\"\nexit 1\n"},
      {"none", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so the count of calls starts from nothing.
    testing::ScratchDir root;
    const auto bin = root / "bin";
    fs::create_directories(bin);
    if (c.python3) {
      testing::write_file(bin / "python3", *c.python3);
      // A file is not executable when written; without this the script could not be run and the
      // case would not test its answer.
      fs::permissions(bin / "python3", fs::perms::owner_all);
    }
    testing::ScopedEnv path("PATH", bin.string());
    base::Runtime rt;
    auto python = ManagedPython::create(rt, root / "tools", std::nullopt);
    // The second attempt must give the same failure from memory: the calls file still holds a
    // single "run" afterwards.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto outcome = testing::block_on(rt, [&] { return python->provision(); });
      EXPECT_EQ(outcome, RuntimeStatus::failed(kUvMissing, RuntimeFailureKind::kUvMissing));
    }
    // With no script there is no calls file to read.
    if (c.python3) EXPECT_EQ(testing::read_file(bin / "calls"), "run\n");
  }
}

}  // namespace
}  // namespace korvel::plugins
