/*
 * Bounds the refusal log with one window per kind, guarded by a mutex. A refusal either takes one
 * of the ten full lines of its window or raises the count. An expired window is closed, with its
 * summary, by the next refusal of that kind or by flush, whichever comes first.
 */
#include "core/mcp/refusal_log.hpp"

namespace korvel::mcp {

namespace {

// Indexed by the value of RefusalKind, so the order must match the enum.
constexpr std::array<std::string_view, kRefusalKinds> kKindNames = {"host", "origin", "body",
                                                                    "media type", "session"};

void write(log::Level level, std::string_view target, std::string_view message,
           const std::optional<std::pair<std::string_view, std::string_view>>& field) {
  if (!log::enabled(level, target)) return;
  if (field)
    log::emit(level, target, message, {log::Field(field->first, field->second)});
  else
    log::emit(level, target, message);
}

}  // namespace

// Both callers hold `m_`. The reset gives the next window fresh counts.
void RefusalLog::close(RefusalKind kind, Window& w) {
  if (w.left_out > 0 && log::enabled(w.level, w.target))
    log::emit(w.level, w.target, "MCP refusals left out of the log",
              {{"kind", kKindNames[static_cast<std::size_t>(kind)]}, {"count", w.left_out}});
  w = Window{};
}

void RefusalLog::refused(RefusalKind kind, log::Level level, std::string_view target,
                         std::string_view message,
                         std::optional<std::pair<std::string_view, std::string_view>> field) {
  auto now = clock_->now();
  bool in_full;
  {
    std::lock_guard lock(m_);
    auto& w = windows_[static_cast<std::size_t>(kind)];
    if (w.open && now - w.start >= kWindow) close(kind, w);
    if (!w.open) {
      w.open = true;
      w.start = now;
    }
    in_full = w.logged < kPerMinute;
    if (in_full) {
      ++w.logged;
    } else {
      ++w.left_out;
      // With equal levels the latest target wins. Only a view is kept, so its text must outlive
      // the window.
      if (level >= w.level) {
        w.level = level;
        w.target = target;
      }
    }
  }
  // Written after the lock is released, so that slow logging holds up no other refusal.
  if (in_full) write(level, target, message, field);
}

void RefusalLog::flush() {
  auto now = clock_->now();
  std::lock_guard lock(m_);
  for (std::size_t k = 0; k < kRefusalKinds; ++k) {
    auto& w = windows_[k];
    if (w.open && now - w.start >= kWindow) close(static_cast<RefusalKind>(k), w);
  }
}

void report_refusal(RefusalLog* log, RefusalKind kind, log::Level level, std::string_view target,
                    std::string_view message,
                    std::optional<std::pair<std::string_view, std::string_view>> field) {
  if (log)
    log->refused(kind, level, target, message, field);
  else
    write(level, target, message, field);
}

}  // namespace korvel::mcp
