#include "tests/support/testing.hpp"

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvel::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "korvel-test-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

struct CaptureLogs::Sink : log::Subscriber {
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<CapturedEvent> events;

  bool enabled(log::Level, std::string_view) const override { return true; }
  void record(const log::Event& e) override {
    CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) {
      std::string v = std::visit(
          [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string_view>)
              return std::string(x);
            else if constexpr (std::is_same_v<T, bool>)
              return x ? "true" : "false";
            else
              return std::to_string(x);
          },
          f.value);
      c.fields.emplace_back(std::string(f.name), std::move(v));
    }
    {
      std::lock_guard lock(m);
      events.push_back(std::move(c));
    }
    cv.notify_all();
  }
};

CaptureLogs::CaptureLogs()
    : sink_(std::make_shared<Sink>()), scope_(std::make_unique<log::ScopedSubscriber>(sink_)) {}

CaptureLogs::~CaptureLogs() = default;

std::vector<CapturedEvent> CaptureLogs::events() const {
  std::lock_guard lock(sink_->m);
  return sink_->events;
}

std::vector<CapturedEvent> CaptureLogs::with_message(std::string_view message) const {
  std::vector<CapturedEvent> out;
  for (auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

bool CaptureLogs::wait_for_message(std::string_view message,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->m);
  return sink_->cv.wait_for(lock, timeout, [&] {
    for (const auto& e : sink_->events)
      if (e.message == message) return true;
    return false;
  });
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path source_dir() {
  if (const char* d = ::getenv("KORVEL_SOURCE_DIR")) return d;
  return KORVEL_SOURCE_DIR_DEFAULT;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace korvel::testing
