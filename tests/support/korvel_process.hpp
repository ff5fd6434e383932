// Runs the real korvel binary for end-to-end tests: a scratch home folder (HOME and the
// XDG folders inside it), an optional virtual display, standard error captured, readiness
// and other milestones read from the JSON log, and a stop that waits with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/process.hpp"

namespace korvel::testing {

// The entries of a plugin's log file (one JSON object a line) whose message is `message`;
// none while the file does not exist.
std::vector<nlohmann::json> plugin_log_entries(const std::filesystem::path& file,
                                               std::string_view message);

class VirtualDisplay;

struct KorvelOptions {
  const VirtualDisplay* display = nullptr;  // none: no DISPLAY at all
  std::vector<std::string> args;            // after the program path
  std::vector<std::string> env;             // "NAME=value", added last (they win)
  // The test uv stand-in as KORVEL_UV, so plugins run on the system Python.
  bool uv_standin = true;
  // Another build of korvel to start (one with another updater key); empty: the korvel built.
  std::string binary;
};

class KorvelProcess {
 public:
  // Starts korvel with `home` as HOME; throws std::runtime_error when it cannot start.
  KorvelProcess(const std::filesystem::path& home, KorvelOptions options = {});
  ~KorvelProcess();  // kills korvel's group when it still runs
  KorvelProcess(const KorvelProcess&) = delete;
  KorvelProcess& operator=(const KorvelProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_root() const { return data_root_; }

  // Every line of the application log so far (all days). A line that is not one JSON object
  // with distinct keys fails the running test (each line once, also at destruction).
  std::string log() const;
  // Waits until a log line has `"message":"<message>"` (and `fragment`, when given).
  bool wait_for_log(std::string_view message, std::chrono::milliseconds timeout,
                    std::string_view fragment = {}) const;
  // Checks `done` until it holds or `timeout` passes, again after each write to the logs.
  bool log_shows(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
  // The bar's page has booted and reported ready.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

  bool signal(int sig) const;
  // The exit status, or none when korvel still runs after `timeout`.
  std::optional<base::ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  // What korvel wrote to standard error; complete once it has exited.
  std::string stderr_text() const;

  // korvel's descendants now (children, their children, …), by pid.
  std::set<pid_t> descendants() const;

 private:
  struct Reader;
  struct Checked;
  std::filesystem::path data_root_;
  std::optional<base::Process> process_;
  pid_t pid_ = -1;
  std::unique_ptr<Reader> err_;
  std::unique_ptr<Checked> checked_;
};

// The descendants of process `root` now (children, their children, …), by pid.
std::set<pid_t> descendants_of(pid_t root);

// Every line of korvel's application log with this message, whole (timestamp, level, target,
// fields), oldest first.
std::vector<nlohmann::json> log_entries(const KorvelProcess& korvel, std::string_view message);
// The fields of every line of korvel's application log with this message, oldest first.
std::vector<nlohmann::json> log_fields(const KorvelProcess& korvel, std::string_view message);

// A rectangle of the screen, in physical pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where korvel's log last said it put the bar window (its first placement or a resize to its
// content); none before either line.
std::optional<ScreenArea> placed_bar(const KorvelProcess& korvel);

// Runs korvel to its end (for starts that fail early), with a deadline.
struct KorvelRun {
  base::ExitStatus status;
  std::string err;
};
KorvelRun run_korvel_to_end(const std::filesystem::path& home, KorvelOptions options = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether `pid` is gone (or only a zombie waiting for its reaper).
bool process_gone(pid_t pid);

// The ids of the visible top-level windows of `pid` named `name` on the display.
std::vector<std::string> windows_named(const VirtualDisplay& display, pid_t pid,
                                       std::string_view name);

}  // namespace korvel::testing
