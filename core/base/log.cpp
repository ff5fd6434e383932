#include "core/base/log.hpp"
#include "core/base/clock.hpp"

#include <atomic>
#include <mutex>

namespace korvel::log {
namespace {

// The installed subscriber never changes once set, so readers take it without a lock.
// The test override is swapped rarely and read through a shared_ptr copy.
std::mutex g_mutex;
std::shared_ptr<Subscriber> g_installed;
std::shared_ptr<Subscriber> g_override;
std::atomic<Subscriber*> g_fast{nullptr};  // override if set, else installed

void refresh_fast() { g_fast.store(g_override ? g_override.get() : g_installed.get()); }

std::shared_ptr<Subscriber> current() {
  std::lock_guard lock(g_mutex);
  return g_override ? g_override : g_installed;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

bool install_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_mutex);
  if (g_installed) return false;
  g_installed = std::move(subscriber);
  refresh_fast();
  return true;
}

std::shared_ptr<Subscriber> installed_subscriber() {
  std::lock_guard lock(g_mutex);
  return g_installed;
}

ScopedSubscriber::ScopedSubscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_override, std::move(subscriber));
  refresh_fast();
}

ScopedSubscriber::~ScopedSubscriber() {
  std::lock_guard lock(g_mutex);
  g_override = std::move(previous_);
  refresh_fast();
}

bool enabled(Level level, std::string_view target) {
  // The pointer may be read while a test swaps the override; the subscriber stays alive
  // through the shared_ptr taken in emit, and a stale answer here only decides whether
  // one event is formatted.
  Subscriber* s = g_fast.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  auto s = current();
  if (!s || !s->enabled(level, target)) return;
  Event event{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
              base::real_clock()->system_now()};
  s->record(event);
}

}  // namespace korvel::log
