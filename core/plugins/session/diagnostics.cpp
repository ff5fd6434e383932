/*
 * Remembers, per plugin, the diagnostic texts already let through and decides which new ones may
 * still pass. Both entry paths draw on the same set, limit and suppression flag: limit writes to
 * the log itself, while admit_manifest_warnings returns a message for its caller. One mutex guards
 * the map, and it is released before a message is built or written.
 */
#include "core/plugins/session/diagnostics.hpp"

#include "core/plugins/session/logfile.hpp"

namespace korvel::plugins {

namespace {
constexpr std::string_view kSuppressed =
    "more than 128 distinct malformed-input diagnostics were produced; further diagnostics are "
    "suppressed for this plugin until korvel restarts. Fix the plugin's input loop using "
    "plugin_guide.";
}

std::optional<std::string> DiagnosticsLimiter::admit_manifest_warnings(
    std::string_view plugin_id, const std::vector<std::string>& warnings) {
  std::vector<std::string_view> admitted;
  bool notice = false;
  {
    std::lock_guard lock(m_);
    auto it = entries_.find(plugin_id);
    if (it == entries_.end()) it = entries_.emplace(std::string(plugin_id), Entry{}).first;
    auto& entry = it->second;
    for (const auto& warning : warnings) {
      // The prefix keeps a manifest warning apart from the same bare text given to limit, so each
      // takes its own place in the set.
      std::string key = "manifest:" + warning;
      if (entry.seen.contains(key)) continue;
      // Repeats were skipped above, so a full set turns away new texts only: with 127 seen, the
      // next distinct warning is admitted and the one after it raises the notice.
      if (entry.seen.size() >= kMaxDistinctDiagnostics) {
        if (!entry.suppressed) {
          entry.suppressed = true;
          notice = true;
        }
        break;
      }
      entry.seen.insert(std::move(key));
      admitted.push_back(warning);
    }
  }
  if (admitted.empty() && !notice) return std::nullopt;
  if (admitted.empty()) return std::string(kSuppressed);
  std::string message = "korvel.json kept the plugin usable after ignoring: ";
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    if (i) message += "; ";
    message += admitted[i];
  }
  message += ". Use plugin_guide and its manifest schema for supported fields and values.";
  if (notice) {
    message += ' ';
    message += kSuppressed;
  }
  return message;
}

void DiagnosticsLimiter::limit(std::string_view plugin_id, std::string_view text) {
  std::string_view to_write;
  {
    std::lock_guard lock(m_);
    auto it = entries_.find(plugin_id);
    if (it == entries_.end()) it = entries_.emplace(std::string(plugin_id), Entry{}).first;
    auto& entry = it->second;
    if (entry.seen.contains(text)) return;
    if (entry.seen.size() >= kMaxDistinctDiagnostics) {
      // The flag is tested and set under the lock, so when several threads meet the full set, one
      // of them writes the notice.
      if (entry.suppressed) return;
      entry.suppressed = true;
      to_write = kSuppressed;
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
