/*
 * Limits how much malformed-input logging one plugin can cause: each distinct text is logged once
 * up to a cap, then one closing notice, then nothing. limit() decides under the mutex and logs
 * after releasing it. forget() drops the plugin's record, so its count starts afresh.
 */
#include "core/plugins/diagnostics.hpp"

#include "core/plugins/logfile.hpp"

namespace korvel::plugins {

void DiagnosticsLimiter::limit(std::string_view plugin_id, std::string_view text) {
  std::string_view to_write;
  {
    std::lock_guard lock(m_);
    auto it = entries_.find(plugin_id);
    if (it == entries_.end()) it = entries_.emplace(std::string(plugin_id), Entry{}).first;
    auto& entry = it->second;
    // Known texts return before the size check, so a repeat can't trigger the notice.
    if (entry.seen.contains(text)) return;
    if (entry.seen.size() >= kMaxDistinctDiagnostics) {
      if (entry.suppressed) return;
      entry.suppressed = true;
      to_write =
          "more than 128 distinct malformed-input diagnostics were produced; further "
          "diagnostics are suppressed for this plugin until korvel restarts. Fix the plugin's "
          "input loop using plugin_guide.";
    } else {
      entry.seen.emplace(text);
      to_write = text;
    }
  }
  log_input_adjusted(logs_dir_, plugin_id, to_write);
}

void DiagnosticsLimiter::forget(std::string_view plugin_id) {
  std::lock_guard lock(m_);
  if (auto it = entries_.find(plugin_id); it != entries_.end()) entries_.erase(it);
}

}  // namespace korvel::plugins
