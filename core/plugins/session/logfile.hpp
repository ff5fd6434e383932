// Per-plugin log files: logs/plugin-<id>.log under the data root, one compact JSON object
// per line ({ts, level, source, message[, fields]}), rotated to plugin-<id>.log.1 once it
// grows past 1 MiB. The writer also remembers the last standard-error line that reads as
// an exception, so a run's failure reason can name it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/fd.hpp"

namespace korvel::plugins {

// A file strictly larger than this is moved aside to ".log.1".
inline constexpr std::uint64_t kPluginLogCap = 1'048'576;

// An opened plugin log. Used by one task at a time (a runner and its runs); no lock.
class PluginLog {
 public:
  PluginLog() = default;
  PluginLog(PluginLog&&) noexcept = default;
  PluginLog& operator=(PluginLog&&) noexcept = default;

  const std::string& plugin_id() const { return plugin_id_; }
  const std::filesystem::path& path() const { return path_; }
  bool has_file() const { return file_.valid(); }
  // The remembered exception line (trimmed), if any.
  std::optional<std::string> last_exception;

 private:
  friend PluginLog open_plugin_log(const std::filesystem::path&, std::string_view);
  friend void append_plugin_log(PluginLog&, std::string_view, std::string_view, std::string_view,
                                const nlohmann::json*);
  std::string plugin_id_;
  std::filesystem::path path_;
  base::Fd file_;
};

// Opens (creating folder and file when missing) the plugin's log for appending, rotating an
// oversized file first. Never fails: problems are logged and leave the log without a file.
PluginLog open_plugin_log(const std::filesystem::path& logs_dir, std::string_view plugin_id);

// Appends one entry (and mirrors it as DEBUG "plugin log" to the application log). A file
// that has grown past the cap is rotated before the entry is written. Never fails.
void append_plugin_log(PluginLog& log, std::string_view level, std::string_view source,
                       std::string_view message, const nlohmann::json* fields = nullptr);

// One entry for a caller outside a runner: opens its own handle. Refuses an invalid id.
void write_plugin_log(const std::filesystem::path& logs_dir, std::string_view plugin_id,
                      std::string_view level, std::string_view source, std::string_view message,
                      const nlohmann::json* fields = nullptr);

// Records that korvel adjusted or ignored malformed input of a plugin.
void log_input_adjusted(const std::filesystem::path& logs_dir, std::string_view plugin_id,
                        std::string_view message);

// A Python exception line ("ValueError: bad"), a SystemExit line, or uv's "error: ..." line.
bool is_exception_line(std::string_view line);

// True for a non-empty id of a-z, 0-9 and "-".
bool is_valid_plugin_id(std::string_view id);

// The JSON line (without the line feed) of one entry; for tests and the writer.
std::string plugin_log_line(std::uint64_t ts_ms, std::string_view level, std::string_view source,
                            std::string_view message, const nlohmann::json* fields);

}  // namespace korvel::plugins
