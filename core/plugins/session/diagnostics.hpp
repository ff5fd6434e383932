// The diagnostics limiter: per plugin at most 128 distinct malformed-input notices reach its
// log, then one suppression notice. One limiter serves every plugin; a plugin's record lives
// until the plugin is deleted. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::plugins {

inline constexpr std::size_t kMaxDistinctDiagnostics = 128;

class DiagnosticsLimiter {
 public:
  explicit DiagnosticsLimiter(std::filesystem::path logs_dir) : logs_dir_(std::move(logs_dir)) {}

  // Writes `text` to the plugin's log (through log_input_adjusted) unless the same text was
  // written before or the plugin's allowance is spent.
  void limit(std::string_view plugin_id, std::string_view text);
  // Admits the manifest's warnings into the plugin's allowance (each distinct warning once
  // while korvel runs) and returns the one message to write about those admitted, or nothing.
  std::optional<std::string> admit_manifest_warnings(std::string_view plugin_id,
                                                     const std::vector<std::string>& warnings);
  // Drops the plugin's record, so a plugin installed later under the id starts afresh.
  void forget(std::string_view plugin_id);

  const std::filesystem::path& logs_dir() const { return logs_dir_; }

 private:
  struct Entry {
    std::set<std::string, std::less<>> seen;
    bool suppressed = false;
  };
  std::filesystem::path logs_dir_;
  std::mutex m_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The free-function form the other modules call.
inline void limit_diagnostics(DiagnosticsLimiter& limiter, std::string_view plugin_id,
                              std::string_view text) {
  limiter.limit(plugin_id, text);
}

}  // namespace korvel::plugins
