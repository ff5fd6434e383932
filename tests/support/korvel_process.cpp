/*
 * Runs korvel as a child process in a scratch home and lets tests watch it from outside. The
 * constructor builds a closed environment, starts the binary and leaves a thread draining its
 * stderr; the log is read from the files under the data root, one JSON object per line. Waiting
 * for a state means rereading that log until a line appears or time runs out. Destruction kills
 * the child first, then reads the log a last time and joins the reader. Helpers at the end look at
 * processes through /proc and at windows through xdotool.
 */
#include "tests/support/korvel_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;

// A file that does not exist yet gives an empty list, so callers may poll before the plugin has
// logged anything.
std::vector<nlohmann::json> plugin_log_entries(const fs::path& file, std::string_view message) {
  std::vector<nlohmann::json> out;
  if (!fs::exists(file)) return out;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions marks a broken line as discarded, such as a last line still being
    // written when the file was read; it is skipped.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry["message"] == message) out.push_back(std::move(entry));
  }
  return out;
}

// Differs from plugin_log_entries in the shape of the lines: korvel's own log keeps the message
// inside "fields".
std::vector<nlohmann::json> log_entries(const KorvelProcess& korvel, std::string_view message) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(korvel.log());
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry["fields"]["message"] == message)
      out.push_back(std::move(entry));
  }
  return out;
}

std::vector<nlohmann::json> log_fields(const KorvelProcess& korvel, std::string_view message) {
  std::vector<nlohmann::json> out;
  for (auto& entry : log_entries(korvel, message)) out.push_back(std::move(entry["fields"]));
  return out;
}

// Scans the whole log and keeps the last match, so a resize replaces the first placement. Empty
// when the bar has not been placed yet.
std::optional<ScreenArea> placed_bar(const KorvelProcess& korvel) {
  std::optional<ScreenArea> area;
  std::istringstream lines(korvel.log());
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("fields") || !entry["fields"].is_object()) continue;
    const auto& fields = entry["fields"];
    const std::string message = fields.value("message", "");
    if (message != "bar bootstrap surface placed" && message != "bar surface resized to content")
      continue;
    // A frame "0,1040 1920x40" gives x 0, y 1040, width 1920 and height 40. sscanf stops at the
    // first mismatch, and the numbers it did not reach stay -1.
    ScreenArea a{-1, -1, -1, -1};
    std::sscanf(fields.value("frame", "").c_str(), "%d,%d %dx%d", &a.x, &a.y, &a.width, &a.height);
    area = a;
  }
  return area;
}

// The thread writes to this object through a raw pointer, so the destructor joins it before text
// and mutex go away. The join returns only once the pipe has ended, which is why the child is
// killed earlier.
struct KorvelProcess::Reader {
  std::mutex m;
  std::string text;
  std::thread thread;
  ~Reader() {
    if (thread.joinable()) thread.join();
  }
};

// Kept behind a pointer because log() is const yet moves the offset forward; the mutex lets
// several threads call log().
struct KorvelProcess::Checked {
  std::mutex m;
  std::size_t bytes = 0;  // of the log's text whose lines were checked
};

namespace {

// The child inherits nothing from the test's environment except the sanitizer options copied
// below; everything else is listed here or comes from the caller.
std::vector<std::string> korvel_env(const fs::path& home, const KorvelOptions& o) {
  std::vector<std::string> env = {
      "HOME=" + home.native(),
      "PATH=/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + (home / "run").native(),
      "XDG_CONFIG_HOME=" + (home / ".config").native(),
      "XDG_DATA_HOME=" + (home / ".local/share").native(),
      "XDG_CACHE_HOME=" + (home / ".cache").native(),
      // On a display, the display's own bus (no tray host on it); with no display, no bus at
      // all. Either way nothing of the test machine's desktop is touched.
      o.display ? o.display->bus().env()
                : "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").native(),
      "LANG=C.UTF-8",
  };
  // Readiness is a DEBUG line of the surface manager ("surface ready"): the tests read it from
  // the log whatever else they ask the log for.
  constexpr std::string_view kSurfacesDebug = "korvel::surfaces=debug";
  env.push_back("KORVEL_LOG=info,korvel_core::mcp::protocol=warn," + std::string(kSurfacesDebug));
  // In the sanitizer tree the child writes its reports where the test's own go, with the same
  // leak suppressions; the plain tree sets none of these.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  if (o.display) env.push_back(o.display->env());
  if (o.uv_standin) env.push_back("KORVEL_UV=" + (source_dir() / "tests/uv-standin/uv").native());
  // A later entry replaces an earlier one of the same name (getenv takes the first).
  for (const auto& entry : o.env) {
    // The name keeps its '=', so replacing "HOME=" leaves a variable such as "HOMEPAGE=" alone.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    // A caller's filter is extended, not taken as it is: "KORVEL_LOG=trace" becomes
    // "KORVEL_LOG=trace,korvel::surfaces=debug", without which wait_ready could miss its line. An
    // empty value is passed on unchanged.
    env.push_back(name == "KORVEL_LOG=" && entry.size() > name.size()
                      ? entry + "," + std::string(kSurfacesDebug)
                      : entry);
  }
  return env;
}

// Searches the raw text instead of parsing, which is cheaper when polling but relies on compact
// JSON with no space after the colon. The closing quote makes the message match in full, and the
// fragment must be on the same line.
bool has_log_line(const std::string& log, std::string_view message, std::string_view fragment) {
  std::string needle = "\"message\":\"" + std::string(message) + "\"";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) == std::string::npos) continue;
    if (fragment.empty() || line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// A snapshot from process id to parent id. Processes come and go during the scan; one whose stat
// can no longer be read is left out.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one. In "42 (a) b) S 7" the rest starts at "S 7", which gives state S
    // and parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

}  // namespace

KorvelProcess::KorvelProcess(const fs::path& home, KorvelOptions options)
    : data_root_(home / ".korvel"),
      err_(std::make_unique<Reader>()),
      checked_(std::make_unique<Checked>()) {
  fs::create_directories(home / "run");
  // The XDG runtime directory must be accessible to its owner only, and create_directories leaves
  // the mode to the umask.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> argv = {options.binary.empty() ? std::string(KORVEL_BINARY)
                                                          : options.binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto p = spawn_child({.argv = argv,
                        .env = korvel_env(home, options),
                        .stdout_mode = base::Stdio::kNull,
                        .stderr_mode = base::Stdio::kPipe});
  if (!p) throw std::runtime_error("cannot start korvel: " + p.error().message());
  pid_ = p->pid();
  // The pipe's end is taken out before the process object is moved into its member. The thread
  // must keep reading, or a talkative child would block on a full pipe.
  base::Fd fd = p->take_stderr();
  process_.emplace(std::move(*p));
  err_->thread = std::thread([r = err_.get(), fd = std::move(fd)]() mutable {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      // Locked only for the append, not during the blocking read, so stderr_text() never has to
      // wait for the child to write.
      std::lock_guard lock(r->m);
      r->text.append(buf, static_cast<size_t>(n));
    }
  });
}

KorvelProcess::~KorvelProcess() {
  // Comes first so that the child's end of the pipe closes and the log stops growing before the
  // final check.
  if (process_) process_->kill_and_reap();
  (void)log();  // the lines written since the test last looked are checked too
}

std::string KorvelProcess::log() const {
  std::string text;
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error code a missing logs folder yields no files and an empty text rather than an
  // exception, as is normal just after the start.
  for (const auto& e : fs::directory_iterator(data_root_ / "logs", ec))
    if (e.path().filename().native().starts_with("korvel.log")) files.push_back(e.path());
  // Directory order is unspecified; sorting by name gives the same concatenation on each call,
  // which the checked offset depends on.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) text += read_file(f);
  // The log only grows, so each line is checked once however often it is read.
  std::lock_guard lock(checked_->m);
  // Another thread may have read a longer text and moved the offset past this one; substr would
  // then throw, so the check is skipped.
  if (checked_->bytes <= text.size())
    checked_->bytes += expect_log_lines_sound(std::string_view(text).substr(checked_->bytes));
  return text;
}

// The condition rereads the complete log each time, so a line written before the call counts too.
bool KorvelProcess::wait_for_log(std::string_view message, std::chrono::milliseconds timeout,
                                 std::string_view fragment) const {
  return log_shows([&] { return has_log_line(log(), message, fragment); }, timeout);
}

bool KorvelProcess::log_shows(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) const {
  return wait_for_files(data_root_ / "logs", done, timeout);
}

// Relies on the surfaces=debug filter that korvel_env adds; the fragment singles out the bar among
// other surfaces.
bool KorvelProcess::wait_ready(std::chrono::milliseconds timeout) const {
  return wait_for_log("surface ready", timeout, "\"surface\":\"bar\"");
}

// Only while korvel is not reaped: until then its pid cannot belong to another process.
bool KorvelProcess::signal(int sig) const {
  if (!process_ || process_->reaped()) return false;
  return ::kill(pid_, sig) == 0;
}

std::optional<base::ExitStatus> KorvelProcess::wait_exit(std::chrono::milliseconds timeout) {
  std::optional<base::ExitStatus> status = wait_for_exit(*process_, timeout);
  // Once the child has exited, joining makes stderr_text() complete. After a timeout the pipe is
  // still open and a join could block, so it is left running; joinable() allows a second call.
  if (status && err_->thread.joinable()) err_->thread.join();
  return status;
}

std::string KorvelProcess::stderr_text() const {
  std::lock_guard lock(err_->m);
  return err_->text;
}

std::set<pid_t> KorvelProcess::descendants() const { return descendants_of(pid_); }

// Walks down from the root over a single snapshot; the root itself is not a starting member of the
// result. With 10 the parent of 11 and 11 the parent of 12, descendants_of(10) gives {11, 12}. A
// process whose parent has died was given a new parent and is no longer found.
std::set<pid_t> descendants_of(pid_t root) {
  auto table = parents();
  std::set<pid_t> out;
  std::vector<pid_t> frontier = {root};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    for (auto [pid, ppid] : table)
      if (ppid == parent && out.insert(pid).second) frontier.push_back(pid);
  }
  return out;
}

KorvelRun run_korvel_to_end(const fs::path& home, KorvelOptions options,
                            std::chrono::milliseconds timeout) {
  KorvelProcess korvel(home, std::move(options));
  auto status = korvel.wait_exit(timeout);
  // The exception destroys the local process object, which kills the child that overran its time.
  if (!status) throw std::runtime_error("korvel did not end in time");
  return KorvelRun{*status, korvel.stderr_text()};
}

// A zombie counts as gone: it has exited and merely waits to be reaped, so in "42 (sh) Z 1" the
// 'Z' two places after the ')' decides. An empty read, when the process vanishes after the open,
// counts as gone too.
bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The name is used as a regular expression anchored at both ends, so "Settings" does not match
// "Settings - korvel". Only visible windows of this process are returned; the list is empty when
// none match or the command cannot be started.
std::vector<std::string> windows_named(const VirtualDisplay& display, pid_t pid,
                                       std::string_view name) {
  std::string cmd = "DISPLAY=" + display.name() + " xdotool search --onlyvisible --pid " +
                    std::to_string(pid) + " --name '^" + std::string(name) + "$' 2>/dev/null";
  std::vector<std::string> ids;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, p)) {
      std::string id(line);
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) ids.push_back(id);
    }
    ::pclose(p);
  }
  return ids;
}

}  // namespace korvel::testing
