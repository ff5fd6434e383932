/*
 * Checks launch at login from start-up to the status sent to the pages, partly against a fake held
 * in memory and partly against real desktop entries in scratch folders. Tests of requests build a
 * Started, which installs the login items, runs start-up and only then listens for events; run
 * sends a request and take_events hands over what was announced. start_once builds a new
 * application per call, so that only the settings folder and the fake carry over between starts.
 * The last tests go without an application and check how a program path is written into the Exec
 * line and read back.
 */
#include "app/autostart/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/process/runtime_paths.hpp"
#include "app/services/application.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::app {
namespace {

// Login items held in memory, with switches that make reads or changes go wrong. Attempts are
// counted before refuse is looked at, so a refused change counts too.
struct FakeLoginItems : LoginItems {
  bool enabled = false;
  // Makes enable and disable return an error and leave enabled as it was.
  bool refuse = false;
  bool ignore = false;       // reports a change as done without making it
  int reads_left = 1 << 20;  // reads that still succeed
  int enables = 0;
  int disables = 0;
  std::expected<LoginState, AutostartError> state() override {
    // The old value is tested and then lowered: with 2 left, the reads that see 2 and 1 succeed,
    // and the third sees 0 and fails, as do those after it.
    if (reads_left-- <= 0)
      return std::unexpected(
          AutostartError::of(AutostartError::Code::kFailed, {}, "login items cannot be read"));
    return enabled ? LoginState::kEnabled : LoginState::kDisabled;
  }
  std::expected<void, AutostartError> enable() override {
    ++enables;
    if (refuse)
      return std::unexpected(
          AutostartError::of(AutostartError::Code::kFailed, {}, "login items are locked"));
    if (!ignore) enabled = true;
    return {};
  }
  std::expected<void, AutostartError> disable() override {
    ++disables;
    if (refuse)
      return std::unexpected(
          AutostartError::of(AutostartError::Code::kFailed, {}, "login items are locked"));
    if (!ignore) enabled = false;
    return {};
  }
};

// Runs one whole start and returns the status it left. The application, its services and the
// watcher are new on each call, so a second call with the same root and items stands for the next
// start of the program.
AutostartStatus start_once(const std::filesystem::path& root,
                           std::shared_ptr<FakeLoginItems> items) {
  base::Runtime rt;
  base::ManualMainThread main;
  Services services;
  Application app(nullptr, rt, main, services, [](ExitRequest) {});
  set_autostart_manager_for_testing(app, items);
  auto config = config::ConfigWatcher::spawn(&rt, root);
  EXPECT_TRUE(config);
  initialize_autostart(app, *config);
  auto state = services.autostart;
  // The status is copied out before the temporary guard lets go of the lock.
  return (*state->lock())->status;
}

TEST(Autostart, FirstStartEnablesLaunchAtLoginAndLaterStartsOnlyRead) {
  testing::ScratchDir root;
  auto items = std::make_shared<FakeLoginItems>();
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(true));
  EXPECT_EQ(items->enables, 1);
  // This marker, and not the state of the login items, is what makes the next start only read.
  EXPECT_NE(testing::read_file(root / "config.json").find("\"autostartInitialized\": true"),
            std::string::npos);

  // The user turned it off since: a later start respects that.
  items->enabled = false;
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(false));
  EXPECT_EQ(items->enables, 1);
}

// A refused enable still uses up the first start. The second call ends as ready(false) although
// refuse is still set, because it only reads and the read works.
TEST(Autostart, AFailedFirstEnableIsLoggedReportedAndNotRetried) {
  testing::ScratchDir root;
  auto items = std::make_shared<FakeLoginItems>();
  items->refuse = true;
  testing::CaptureLogs logs;
  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::failed(false));
  auto failed = logs.with_message(
      "autostart operation failed; retry in Settings > System or check your operating system's "
      "login settings");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("operation"), "initialize");
  EXPECT_EQ(failed[0].field("error"), "login items are locked");

  EXPECT_EQ(start_once(root.path(), items), AutostartStatus::ready(false));
  EXPECT_EQ(items->enables, 1);
}

TEST(Autostart, StatusTravelsTaggedByState) {
  // failed(std::nullopt) and failed(false) must stay apart on the way through JSON: in the first
  // the registration is unknown, in the second it is known to be off.
  for (auto status : {AutostartStatus::unavailable(), AutostartStatus::ready(true),
                      AutostartStatus::failed(std::nullopt), AutostartStatus::failed(false)}) {
    auto text = autostart_status_json(status);
    auto back = parse_autostart_status(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, status) << text;
  }
  // Compares the text itself, so it also fixes the key order and that an unknown registration is
  // sent as null rather than left out.
  EXPECT_EQ(autostart_status_json(AutostartStatus::failed(std::nullopt)),
            R"({"registered":null,"state":"failed"})");
}

// An application whose launch-at-login state went through start-up, with the
// "autostart-changed" events it sent.
struct Started {
  // Members are built in the order they stand in: app is given rt, main and services, so these
  // must come before it.
  testing::ScratchDir root;
  base::Runtime rt;
  base::ManualMainThread main;
  Services services;
  Application app{nullptr, rt, main, services, [](ExitRequest) {}};
  std::mutex m;
  std::vector<std::string> events;

  // The login items go in before initialize_autostart uses them. The listener is added after it,
  // so events holds nothing that was announced during start-up.
  explicit Started(std::shared_ptr<LoginItems> items) {
    set_autostart_manager_for_testing(app, std::move(items));
    auto config = config::ConfigWatcher::spawn(&rt, root.path());
    EXPECT_TRUE(config);
    services.config = *config;
    initialize_autostart(app, *config);
    app.listen("autostart-changed", [this](const std::string& payload) {
      std::lock_guard l(m);
      events.push_back(payload);
    });
  }
  // Blocks until the job has ended. An error fails the test here; unavailable is then returned
  // only so that the caller has a value to compare.
  AutostartStatus run(AutostartRequest request) {
    auto r = testing::block_on(rt, [&] { return run_autostart_job(app, request); });
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : AutostartStatus::unavailable();
  }
  // Hands over the events and leaves the list empty, so a call sees just what came since the one
  // before.
  std::vector<std::string> take_events() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }
};

// Beside the build's resources, as korvel is in the build tree, and not in an installed tree.
TEST(Autostart, ABuildTreeIsTheOneWithTheResourcesBesideTheProgram) {
  testing::ScratchDir dir;
  // No program file is made in either tree: the answer depends on the folder beside the given
  // path, not on the program being there.
  std::filesystem::create_directories(dir / "build/app/resources");
  std::filesystem::create_directories(dir / "usr/share/korvel/plugins");
  EXPECT_TRUE(runtime_paths::in_build_tree(dir / "build/app/korvel"));
  EXPECT_FALSE(runtime_paths::in_build_tree(dir / "usr/bin/korvel"));
}

// This test program sits in the build tree as korvel does: neither start-up nor a request
// from the page marks the settings or writes an entry, and the page is told why.
TEST(Autostart, AKorvelRunFromItsBuildTreeLeavesLaunchAtLoginAlone) {
  auto exe = runtime_paths::current_executable();
  // The expectations below hold only if the test program itself counts as run from a build tree.
  ASSERT_TRUE(exe && runtime_paths::in_build_tree(*exe));
  testing::ScratchDir config_home;
  // Set before start-up, so that an entry written by mistake would land in the scratch folder,
  // where the check below finds it, and not among the user's own.
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().native());
  Started s(nullptr);
  EXPECT_EQ((*s.services.autostart->lock())->status, AutostartStatus::unavailable());
  for (auto request : {AutostartRequest::kEnable, AutostartRequest::kToggle,
                       AutostartRequest::kDisable, AutostartRequest::kRead})
    EXPECT_EQ(s.run(request), AutostartStatus::unavailable());
  EXPECT_FALSE(std::filesystem::exists(config_home / "autostart"));
  // With the marker still unset, a later start that does have login items still counts as the
  // first one.
  EXPECT_FALSE(s.services.config->current().autostart_initialized);
  // Even the requests for a change announce nothing here, as the status stays unavailable
  // throughout.
  EXPECT_EQ(s.take_events(), std::vector<std::string>{});
}

TEST(Autostart, SetWritesTheEntryAndConfirmsIt) {
  testing::ScratchDir home;
  auto entry = home / "autostart" / "korvel.desktop";
  Started s(make_xdg_login_items(home.path(), "/opt/korvel/korvel"));
  // Start-up switched it on; the user switches it off and on again.
  ASSERT_TRUE(std::filesystem::exists(entry));
  // Capturing begins after start-up, so the two lines counted below belong to the two requests.
  testing::CaptureLogs logs;
  EXPECT_EQ(s.run(AutostartRequest::kDisable), AutostartStatus::ready(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(s.run(AutostartRequest::kEnable), AutostartStatus::ready(true));
  EXPECT_NE(testing::read_file(entry).find("Exec=\"/opt/korvel/korvel\""), std::string::npos);
  auto confirmed = logs.with_message("autostart registration confirmed");
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[0].field("registered"), "false");
  EXPECT_EQ(confirmed[1].field("registered"), "true");
  EXPECT_EQ(s.take_events(), (std::vector<std::string>{R"({"registered":false,"state":"ready"})",
                                                       R"({"registered":true,"state":"ready"})"}));
}

TEST(Autostart, EntryChangedOutsideIsAnnouncedOnTheNextRefresh) {
  testing::ScratchDir home;
  auto entry = home / "autostart" / "korvel.desktop";
  Started s(make_xdg_login_items(home.path(), "/opt/korvel/korvel"));
  EXPECT_EQ(s.run(AutostartRequest::kRead), AutostartStatus::ready(true));
  EXPECT_TRUE(s.take_events().empty()) << "nothing changed since start-up";
  // Each text replaces the whole entry. The expected values alternate, beginning with false after
  // start-up's true, so the first read of each round finds a change and sends exactly one event.
  // Hidden=true or X-GNOME-Autostart-enabled=false turns the entry off, even with spaces around
  // the equals sign and a carriage return at the end, while Hidden=true in the group [Other] does
  // not count.
  struct Case {
    std::string text;
    bool registered;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=korvel\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\r\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n[Other]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    testing::write_file(entry, c.text);
    EXPECT_EQ(s.run(AutostartRequest::kRead), AutostartStatus::ready(c.registered)) << c.text;
    EXPECT_EQ(s.take_events().size(), 1u) << c.text;
    // The same result again is no news.
    EXPECT_EQ(s.run(AutostartRequest::kRead), AutostartStatus::ready(c.registered)) << c.text;
    EXPECT_TRUE(s.take_events().empty()) << c.text;
  }
}

TEST(Autostart, FailedChangesAreReportedInTheStatus) {
  const std::string failed_log =
      "autostart operation failed; retry in Settings > System or check your operating system's "
      "login settings";
  // A set request reads the current value, changes it if needed and reads again to confirm; a
  // final read then gives the status. With reads_left = 2 the first two reads succeed, so the
  // change is confirmed and only the last read fails: one "read" line and an unknown registration.
  // With 0 a toggle cannot learn which way to go, so "set" fails without a change and "read" fails
  // after it.
  struct Case {
    const char* why;
    // Applied after a healthy start-up, so each case begins switched on with one enable counted.
    std::function<void(FakeLoginItems&)> arrange;
    AutostartRequest request;
    AutostartStatus expected;
    std::vector<std::string> operations;  // of the failure lines, in order
    std::string error;                    // of the first failure line
  } cases[] = {
      {"the facility refuses the change (an unwritable folder)",
       [](FakeLoginItems& f) { f.refuse = true; },
       AutostartRequest::kDisable,
       AutostartStatus::failed(true),
       {"set"},
       "login items are locked"},
      {"a change reported as done that a second read contradicts",
       [](FakeLoginItems& f) { f.ignore = true; },
       AutostartRequest::kDisable,
       AutostartStatus::failed(true),
       {"set"},
       "autostart change was not confirmed by the operating system"},
      {"the final read fails",
       [](FakeLoginItems& f) { f.reads_left = 2; },
       AutostartRequest::kDisable,
       AutostartStatus::failed(std::nullopt),
       {"read"},
       "login items cannot be read"},
      {"a toggle whose first read fails",
       [](FakeLoginItems& f) { f.reads_left = 0; },
       AutostartRequest::kToggle,
       AutostartStatus::failed(std::nullopt),
       {"set", "read"},
       "login items cannot be read"},
  };
  for (const auto& c : cases) {
    auto items = std::make_shared<FakeLoginItems>();
    Started s(items);
    ASSERT_EQ(items->enables, 1) << c.why;
    c.arrange(*items);
    testing::CaptureLogs logs;
    EXPECT_EQ(s.run(c.request), c.expected) << c.why;
    auto failures = logs.with_message(failed_log);
    std::vector<std::string> operations;
    // A line without the field becomes an empty string, which fails the comparison instead of
    // going unnoticed.
    for (const auto& f : failures) operations.push_back(f.field("operation").value_or(""));
    EXPECT_EQ(operations, c.operations) << c.why;
    // The lists were compared above; this only keeps an empty one from being indexed.
    if (!failures.empty()) {
      EXPECT_EQ(failures[0].field("error"), c.error) << c.why;
    }
    EXPECT_EQ(s.take_events().size(), 1u) << c.why << ": a change is always announced";
    if (c.request == AutostartRequest::kToggle) {
      // The one call counted is start-up's enable.
      EXPECT_EQ(items->enables + items->disables, 1) << "the change was not attempted";
    }
  }
}

TEST(Autostart, SettingTheCurrentValueOnlyConfirmsIt) {
  auto items = std::make_shared<FakeLoginItems>();
  Started s(items);
  EXPECT_EQ(s.run(AutostartRequest::kEnable), AutostartStatus::ready(true));
  EXPECT_EQ(items->enables, 1) << "only start-up's";
  // A set request is announced even when nothing changed, unlike a read that finds the same status
  // again.
  EXPECT_EQ(s.take_events().size(), 1u);
}

TEST(Autostart, AFailedFirstStartStaysFailedUntilAChangeIsConfirmed) {
  auto items = std::make_shared<FakeLoginItems>();
  items->refuse = true;
  Started s(items);
  // The read itself works and finds the item off, but that does not clear the failure. The
  // confirmed enable below does, and the last read shows that it stays cleared.
  EXPECT_EQ(s.run(AutostartRequest::kRead), AutostartStatus::failed(false));
  items->refuse = false;
  EXPECT_EQ(s.run(AutostartRequest::kEnable), AutostartStatus::ready(true));
  EXPECT_EQ(s.run(AutostartRequest::kRead), AutostartStatus::ready(true));
}

// The Exec line of the written entry, and the program a launcher reads from it as GLib's
// own parsers do: the key file's string unescaping, the split into arguments, then %% → %.
struct ReadBack {
  std::string line;
  std::string program;
};
// line is the raw text in the file, escapes included. program stays empty unless the line parses
// into exactly one argument.
ReadBack read_back(const std::filesystem::path& entry) {
  ReadBack out;
  std::string text = testing::read_file(entry);
  auto at = text.find("\nExec=");
  // at is the newline before Exec, and the searched text is 6 characters long. With at = 3 and the
  // next newline at 11, the value starts at 9 and has 11 - 3 - 6 = 2 characters.
  if (at != std::string::npos) out.line = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    // An unquoted space would split the path into several arguments, so argc == 1 also checks the
    // quoting.
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc == 1) {
      std::string arg = argv[0];
      // Erases one sign of a pair and steps past the other, so %%%% becomes %% and not a single %.
      for (std::size_t i = 0; (i = arg.find("%%", i)) != std::string::npos; ++i) arg.erase(i, 1);
      out.program = arg;
    }
    // g_strfreev and g_free both accept null, so a failed lookup or parse needs no branch of its
    // own.
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(Autostart, TheExecLineGivesLaunchersBackTheProgramPath) {
  // path is the real program path and line the exact text expected after Exec=. Two layers of
  // escaping meet here: inside the quotes a backslash goes before a double quote, backtick, dollar
  // sign or backslash, and the key file then doubles every backslash. One backslash in the path
  // thus becomes two and then four. A newline or tab needs only the key file's own escape, with a
  // single backslash, and a percent sign is doubled.
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {"/opt/korvel/korvel", R"("/opt/korvel/korvel")"},
      {"/opt/my apps/korvel", R"("/opt/my apps/korvel")"},
      {"/opt/say \"hi\"/korvel", R"("/opt/say \\"hi\\"/korvel")"},
      {"/opt/$HOME/korvel", R"("/opt/\\$HOME/korvel")"},
      {"/opt/`id`/korvel", R"("/opt/\\`id\\`/korvel")"},
      {"/opt/back\\slash/korvel", R"("/opt/back\\\\slash/korvel")"},
      {"/opt/100%/korvel %f", R"("/opt/100%%/korvel %%f")"},
      {"/opt/two\nlines/korvel", R"("/opt/two\nlines/korvel")"},
      {"/opt/tab\there/korvel", R"("/opt/tab\there/korvel")"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir home;
    auto items = make_xdg_login_items(home.path(), c.path);
    ASSERT_TRUE(items->enable()) << c.path;
    auto back = read_back(home / "autostart" / "korvel.desktop");
    EXPECT_EQ(back.line, c.line) << c.path;
    // The check above fixes the escapes; this one shows that undoing them gives the path back
    // unchanged.
    EXPECT_EQ(back.program, c.path) << back.line;
  }
}

TEST(Autostart, APathWithAControlCharacterIsRefusedAndNothingWritten) {
  // Tab and newline have an escape in key files and pass the test above; bell, escape and delete
  // have none.
  for (std::string path : {std::string("/opt/bell\a/korvel"), std::string("/opt/esc\x1b[0m/k"),
                           std::string("/opt/del\x7f/k")}) {
    testing::ScratchDir home;
    auto written = make_xdg_login_items(home.path(), path)->enable();
    ASSERT_FALSE(written) << path;
    EXPECT_NE(written.error().message().find("holds a control character"), std::string::npos)
        << written.error().message();
    // The refusal must come before the file is created, so not even an empty entry is left.
    EXPECT_FALSE(std::filesystem::exists(home / "autostart" / "korvel.desktop"));
  }
}

}  // namespace
}  // namespace korvel::app
