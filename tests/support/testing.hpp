// Helpers shared by the tests: scratch folders, environment overrides, captured log events,
// and file helpers. Nothing here touches the real user's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace korvel::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// One recorded event, with its field values rendered as text (numbers in decimal,
// booleans as true/false).
struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> field(std::string_view name) const;
};

// Diverts every log event (all levels, all targets) to memory while it lives. Each event
// is also formatted as its log line would be, and a line that repeats a key fails the test.
class CaptureLogs {
 public:
  CaptureLogs();
  ~CaptureLogs();
  std::vector<CapturedEvent> events() const;
  // Events whose message equals `message`.
  std::vector<CapturedEvent> with_message(std::string_view message) const;
  // Waits up to `timeout` until some event has `message`.
  bool wait_for_message(std::string_view message, std::chrono::milliseconds timeout) const;
  // Waits up to `timeout` until `done` holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<CapturedEvent>&)>& done,
                std::chrono::milliseconds timeout) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::unique_ptr<log::ScopedSubscriber> scope_;
};

// What is wrong with one line of the application log, or none: it must be one JSON object
// in which no object holds a key twice.
std::optional<std::string> log_line_problem(std::string_view line);
// Fails the running test once for every complete line of `text` (application log lines)
// that log_line_problem refuses. Returns how many bytes of complete lines it looked at.
std::size_t expect_log_lines_sound(std::string_view text);
// The application log files (korvel.log.*) in `logs_folder`, oldest day first, as one text;
// every line is checked with expect_log_lines_sound.
std::string read_app_log(const std::filesystem::path& logs_folder);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Every regular file below `folder` with its content, by its path relative to `folder` (with
// '/' between the parts); empty when `folder` is no directory.
std::map<std::string, std::string> file_tree(const std::filesystem::path& folder);
// The source tree's root (for fixtures and resources).
std::filesystem::path source_dir();
// A TCP port of the loopback address that nothing listened on at the moment of the call,
// below the range the kernel hands out to connections.
std::uint16_t free_port();

// Polls `done` every few milliseconds until it holds or `timeout` passes. Only for changes
// that nothing announces (say why at the call); tests/support/waits.hpp waits on events.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace korvel::testing
