// Structured log events: a level, a target naming the module ("korvel::tray",
// "korvel_core::plugins::runner"), a message and named fields.
//
// Any thread may emit. An event nobody has enabled costs one filter check and no
// allocation: field values only borrow their text for the duration of the call. Before a
// subscriber is installed (see core/logging) every event is dropped.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvel::log {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// "TRACE" … "ERROR", as the log file spells levels.
std::string_view level_name(Level level);

// One named value. Text is borrowed, not copied: it must outlive the emit call, which a
// temporary in the same statement does.
struct Field {
  using Value = std::variant<std::int64_t, std::uint64_t, double, bool, std::string_view>;

  std::string_view name;
  Value value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const std::filesystem::path& p)
      : name(n), value(std::string_view(p.native())) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Field(std::string_view n, T v)
      : name(n), value(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Field(std::string_view n, T v)
      : name(n), value(static_cast<std::uint64_t>(v)) {}
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;  // empty: the event has no message
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
};

// Receives every event that passes its own filter. Called from any thread.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void record(const Event& event) = 0;
};

// Installs the process-wide subscriber once. Returns false, keeping the existing one, when
// a subscriber is already installed.
bool install_subscriber(std::shared_ptr<Subscriber> subscriber);
// The installed subscriber, or null.
std::shared_ptr<Subscriber> installed_subscriber();

// Tests divert events to a subscriber of their own while this lives; it takes precedence
// over the installed one. Nest at most one at a time.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(std::shared_ptr<Subscriber> subscriber);
  ~ScopedSubscriber();
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  std::shared_ptr<Subscriber> previous_;
};

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (enabled(Level::kTrace, target)) emit(Level::kTrace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (enabled(Level::kDebug, target)) emit(Level::kDebug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  if (enabled(Level::kInfo, target)) emit(Level::kInfo, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  if (enabled(Level::kWarn, target)) emit(Level::kWarn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (enabled(Level::kError, target)) emit(Level::kError, target, message, fields);
}

}  // namespace korvel::log
