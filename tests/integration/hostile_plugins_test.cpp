// Plugins that misbehave, run in the real korvel beside the clock: renders too large or too
// deep for the bar page, a plugin that exits while its descendants hold its output (one of
// them in a session of its own), and a tile whose width changes on every frame. Each must
// leave the bar live, the plugin's state true and nothing of the plugin behind.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/plugin_fixture.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kId = "hostile";

using Area = testing::ScreenArea;

std::vector<uint32_t> pixels_in(const testing::RootShot& shot, const Area& area) {
  std::vector<uint32_t> out;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, shot.height); ++y)
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, shot.width); ++x)
      out.push_back(shot.pixels[size_t(y) * shot.width + x]);
  return out;
}

std::string read_proc(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A field of /proc/<pid>/status ("VmRSS", …), as its text.
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream lines(read_proc(pid, "status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  return {};
}

// The pids of every process whose environment holds all of `marks`.
std::set<pid_t> processes_marked(const std::vector<std::string>& marks) {
  std::set<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(d->d_name));
    std::string env = read_proc(pid, "environ");
    std::set<std::string> entries;
    std::istringstream parts(env);
    for (std::string entry; std::getline(parts, entry, '\0');) entries.insert(entry);
    if (std::ranges::all_of(marks, [&](const std::string& m) { return entries.contains(m); }))
      out.insert(pid);
  }
  ::closedir(dir);
  return out;
}

// The zombies among the children of `parent` outside its own process group.
std::vector<pid_t> foreign_zombies(pid_t parent) {
  std::vector<pid_t> out;
  const pid_t group = ::getpgid(parent);
  for (pid_t pid : testing::descendants_of(parent)) {
    const std::string stat = read_proc(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgid = 0;
    std::sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgid);
    if (state == 'Z' && ppid == parent && pgid != group) out.push_back(pid);
  }
  return out;
}

// Milliseconds since the epoch of a log line's "2026-12-13T07:08:09.123456Z".
std::int64_t epoch_ms(const std::string& stamp) {
  std::tm tm{};
  double seconds = 0;
  std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%lfZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
              &tm.tm_hour, &tm.tm_min, &seconds);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_sec = static_cast<int>(seconds);
  return std::int64_t(::timegm(&tm)) * 1000 +
         static_cast<std::int64_t>((seconds - tm.tm_sec) * 1000);
}

class HostilePlugins : public ::testing::Test {
 protected:
  // korvel with the clock (showing seconds) and the fake plugin in `mode` as "hostile".
  void start(const std::string& mode) {
    auto config = testing::config_with_mcp(true, port_);
    config["pluginsDeactivated"] = {"system"};
    config["plugins"]["clock"] = {{"seconds", true}};
    testing::write_accepted_home(home_.path(), config);
    const Json manifest{{"id", kId},
                        {"name", "Hostile"},
                        {"version", "1.0"},
                        {"protocolVersion", 1},
                        {"runtime", "exec"},
                        {"command", {testing::fake_plugin_program(), mode}},
                        {"tiles", {{{"id", "main"}, {"name", "Main"}}}}};
    testing::write_file(home_ / ".korvel/plugins/hostile/korvel.json", manifest.dump());
    korvel_.emplace(home_.path(), testing::KorvelOptions{.display = &display_});
    ASSERT_TRUE(korvel_->wait_ready()) << korvel_->log();
    ASSERT_TRUE(korvel_->wait_for_log("plugin running", 90s, R"("plugin":"clock")"))
        << korvel_->log();
  }
  void TearDown() override {
    if (!korvel_ || !korvel_->signal(SIGTERM)) return;
    EXPECT_TRUE(korvel_->wait_exit(30s).has_value()) << korvel_->log();
  }

  std::vector<std::string> marks() const {
    return {"KORVEL_PLUGIN_ID=" + std::string(kId),
            "KORVEL_PLUGIN_DATA_DIR=" + (korvel_->data_root() / "data" / kId).string()};
  }
  fs::path plugin_log() const { return korvel_->data_root() / "logs/plugin-hostile.log"; }
  // The first "plugin run failed" line of the hostile plugin in korvel's log, whole.
  std::optional<Json> first_run_failure() const {
    for (const Json& entry : testing::log_entries(*korvel_, "plugin run failed"))
      if (entry["fields"].value("plugin", "") == kId) return entry;
    return std::nullopt;
  }
  // The plugin log's entries whose message starts with `head`.
  std::vector<Json> plugin_entries(std::string_view head) const {
    std::vector<Json> out;
    if (!fs::exists(plugin_log())) return out;
    std::istringstream lines(testing::read_file(plugin_log()));
    for (std::string line; std::getline(lines, line);) {
      auto entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("message", "").starts_with(head)) out.push_back(entry);
    }
    return out;
  }
  // The plugin's status as the MCP tool plugin_list reports it, through the official client.
  std::string status() {
    const auto script = testing::source_dir() / "tests/node/mcp/call.mjs";
    const std::string out = testing::run("node " + testing::quoted(script) + " " +
                                         std::to_string(port_) + " plugin_list '{}'");
    Json answer = Json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
    if (!answer.is_object() || !answer.contains("result")) return "no answer: " + out;
    for (const auto& p : answer["result"]["structuredContent"].value("plugins", Json::array()))
      if (p.value("id", "") == kId) return p.value("status", "");
    return "not listed";
  }

  testing::VirtualDisplay display_;
  testing::ScratchDir home_;
  std::uint16_t port_ = testing::free_port();
  std::optional<testing::KorvelProcess> korvel_;
};

TEST_F(HostilePlugins, HugeAndDeepTilesAreRefusedWhileTheBarGoesOn) {
  start("huge-renders");
  // Both kinds of render have been refused, each with its figures, in the plugin's log. The
  // page takes only the newest render of a tile, so the first refused for its size may be
  // the flat one (60,002 elements) or the deep one, which the page's parser flattens past a
  // few hundred levels (40,000 elements).
  const std::string head = R"(markup refused for "main" (tile): )";
  const std::string too_many = head + "a render may hold at most 5000 elements; this one holds ";
  ASSERT_TRUE(korvel_->log_shows(
      [&] {
        return !plugin_entries(too_many).empty() &&
               !plugin_entries(head +
                               "a render may nest elements at most 64 deep; this one nests them "
                               "400 deep.")
                    .empty();
      },
      60s))
      << testing::read_file(plugin_log()) << korvel_->log();
  const std::string figure =
      plugin_entries(too_many).front().value("message", "").substr(too_many.size(), 6);
  EXPECT_TRUE(figure == "60002." || figure == "40000.") << figure;
  // The clock's seconds change on the bar in picture after picture while the tile goes on
  // rendering: a page busy with the markup would freeze the bar for many seconds.
  // Timed: the pictures are of a bar that changes every second.
  int changed = 0, taken = 0;
  std::vector<uint32_t> previous;
  for (int i = 0; i < 12; ++i) {
    auto area = testing::placed_bar(*korvel_);
    ASSERT_TRUE(area) << korvel_->log();
    auto now = pixels_in(testing::capture_root(display_), *area);
    if (!previous.empty()) {
      ++taken;
      if (now != previous) ++changed;
    }
    previous = std::move(now);
    std::this_thread::sleep_for(2s);
  }
  std::printf("bar pictures that changed: %d of %d\n", changed, taken);
  EXPECT_GE(changed, taken - 2);
  // The web processes stay small (a shown 60,000-element tile took one to 1.4 GB).
  std::size_t largest_kb = 0;
  for (pid_t pid : korvel_->descendants()) {
    if (!read_proc(pid, "comm").starts_with("WebKitWebProc")) continue;
    const std::string rss = status_field(pid, "VmRSS");
    std::printf("web process %d: VmRSS %s\n", pid, rss.c_str());
    largest_kb = std::max<std::size_t>(largest_kb, std::strtoull(rss.c_str(), nullptr, 10));
  }
  EXPECT_GT(largest_kb, 0u);
  EXPECT_LT(largest_kb, 700u * 1024) << "the bound is 700 MB";
  // The plugin is still running: a refused render is the plugin's problem, not a failure.
  EXPECT_EQ(status(), "running");
}

TEST_F(HostilePlugins, AnExitedPluginEndsAtOnceAndLeavesNothingBehind) {
  start("fork-exit");
  ASSERT_TRUE(korvel_->log_shows([&] { return !plugin_entries("exiting").empty(); }, 30s))
      << korvel_->log();
  const Json exiting = plugin_entries("exiting").front();
  const std::int64_t exited_ms = exiting["ts"].get<std::int64_t>();
  // Its child and the grandchild in a session of its own, both started.
  const pid_t child = exiting["fields"].value("child", -1);
  const pid_t grandchild = exiting["fields"].value("grandchild", -1);
  ASSERT_GT(child, 0) << exiting;
  ASSERT_GT(grandchild, 0) << exiting;
  ASSERT_TRUE(korvel_->wait_for_log("plugin run failed", 10s, R"("plugin":"hostile")"))
      << korvel_->log();
  // The session ended within a second of the exit, for the closed output.
  const std::optional<Json> failed = first_run_failure();
  ASSERT_TRUE(failed);
  // Nothing of that run is left: no descendant (the setsid one included), no zombie.
  EXPECT_TRUE(testing::process_gone(child));
  EXPECT_TRUE(testing::process_gone(grandchild));
  EXPECT_EQ(foreign_zombies(korvel_->pid()), std::vector<pid_t>{});
  EXPECT_EQ((*failed)["fields"].value("reason", ""),
            "plugin closed stdout (process exited or crashed)");
  const std::int64_t ended_ms = epoch_ms((*failed).value("timestamp", ""));
  std::printf("session ended %lld ms after the plugin's last log entry\n",
              static_cast<long long>(ended_ms - exited_ms));
  EXPECT_LT(ended_ms - exited_ms, 1000);
  // The next run waits 10 s before it answers initialize, so the plugin shows as failed or
  // starting here, never as running.
  EXPECT_NE(status(), "running");

  // korvel stops within a session's graceful shutdown and leaves no process of the plugin.
  ASSERT_TRUE(korvel_->log_shows(
      [&] {
        return std::ranges::count_if(log_fields(*korvel_, "plugin running"), [](const Json& f) {
                 return f.value("plugin", "") == kId;
               }) >= 2;
      },
      60s))
      << korvel_->log();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(korvel_->signal(SIGTERM));
  ASSERT_TRUE(korvel_->wait_exit(30s).has_value()) << korvel_->log();
  const auto took = std::chrono::steady_clock::now() - asked;
  std::printf(
      "korvel stopped in %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 8s);
  EXPECT_EQ(log_fields(*korvel_, "plugin lifecycle task did not stop in time; aborting it").size(),
            0u);
  EXPECT_EQ(processes_marked(marks()), std::set<pid_t>{});
  korvel_.reset();
}

// The same exit before the plugin has answered initialize: the wait for the answer ends with
// the exit, not at the initialize deadline a minute later.
TEST_F(HostilePlugins, APluginThatExitsBeforeAnsweringFailsAtOnceAndLeavesNothingBehind) {
  start("fork-exit-early");
  ASSERT_TRUE(korvel_->wait_for_log("plugin run failed", 30s, R"("plugin":"hostile")"))
      << korvel_->log();
  const std::optional<Json> failed = first_run_failure();
  ASSERT_TRUE(failed);
  // What the plugin wrote before it exited reaches its log once the session has ended.
  const auto exiting = plugin_entries("exiting ");
  ASSERT_FALSE(exiting.empty()) << testing::read_file(plugin_log());
  long long exited_ms = 0;
  int child = -1, grandchild = -1;
  ASSERT_EQ(std::sscanf(exiting.front().value("message", "").c_str(),
                        "exiting at=%lld child=%d grandchild=%d", &exited_ms, &child, &grandchild),
            3)
      << exiting.front();
  EXPECT_EQ((*failed)["fields"].value("reason", ""),
            "initialize failed: plugin connection closed before it responded");
  const std::int64_t ended_ms = epoch_ms((*failed).value("timestamp", ""));
  std::printf("session ended %lld ms after the plugin exited\n",
              static_cast<long long>(ended_ms - exited_ms));
  EXPECT_LT(ended_ms - exited_ms, 1000);
  // Both descendants went with the run; what bears the plugin's marks now is at most its
  // next run, which waits before it answers.
  EXPECT_TRUE(testing::process_gone(child));
  EXPECT_TRUE(testing::process_gone(grandchild));
  for (pid_t pid : processes_marked(marks()))
    EXPECT_FALSE(read_proc(pid, "comm").starts_with("sleep")) << pid << " was left";
  EXPECT_EQ(foreign_zombies(korvel_->pid()), std::vector<pid_t>{});
}

TEST_F(HostilePlugins, ATileThatChangesWidthEveryFrameResizesTheBarAFewTimesASecond) {
  start("wide-renders");
  const auto resizes = [&] {
    return log_fields(*korvel_, "bar surface resized to content").size();
  };
  ASSERT_TRUE(korvel_->wait_for_log("plugin running", 30s, R"("plugin":"hostile")"))
      << korvel_->log();
  const std::size_t before = resizes();
  // 500 renders over 10 s, each of another width.
  ASSERT_TRUE(korvel_->log_shows([&] { return !plugin_entries("wide done").empty(); }, 60s))
      << korvel_->log();
  const std::size_t during = resizes() - before;
  std::printf("bar resizes logged during 10 s of 50 renders a second: %zu\n", during);
  EXPECT_GE(during, 5u);
  EXPECT_LE(during, 45u);
}

}  // namespace
}  // namespace korvel
