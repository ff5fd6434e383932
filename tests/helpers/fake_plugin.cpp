// A plugin for the tests, run as an `exec` plugin: JSON-RPC 2.0 over stdin and stdout.
//
// KORVEL_FAKE_MODE, or the first argument when there is one, selects the behaviour:
//   ""             answers initialize, ping and shutdown; logs and renders after initialize
//   crash          writes an exception line to stderr and exits with status 3 at once
//   hang-init      never answers initialize
//   no-ping        answers initialize but never a ping
//   ignore-term    ignores SIGTERM and shutdown (it answers, but keeps running)
//   ignore-stop    ignores SIGTERM and never answers shutdown
//   grandchild     forks a grandchild into its group; both ignore SIGTERM; the grandchild's
//                  pid goes to KORVEL_FAKE_PID_FILE
//   oversize       after initialize writes a 3 MiB stdout line, then a log notification
//   env            after initialize logs its environment and working folder
//   host           after initialize sends the host the requests settings.get, settings.set
//                  {"settings": {"saved": true}}, nope and twice provider.subscribe
//                  {"kind": "cpu"}, and logs each reply ("reply")
//   render-flood   after initialize renders tile "still" once, then tile "main" 1,000 times
//                  a second for a second ("<b>1</b>" … "<b>1000</b>")
//   commands       declares the commands echo (answers its arguments), null (answers null),
//                  list (answers [1,"two"]), fail (answers the error "no such record"),
//                  slow (never answers) and crash (exits with status 3 at once), and logs
//                  each call it receives ("command <name>")
//   fork-exit      after initialize starts `sleep 600` in its group (holding its stdout),
//                  which starts another that calls setsid first; logs "exiting" 2 s later
//                  and exits. Started again (its data folder holds "forked"), it waits 10 s
//                  and then behaves as the default mode
//   fork-exit-early  on initialize starts the same two `sleep 600`, writes "exiting at=<ms
//                  since the epoch> child=<pid> grandchild=<pid>" to stderr and exits without
//                  answering; started again, the same as fork-exit
//   huge-renders   after initialize renders tile "main" every 2 s, in turn a div of 60,000
//                  spans, 40,000 nested divs and 400 nested divs, each render a little
//                  different
//   wide-renders   after initialize renders tile "main" 50 times a second for 10 s, its
//                  width changing every time, then logs "wide done"
// KORVEL_FAKE_INIT_RESULT (JSON text, written as given) replaces the initialize result;
// KORVEL_FAKE_INIT_ERROR (JSON text, written as given) answers initialize with that error.
// An `event` notification with action "flood" and value N makes it send N log notifications.
// Any other `event` is logged as "event <action>" with its params as the fields.
// A `settings.changed` notification is logged with its params ("settings changed").
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

std::string mode(int argc, char** argv) {
  if (argc > 1) return argv[1];
  const char* m = std::getenv("KORVEL_FAKE_MODE");
  return m ? m : "";
}

void send_text(std::string line) {
  static std::mutex m;
  std::lock_guard lock(m);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void send(const json& message) { send_text(message.dump()); }

void log_note(const std::string& message, const json& fields = nullptr) {
  json params{{"level", "info"}, {"message", message}};
  if (!fields.is_null()) params["fields"] = fields;
  send({{"jsonrpc", "2.0"}, {"method", "log"}, {"params", params}});
}

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void render_main(const std::string& html) {
  send({{"jsonrpc", "2.0"},
        {"method", "ui.render"},
        {"params", {{"tileId", "main"}, {"target", "tile"}, {"html", html}}}});
}

// A child `sleep 600` that keeps the plugin's standard streams, and below it one that left
// the plugin's process group and session. Returns their pids.
std::pair<pid_t, pid_t> fork_sleepers() {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (::write(fds[1], &grandchild, sizeof grandchild) != sizeof grandchild) ::_exit(127);
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_t grandchild = -1;
  if (::read(fds[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
  ::close(fds[0]);
  ::close(fds[1]);
  return {child, grandchild};
}

void huge_renders() {
  for (long i = 0;; ++i) {
    std::string html;
    if (i % 3 == 0) {
      html = "<div>";
      for (int k = 0; k < 60000; ++k) html += "<span>1</span>";
      html += "<i>" + std::to_string(i) + "</i></div>";
    } else {
      // Past a few hundred levels the page's parser puts further elements beside the
      // deepest, so only the smaller nesting stays that deep.
      const int levels = i % 3 == 1 ? 40000 : 400;
      for (int k = 0; k < levels; ++k) html += "<div>";
      html += "deep " + std::to_string(i);
      for (int k = 0; k < levels; ++k) html += "</div>";
    }
    render_main(html);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

void wide_renders() {
  for (int i = 0; i < 500; ++i) {
    render_main("<span class=\"kv-mono\">" + std::string(1 + (i * 7) % 40, 'W') + "</span>");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  log_note("wide done");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string m = mode(argc, argv);
  if (m == "crash") {
    std::fputs("some noise first\nRuntimeError: the fake plugin crashed\n", stderr);
    return 3;
  }
  if (m == "ignore-term" || m == "ignore-stop" || m == "grandchild") ::signal(SIGTERM, SIG_IGN);
  if (m == "grandchild") {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(0);
      ::close(1);
      for (;;) ::pause();
    }
    std::ofstream(env_or("KORVEL_FAKE_PID_FILE", "/dev/null")) << pid << "\n";
  }
  bool fork_exit = m == "fork-exit";
  bool fork_exit_early = m == "fork-exit-early";
  if (fork_exit || fork_exit_early) {
    const std::string mark = std::string(env_or("KORVEL_PLUGIN_DATA_DIR", ".")) + "/forked";
    if (std::ifstream(mark)) {
      fork_exit = fork_exit_early = false;
      std::this_thread::sleep_for(std::chrono::seconds(10));
    } else {
      std::ofstream(mark) << "1\n";
    }
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    json msg = json::parse(line, nullptr, false);
    if (msg.is_discarded()) continue;
    std::string method = msg.value("method", "");
    if (method.empty() && msg.contains("id")) {
      log_note("reply", msg);
      continue;
    }
    if (method == "initialize") {
      if (m == "hang-init") continue;
      if (fork_exit_early) {
        auto [child, grandchild] = fork_sleepers();
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::fprintf(stderr, "exiting at=%lld child=%d grandchild=%d\n",
                     static_cast<long long>(at.count()), int(child), int(grandchild));
        std::fflush(stderr);
        return 0;
      }
      // Written as given, so that a test can send what a value tree cannot hold.
      if (const char* e = std::getenv("KORVEL_FAKE_INIT_ERROR")) {
        send_text("{\"jsonrpc\":\"2.0\",\"id\":" + msg["id"].dump() + ",\"error\":" + e + "}");
        continue;
      }
      std::string declared = "{}";
      if (m == "commands") {
        json list = json::array();
        for (const char* name : {"echo", "null", "list", "fail", "slow", "crash"})
          list.push_back({{"name", name},
                          {"description", std::string("the ") + name + " command"},
                          {"inputSchema", {{"type", "object"}}},
                          {"outputSchema", {{"type", "object"}}}});
        declared = json{{"commands", list}}.dump();
      }
      const char* result = env_or("KORVEL_FAKE_INIT_RESULT", declared.c_str());
      send_text("{\"jsonrpc\":\"2.0\",\"id\":" + msg["id"].dump() + ",\"result\":" + result + "}");
      log_note("fake plugin started", {{"language", msg["params"]["language"]}});
      send({{"jsonrpc", "2.0"},
            {"method", "ui.render"},
            {"params", {{"tileId", "main"}, {"target", "tile"}, {"html", "<b>fake</b>"}}}});
      if (m == "oversize") {
        std::string big(3 * 1024 * 1024, 'x');
        big += '\n';
        std::fwrite(big.data(), 1, big.size(), stdout);
        log_note("after the big line");
      }
      if (m == "host") {
        send({{"jsonrpc", "2.0"}, {"id", "get"}, {"method", "settings.get"}});
        send({{"jsonrpc", "2.0"},
              {"id", "set"},
              {"method", "settings.set"},
              {"params", {{"settings", {{"saved", true}}}}}});
        send({{"jsonrpc", "2.0"}, {"id", "nope"}, {"method", "nope"}, {"params", nullptr}});
        for (const char* id : {"cpu1", "cpu2"})
          send({{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "provider.subscribe"},
                {"params", {{"kind", "cpu"}}}});
      }
      if (m == "render-flood") {
        auto render = [](const char* tile, const std::string& html) {
          send({{"jsonrpc", "2.0"},
                {"method", "ui.render"},
                {"params", {{"tileId", tile}, {"target", "tile"}, {"html", html}}}});
        };
        render("still", "<b>still</b>");
        for (int i = 1; i <= 1000; ++i) {
          render("main", "<b>" + std::to_string(i) + "</b>");
          ::usleep(1000);
        }
      }
      if (fork_exit) {
        auto [child, grandchild] = fork_sleepers();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        log_note("exiting", {{"pid", ::getpid()}, {"child", child}, {"grandchild", grandchild}});
        return 0;
      }
      if (m == "huge-renders") std::thread(huge_renders).detach();
      if (m == "wide-renders") std::thread(wide_renders).detach();
      if (m == "env") {
        char cwd[4096] = {};
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        log_note("environment", {{"id", env_or("KORVEL_PLUGIN_ID", "")},
                                 {"dir", env_or("KORVEL_PLUGIN_DIR", "")},
                                 {"data", env_or("KORVEL_PLUGIN_DATA_DIR", "")},
                                 {"pythonpath", env_or("PYTHONPATH", "<unset>")},
                                 {"uvdir", env_or("UV_PYTHON_INSTALL_DIR", "<unset>")},
                                 {"cwd", cwd}});
      }
    } else if (method == "ping") {
      if (m == "no-ping") continue;
      send({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", json::object()}});
    } else if (method == "shutdown") {
      if (m == "ignore-stop") continue;
      send({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", nullptr}});
      if (m == "ignore-term" || m == "grandchild") continue;
      return 0;
    } else if (method == "command.call") {
      const std::string name = msg["params"].value("command", "");
      log_note("command " + name, msg["params"]["arguments"]);
      json answer{{"jsonrpc", "2.0"}, {"id", msg["id"]}};
      if (name == "echo") answer["result"] = msg["params"]["arguments"];
      if (name == "null") answer["result"] = nullptr;
      if (name == "list") answer["result"] = json::array({1, "two"});
      if (name == "fail") answer["error"] = {{"code", -32000}, {"message", "no such record"}};
      if (name == "crash") return 3;
      if (name != "slow") send(answer);
    } else if (method == "settings.changed") {
      log_note("settings changed", msg["params"]);
    } else if (method == "event") {
      const auto& p = msg["params"];
      if (p.value("action", "") == "flood") {
        long n = p.value("value", 0L);
        for (long i = 0; i < n; ++i) log_note("flood");
        send({{"jsonrpc", "2.0"}, {"method", "flood.done"}, {"params", json::object()}});
      } else {
        log_note("event " + p.value("action", std::string()), p);
      }
    }
  }
  return 0;
}
