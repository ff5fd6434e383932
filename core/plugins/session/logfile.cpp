/*
 * Turns plugin output into JSON lines in a file of its own for each plugin and mirrors every
 * appended entry to the application log. Opening builds the path, moves an oversized file aside
 * and then takes an append descriptor, which the PluginLog owns. Appending remembers exception
 * lines, mirrors, serializes, checks the size again on the open descriptor and writes.
 * write_plugin_log runs open and append for a single entry. File errors end as warnings in the
 * application log, not as results for the caller.
 */
#include "core/plugins/session/logfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/clock.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/json/value.hpp"

namespace korvel::plugins {
namespace {

constexpr std::string_view kLogfileTarget = "korvel_core::plugins::logfile";
namespace fs = std::filesystem;

// Returns a view into the argument, so the caller's text must outlive it; blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::uint64_t now_ms() { return base::wall_clock_ms(); }

// Only the last extension is swapped: plugin-demo.log becomes plugin-demo.log.1.
fs::path rotated_path(const fs::path& path) {
  fs::path p = path;
  p.replace_extension("log.1");
  return p;
}

// Moves an oversized file aside. `bytes` is its length before the move.
void rotate(const fs::path& path, std::uint64_t bytes) {
  std::error_code ec;
  // A rename replaces an existing ".log.1", so just one old generation is kept.
  fs::rename(path, rotated_path(path), ec);
  if (ec) {
    auto text = ec.message();
    log::warn(kLogfileTarget, "cannot rotate an oversized plugin log; it keeps growing",
              {{"path", path}, {"error", text}});
    return;
  }
  log::info(kLogfileTarget, "plugin log exceeded its cap; rotated",
            {{"path", path}, {"bytes", bytes}});
}

base::Fd open_append(const fs::path& logs_dir, const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  if (ec) {
    error = ec.message();
    return {};
  }
  // O_APPEND puts each write at the current end, so several handles on one file do not overwrite
  // each other. O_CLOEXEC keeps the descriptor out of programs korvel executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  return base::Fd(fd);
}

}  // namespace

// Neither "/" nor "." passes, so an accepted id stays a single file name inside the logs folder.
bool is_valid_plugin_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool is_exception_line(std::string_view line) {
  line = trim(line);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  auto name = line.substr(0, colon);
  // A traceback header ends in its colon and is turned away here.
  if (name.empty() || trim(line.substr(colon + 1)).empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return name == "error" || name == "SystemExit" || name.ends_with("Error") ||
         name.ends_with("Exception");
}

// Built by hand to keep the keys in this order, since nlohmann::json sorts object keys. A null
// `fields` pointer leaves the key out, while a pointer to a JSON null writes "fields":null.
std::string plugin_log_line(std::uint64_t ts_ms, std::string_view level, std::string_view source,
                            std::string_view message, const nlohmann::json* fields) {
  std::string line = "{\"ts\":";
  line += std::to_string(ts_ms);
  line += ",\"level\":";
  base::append_json_string(line, level);
  line += ",\"source\":";
  base::append_json_string(line, source);
  line += ",\"message\":";
  base::append_json_string(line, message);
  if (fields) {
    line += ",\"fields\":";
    // Replace invalid UTF-8 rather than fail on it.
    line += json::dump_tree(*fields);
  }
  line += '}';
  return line;
}

// The id enters the file name unchanged, so it must already satisfy is_valid_plugin_id.
PluginLog open_plugin_log(const fs::path& logs_dir, std::string_view plugin_id) {
  PluginLog log;
  log.plugin_id_ = std::string(plugin_id);
  log.path_ = logs_dir / ("plugin-" + log.plugin_id_ + ".log");
  struct stat st {};
  // Checked before opening, so that the descriptor belongs to the new file. When no file exists
  // yet, stat fails and nothing is rotated.
  if (::stat(log.path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kPluginLogCap)
    rotate(log.path_, static_cast<std::uint64_t>(st.st_size));
  std::string error;
  log.file_ = open_append(logs_dir, log.path_, error);
  if (!log.file_) {
    log::warn(kLogfileTarget, "cannot open plugin log file; entries go to the main log only",
              {{"plugin", log.plugin_id_}, {"error", error}, {"path", log.path_}});
  }
  return log;
}

void append_plugin_log(PluginLog& log, std::string_view level, std::string_view source,
                       std::string_view message, const nlohmann::json* fields) {
  // Done ahead of the file check, so a log without a file still remembers its exception.
  if (source == "stderr" && is_exception_line(message))
    log.last_exception = std::string(trim(message));
  log::debug(
      kLogfileTarget, "plugin log",
      {{"plugin", log.plugin_id_}, {"level", level}, {"source", source}, {"message", message}});
  if (!log.file_) return;

  std::string line;
  try {
    line = plugin_log_line(now_ms(), level, source, message, fields);
  } catch (const std::exception& e) {
    log::warn(kLogfileTarget, "cannot serialize plugin log entry",
              {{"plugin", log.plugin_id_}, {"error", e.what()}});
    return;
  }
  line += '\n';

  // A long-running plugin must not grow its file without bound: rotate when the open file
  // has passed the cap. When someone else rotated the path already, follow the new file.
  struct stat open_st {};
  // fstat follows the descriptor even after a rename of the path. The size is taken before the
  // write, so the entry that crosses the cap stays in the old file and the next one rotates.
  if (::fstat(log.file_.get(), &open_st) == 0 &&
      static_cast<std::uint64_t>(open_st.st_size) > kPluginLogCap) {
    struct stat path_st {};
    // Inode numbers are unique only within a device, so both are compared. If they differ,
    // renaming would push the fresh file over the rotated one.
    bool same = ::stat(log.path_.c_str(), &path_st) == 0 && path_st.st_ino == open_st.st_ino &&
                path_st.st_dev == open_st.st_dev;
    if (same) rotate(log.path_, static_cast<std::uint64_t>(open_st.st_size));
    std::string error;
    auto reopened = open_append(log.path_.parent_path(), log.path_, error);
    // If reopening fails, the old descriptor stays in use and the entry is still written.
    if (reopened) log.file_ = std::move(reopened);
  }

  std::string_view rest = line;
  // write may take only part of the entry; the loop sends the remainder and retries after a
  // signal.
  while (!rest.empty()) {
    ssize_t n = ::write(log.file_.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = n < 0 ? std::strerror(errno) : "write accepted no bytes";
      log::warn(kLogfileTarget, "cannot append to plugin log file",
                {{"plugin", log.plugin_id_}, {"error", error}});
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_plugin_log(const fs::path& logs_dir, std::string_view plugin_id, std::string_view level,
                      std::string_view source, std::string_view message,
                      const nlohmann::json* fields) {
  if (!is_valid_plugin_id(plugin_id)) {
    log::warn(kLogfileTarget, "refusing to log for an invalid plugin id", {{"plugin", plugin_id}});
    return;
  }
  auto log = open_plugin_log(logs_dir, plugin_id);
  append_plugin_log(log, level, source, message, fields);
}

void log_input_adjusted(const fs::path& logs_dir, std::string_view plugin_id,
                        std::string_view message) {
  // Warned here first, so the adjustment is on record even when the id is refused below.
  log::warn(kLogfileTarget, "plugin input adjusted", {{"plugin", plugin_id}, {"message", message}});
  write_plugin_log(logs_dir, plugin_id, "warn", "core", message);
}

}  // namespace korvel::plugins
