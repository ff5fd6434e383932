/*
 * Checks what a plugin restart reports, first from hand-made records and then from real starts.
 * The early tests feed made-up outcomes, log entries and tiles straight into the functions that
 * build the sentence, the warnings and the design review, and compare exact text. The live tests
 * put fake plugins into a LiveTools fixture, start it, and send `plugin_reload` through the tool
 * call, so status watch, render wait, check wait and log reading run together. Two of them pass
 * their own timings: one moves a manual clock while playing the bar, the other calls
 * reload_and_wait without triggering any start.
 */
#include "core/mcp/plugin_reload.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/mcp/test_live_tools.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plugin_reload::describe_outcome;
using plugins::PluginStatus;

// Fills only the fields that the sentence cases below vary; `error` and `through_uv` stay at their
// defaults and are set by the cases that need them.
ReloadOutcomeOut outcome(std::string_view status, bool settled, std::vector<std::string> warnings,
                         std::vector<std::string> tiles = {},
                         std::vector<std::string> rendered = {}) {
  ReloadOutcomeOut out;
  out.status.value = json::Value(Json(status));
  out.settled = settled;
  // The count has to be taken before the next line moves the vector away.
  out.warnings.count = Usize{warnings.size()};
  out.warnings.messages = std::move(warnings);
  out.tiles = std::move(tiles);
  out.rendered = std::move(rendered);
  // Same condition as for a real outcome: a review exists only for a settled, running start with
  // declared tiles. An empty object is enough, because the sentence points to the review without
  // quoting it.
  if (status == "running" && settled && !out.tiles.empty())
    out.design_review = json::Value(Json::object());
  return out;
}

TEST(ReloadOutcome, TheSentenceFollowsStatusWarningsAndMissingTiles) {
  // The "5s" is part of the expected wording. An outcome carries no timings, so the sentence reads
  // the same however long the wait really was.
  const std::string starting =
      "plugin \"p\" is still starting after 5s — a python plugin's FIRST run provisions its "
      "toolchain via uv and can take a minute; poll plugin_list or plugin_logs for the result";
  const std::string pending =
      "); visual review is still pending: photograph every surface with the calls in "
      "reload.designReview before reporting completion.";
  // Takes its argument by value, so that a temporary from outcome() can be wrapped inside the
  // table.
  auto through_uv = [](ReloadOutcomeOut out) {
    out.through_uv = true;
    return out;
  };
  // Carries the "core: " prefix, as collected warnings do. The expected sentence drops these six
  // characters with substr(6), since it gives the reason and not its source.
  const std::string refused =
      "core: korvel.json reload was ignored because the id changed; the current plugin was kept. "
      "Fix the manifest using plugin_guide, then save it again.";
  auto failed = outcome("failed", true, {});
  failed.error = "exit status 3";
  struct Case {
    ReloadOutcomeOut outcome;
    std::string expected;
  };
  // The rows also fix which fact wins. While a start is in progress only the stderr cause is
  // quoted, so "core: x" does not appear. With warnings present the missing tile "a" goes
  // unmentioned. Missing tiles keep their declared order: of b, a, c with a rendered, "b, c"
  // remains. A failure is told as one even when unsettled, and without an error text it says that
  // no reason was reported.
  const Case cases[] = {
      {through_uv(outcome("starting", false, {})), starting},
      {through_uv(outcome("starting", false, {"core: x", "stderr: ValueError: bad"})),
       starting + "; stderr: ValueError: bad so far"},
      // uv is named only where it takes part.
      {outcome("starting", false, {}),
       "plugin \"p\" is still starting after 5s — poll plugin_list or plugin_logs for the "
       "result"},
      // Code that has not been seen to start is never called a clean start.
      {through_uv(outcome("running", false, {})), starting},
      {through_uv(outcome("running", false, {"stderr: KeyError: k"})),
       starting + "; stderr: KeyError: k so far"},
      // The watcher kept the running plugin: no start is coming, and the reason says why.
      {through_uv(outcome("running", false, {"shell: w", refused})),
       "plugin \"p\" was not restarted: " + refused.substr(6)},
      {outcome("running", true, {}), "plugin \"p\" is running — clean start."},
      {outcome("running", true, {}, {"a", "b"}, {"a", "b"}),
       "plugin \"p\" is running — clean start (all 2 tile(s) rendered" + pending},
      {outcome("running", true, {}, {"b", "a", "c"}, {"a"}),
       "plugin \"p\" is running — clean start (tile(s) b, c never rendered a tile in this start "
       "— render from @app.on_ready" +
           pending},
      {outcome("running", true, {"shell: w", "core: e"}, {"a"}, {}),
       "plugin \"p\" is running with 2 warning(s) — fix them before the visual review: shell: w | "
       "core: e"},
      {failed, "plugin \"p\" failed to start: exit status 3"},
      {outcome("failed", false, {}), "plugin \"p\" failed to start: no reason reported"},
      {outcome("stopped", true, {}), "plugin \"p\" is stopped"},
      {outcome("deactivated", true, {}),
       "plugin \"p\" is DEACTIVATED and was not started; the files are written and kept — call "
       "plugin_set_active(id=\"p\", active=true) to run it again"},
  };
  // Whole sentences are compared, so any change of wording in describe_outcome has to be made in
  // the table too.
  for (const auto& c : cases) EXPECT_EQ(describe_outcome("p", c.outcome), c.expected);
}

// The time is a fixed 1: collect_warnings takes no start mark, so its result cannot depend on
// which entries belong to the start.
PluginLogEntry entry(std::string source, std::string level, std::string message) {
  return PluginLogEntry{1, std::move(level), std::move(source), std::move(message), std::nullopt};
}

TEST(ReloadOutcome, WarningsAreDistinctCutToTenAndEndWithTheLastStderrCause) {
  // Of these nine entries three survive. The second "same" is a duplicate, and the later exception
  // line replaces "ValueError: first". "plain noise" comes after it but is no exception line, so
  // it does not take its place.
  std::vector<PluginLogEntry> entries = {
      entry("core", "warn", "same"),
      entry("stderr", "error", "ValueError: first"),
      entry("core", "warn", "same"),
      entry("shell", "error", "markup"),
      entry("core", "WARN", "level is case-sensitive"),
      entry("log", "error", "the plugin's own log is no warning"),
      entry("core", "info", "not loud"),
      entry("stderr", "error", "  RuntimeError: last  "),
      entry("stderr", "error", "plain noise"),
  };
  auto warnings = plugin_reload::collect_warnings(entries, std::nullopt);
  EXPECT_EQ(warnings.count.value, 3u);
  EXPECT_EQ(warnings.messages, (std::vector<std::string>{"core: same", "shell: markup",
                                                         "stderr: RuntimeError: last"}));

  // Fifteen numbered entries, one long shell entry and one put in front make 17 distinct warnings;
  // the unreadable log adds the eighteenth. The count covers all of them, though only ten messages
  // are kept.
  std::vector<PluginLogEntry> many;
  for (int i = 0; i < 15; ++i) many.push_back(entry("core", "warn", std::to_string(i)));
  many.push_back(entry("shell", "warn", std::string(400, 'x')));
  // Placed first so that it falls among the ten kept messages. With its prefix it has 6 + 299 + 2
  // = 307 characters, just over the limit of 300.
  many.insert(many.begin(), entry("core", "error", std::string(299, 'a') + "éé"));
  auto cut = plugin_reload::collect_warnings(many, "Is a directory (os error 21)");
  EXPECT_EQ(cut.count.value, 18u);
  ASSERT_EQ(cut.messages.size(), 10u);
  EXPECT_EQ(cut.messages[0], "core: plugin log unreadable: Is a directory (os error 21)");
  // 300 characters, not bytes: "core: " and 294 letters.
  EXPECT_EQ(cut.messages[1], "core: " + std::string(294, 'a') + "…");
  // Slots 0 and 1 hold the unreadable log and the long entry, so number i lands in slot i + 2 and
  // the tenth slot shows 7. The shell entry of 400 characters is counted but not kept.
  EXPECT_EQ(cut.messages[9], "core: 7");
}

// Covers both shapes of a tile, with and without a flyout, and both results of each check in
// `done`: entry 0 is about warnings, entry 1 about renders.
TEST(ReloadOutcome, TheDesignReviewNamesTheCallsOfEveryTile) {
  plugins::PluginTileDef plain;
  plain.id = "main";
  plugins::PluginTileDef flyout;
  flyout.id = "menu";
  flyout.has_flyout = true;
  ReloadWarnings clean;
  // Only "main" is given as rendered, so the warnings check is met while the render check has to
  // name "menu" as missing.
  auto review = plugin_reload::render_reload_report("p", {plain, flyout}, clean, {"main"});
  ASSERT_TRUE(review);
  EXPECT_EQ(review->at("status"), "pending");
  EXPECT_EQ(review->at("done")[0].at("met"), true);
  EXPECT_EQ(review->at("done")[0].at("detail"), "0 warnings");
  EXPECT_EQ(review->at("done")[1].at("met"), false);
  EXPECT_EQ(review->at("done")[1].at("detail"),
            "rendered: [main]; missing: [menu] — render from @app.on_ready");
  // In these literals a brace list of key and value pairs becomes an object and any other list an
  // array, so the additional braces around the single call make `calls` an array of one.
  EXPECT_EQ(review->at("tiles")[0],
            (Json{{"tileId", "plugin:p:main"},
                  {"calls",
                   {{{"tool", "bar_screenshot"},
                     {"arguments", {{"target", "plugin:p:main"}, {"scale", 3}}}}}}}));
  // The order matters to whoever carries out the calls: the flyout has to be opened before the
  // screenshot with target "flyout" can show it.
  EXPECT_EQ(
      review->at("tiles")[1].at("calls"),
      (Json{
          {{"tool", "bar_screenshot"}, {"arguments", {{"target", "plugin:p:menu"}, {"scale", 3}}}},
          {{"tool", "bar_ui_state"},
           {"arguments", {{"action", "open_flyout"}, {"tileId", "plugin:p:menu"}}}},
          {{"tool", "bar_screenshot"}, {"arguments", {{"target", "flyout"}, {"scale", 2}}}}}));
  EXPECT_EQ(
      review->at("read"),
      (Json{{"tool", "ui_kit"}, {"arguments", {{"sections", {"bestPractices", "snippets"}}}}}));
  EXPECT_EQ(review->at("logs"), (Json{{"tool", "plugin_logs"}, {"arguments", {{"id", "p"}}}}));

  // Only the count is set and no message is given, which shows that the detail text is made from
  // the count.
  ReloadWarnings two;
  two.count = Usize{2};
  auto all = plugin_reload::render_reload_report("p", {plain}, two, {"main"});
  EXPECT_EQ(all->at("done")[0].at("detail"), "2 warning(s) — see reload.warnings");
  // With nothing missing the detail is the plain list, without the brackets and the hint of the
  // other form.
  EXPECT_EQ(all->at("done")[1].at("detail"), "rendered: main");
  EXPECT_FALSE(plugin_reload::render_reload_report("p", {}, clean, {}));
}

// The fake plugin renders only "main", so "side" stays missing however long the render wait is.
// The plugin "crash" gives the failed outcome.
TEST(McpPluginReload, ReportsRunningFailedAndMissingTilesOfRealStarts) {
  testing::LiveTools f;
  f.put_plugin("two", testing::fake_manifest("two", {"main", "side"}));
  f.put_plugin("crash", testing::fake_manifest("crash", {"main"}, "crash"));
  f.start();
  // Waits for the first start to finish, so that the reload below restarts a running plugin.
  ASSERT_TRUE(f.reaches("two", PluginStatus::kRunning));

  auto two = f.call("plugin_reload", Json{{"id", "two"}});
  ASSERT_TRUE(two) << two.error().message;
  const auto& reload = two->at("reload");
  EXPECT_EQ(reload.at("status"), "running");
  EXPECT_EQ(reload.at("tiles"), Json::array({"main", "side"}));
  EXPECT_EQ(reload.at("rendered"), Json::array({"main"}));
  EXPECT_EQ(reload.at("designReview").at("done")[1].at("met"), false);
  // Only this part is searched for, since the text around it is already covered by the sentence
  // table.
  EXPECT_TRUE(two->at("message").get<std::string>().find(
                  "clean start (tile(s) side never rendered a tile in this start") !=
              std::string::npos)
      << two->at("message");
  for (const auto& line : reload.at("logs")) EXPECT_GE(line.at("ts").get<std::uint64_t>(), 1u);

  auto crash = f.call("plugin_reload", Json{{"id", "crash"}});
  ASSERT_TRUE(crash) << crash.error().message;
  EXPECT_EQ(crash->at("reload").at("status"), "failed");
  EXPECT_TRUE(crash->at("reload").contains("error"));
  // A failed start has tiles declared, yet gets no review; `rendered` is still present, as an
  // empty array.
  EXPECT_FALSE(crash->at("reload").contains("designReview"));
  EXPECT_EQ(crash->at("reload").at("rendered"), Json::array());
  // The exception comes from the standard error of the crashed process, so this covers the path
  // from the plugin's output through its log into the warnings.
  const auto& found = crash->at("reload").at("warnings").at("messages");
  EXPECT_TRUE(std::ranges::find(found, Json("stderr: RuntimeError: the fake plugin crashed")) !=
              found.end())
      << found;
}

// Three different refusals: an id switched off in the configuration, a well-formed id that nobody
// registered, and an id with a forbidden character.
TEST(McpPluginReload, RefusalsRestartNothing) {
  testing::LiveTools f;
  f.put_plugin("off", testing::fake_manifest("off"));
  korvel::testing::write_file(f.root / "config.json", R"({"pluginsDeactivated":["off"]})");
  f.start();
  EXPECT_EQ(f.error_of("plugin_reload", Json{{"id", "off"}}),
            "plugin \"off\" is deactivated; call plugin_set_active with id=\"off\" and "
            "active=true before reloading");
  EXPECT_EQ(f.error_of("plugin_reload", Json{{"id", "ghost"}}),
            "no plugin with id \"ghost\" is registered");
  // Differs from the id before only in its capital letter. The answer speaks of the characters, so
  // the form of an id is judged before the question whether it is registered.
  EXPECT_EQ(f.error_of("plugin_reload", Json{{"id", "Ghost"}}),
            "plugin id \"Ghost\" must be non-empty and contain only [a-z0-9-]");
}

// The runtime writes each distinct complaint about a plugin once; every restart an agent
// asks for still reports the complaints of its own start.
TEST(McpPluginReload, EachReloadReportsTheComplaintsOfItsOwnStart) {
  testing::LiveTools f;
  f.put_plugin("odd", testing::fake_manifest("odd", {"other"}));  // the fake renders "main"
  f.start();
  ASSERT_TRUE(f.reaches("odd", PluginStatus::kRunning));
  const Json dropped =
      "core: ui.render dropped: tile \"main\" is not declared in korvel.json (declared: other); "
      "add it to tiles or render into a declared id";
  // The second round is the telling one: by then the same complaint has already been reported for
  // an earlier start and must appear again.
  for (int round = 0; round < 2; ++round) {
    auto answer = f.call("plugin_reload", Json{{"id", "odd"}});
    ASSERT_TRUE(answer) << answer.error().message;
    const auto& messages = answer->at("reload").at("warnings").at("messages");
    // Looks for the one message among all, so that other warnings of the same start do not matter.
    EXPECT_TRUE(std::ranges::find(messages, dropped) != messages.end()) << round << messages;
  }
}

// A log that cannot be read is reported, not taken for a clean start.
TEST(McpPluginReload, AnUnreadableLogIsAWarning) {
  testing::LiveTools f;
  f.put_plugin("p", testing::fake_manifest("p"));
  // A directory stands where the log file belongs, so reading it as a file fails with the system's
  // error 21. It is made before the start, ahead of any log line.
  fs::create_directories(f.root / "logs/plugin-p.log");
  f.start();
  ASSERT_TRUE(f.reaches("p", PluginStatus::kRunning));
  auto answer = f.call("plugin_reload", Json{{"id", "p"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->at("reload").at("warnings"),
            (Json{{"count", 1},
                  {"messages", {"core: plugin log unreadable: Is a directory (os error 21)"}}}));
  // The plugin still counts as running: the unreadable log adds a warning and does not turn the
  // start into a failure.
  EXPECT_TRUE(answer->at("message").get<std::string>().starts_with(
      "plugin \"p\" is running with 1 warning(s)"));
}

// The bar's findings on a start's markup count however late they come, as long as the bar
// confirms its check of the tile within the check wait; a tile nobody confirms ends the wait
// when it runs out. The bar here is the test, on a clock that moves only when it says so.
TEST(McpPluginReload, WarningsWaitForTheBarsCheckOfTheRenderedTile) {
  auto clock = std::make_shared<base::ManualClock>();
  plugin_reload::ReloadTimings timings = testing::LiveTools::short_timings();
  // Far more than the clock moves before the tile has rendered, so the render wait cannot be what
  // ends the reload.
  timings.render_wait = 60s;
  timings.check_wait = 2s;
  timings.clock = clock;
  testing::LiveTools f(timings);
  f.put_plugin("p", testing::fake_manifest("p"));
  f.start();
  ASSERT_TRUE(f.reaches("p", PluginStatus::kRunning));
  const auto& bus = f.server->supervisor.events();
  const std::string warning = "markup removed from \"main\" (tile): script";
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "never confirmed");
    // Taken anew in each round; with an older mark the render of the round before would already
    // satisfy the condition below.
    const std::uint64_t mark = plugin_reload::start_mark_now();
    // The call blocks until the outcome is there, so it runs on its own thread while this one
    // plays the bar and moves the clock.
    auto answer = std::async(std::launch::async, [&] {
      return f.call("plugin_reload", {{"id", "p"}});
    });
    // The reload waits for the check of this start's render on the clock.
    ASSERT_TRUE(korvel::testing::eventually([&] {
      return !bus.tiles_rendered_since("p", mark).empty() && !bus.tiles_unchecked("p").empty() &&
             clock->pending_alarms() > 0;
    }));
    // Longer than any fixed pause after the render would wait, shorter than the check wait.
    clock->advance(1500ms);
    // The confirmation has to name the generation that was rendered, so the loop picks up the one
    // of the plugin's tile from the snapshot.
    std::uint64_t generation = 0;
    for (const auto& e : bus.snapshot())
      if (e.plugin_id == "p" && e.target == plugins::RenderTarget::kTile) generation = e.generation;
    if (confirmed) {
      // Written before the confirmation, because the confirmation may end the wait at once and a
      // line logged after that could miss the reading of the log.
      plugins::write_plugin_log(f.root / "logs", "p", "warn", "shell", warning);
      bus.note_checked({"p", "main", plugins::RenderTarget::kTile}, generation);
    }
    // Small steps instead of one jump, since the reload may set further alarms as it goes on.
    // Without a confirmation, the 1500ms already passed need at least ten more steps of 50ms to
    // use up the 2s check wait.
    while (answer.wait_for(0s) != std::future_status::ready) {
      clock->advance(50ms);
      std::this_thread::yield();
    }
    auto reload = answer.get();
    ASSERT_TRUE(reload) << reload.error().message;
    const auto& warnings = reload->at("reload").at("warnings");
    // The round without confirmation expects an empty list: it logs no warning itself, and the one
    // from the round before belongs to an earlier start.
    EXPECT_EQ(warnings.at("messages"),
              confirmed ? Json::array({"shell: " + warning}) : Json::array())
        << warnings;
  }
}

// No terminal status within the wait: the running plugin of the first snapshot is reported
// unsettled, without a render wait or a review, and its sentence says the outcome is open.
TEST(McpPluginReload, AWaitThatRunsOutIsNoCleanStart) {
  // The short status wait keeps the test quick. It has to be real time, as the status wait runs on
  // the steady clock and not on the clock in the timings.
  plugin_reload::ReloadTimings quick = testing::LiveTools::short_timings();
  quick.status_wait = std::chrono::milliseconds(50);
  testing::LiveTools f(quick);
  f.put_plugin("p", testing::fake_manifest("p"));
  f.start();
  ASSERT_TRUE(f.reaches("p", PluginStatus::kRunning));
  // Created only after the plugin is running and with no start triggered afterwards, so no
  // terminal status arrives and the wait must run out.
  auto watch = plugins::watch_status(f.server->supervisor.events(), "p");
  const std::uint64_t mark = plugin_reload::start_mark_now();
  const McpServer& server = *f.server;
  std::string id = "p";
  auto out = korvel::testing::block_on(f.rt, [&] {
    return plugin_reload::reload_and_wait(std::move(watch), server, f.rt, id, mark, quick);
  });
  // "running" comes from the first snapshot here, which is why `settled` has to be looked at
  // before the status is taken for the result of a start.
  EXPECT_EQ(out.status.value.tree(), "running");
  EXPECT_FALSE(out.settled);
  EXPECT_TRUE(out.rendered.empty());
  EXPECT_FALSE(out.design_review);
  EXPECT_TRUE(out.hot_reload);
  EXPECT_TRUE(describe_outcome("p", out).starts_with("plugin \"p\" is still starting after 5s"));
}

}  // namespace
}  // namespace korvel::mcp
