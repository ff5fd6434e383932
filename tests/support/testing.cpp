/*
 * Gives tests scratch folders, temporary environment values, an in-memory log, file access,
 * loopback ports and polling. A logged event reaches the sink's record, which runs its formatted
 * line through the JSON check, stores a text copy under a mutex and wakes the waiters. Log files
 * read back from disk pass through the same check, which reports through GoogleTest and lets the
 * test go on. Folders and environment values are put back by destructors, so overlapping overrides
 * of one variable must end in reverse order of their creation.
 */
#include "tests/support/testing.hpp"

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json/document.hpp"
#include "core/logging/line.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "korvel-test-XXXXXX").native();
  // mkdtemp replaces the X's in the buffer it is given, so `tmpl` must be writable and holds the
  // real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, because setenv may invalidate the pointer that getenv returned. An unset
  // variable leaves `previous_` without a value, which the destructor tells apart from a variable
  // set to empty text.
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
    // The check looks at text up to a newline, so it covers this event only if format_line ends
    // its line with one.
    expect_log_lines_sound(logging::format_line(e));
    CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) {
      std::string v = std::visit(
          [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // bool is picked out before to_string, which would turn true into "1".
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
      // The lock ends before notify_all, so a woken waiter need not block on it again at once.
      std::lock_guard lock(m);
      events.push_back(std::move(c));
    }
    cv.notify_all();
  }
};

// `scope_` is built from `sink_`, so `sink_` must stay declared before it.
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

// Recorded events are not cleared, so a message logged before the call satisfies the wait at once.
bool CaptureLogs::wait_for_message(std::string_view message,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->m);
  return sink_->cv.wait_for(lock, timeout, [&] {
    for (const auto& e : sink_->events)
      if (e.message == message) return true;
    return false;
  });
}

// `done` runs with the sink's mutex held. It must work on the list it is given: calling events()
// on this object, or logging from this thread, would lock that mutex a second time.
bool CaptureLogs::wait_for(const std::function<bool(const std::vector<CapturedEvent>&)>& done,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->m);
  return sink_->cv.wait_for(lock, timeout, [&] { return done(sink_->events); });
}

namespace {

// Searches depth first and compares each key with the earlier keys of its own object. In
// {"a":1,"b":{"a":2,"c":3,"c":4}} the inner "a" is accepted, as it belongs to another object, and
// "c" is returned.
std::optional<std::string> repeated_key(const json::Node& node) {
  if (node.kind == json::Kind::kArray) {
    for (const auto& item : node.items)
      if (auto found = repeated_key(item)) return found;
  } else if (node.kind == json::Kind::kObject) {
    for (std::size_t i = 0; i < node.members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j)
        if (node.members[j].key == node.members[i].key) return node.members[i].key;
      if (auto found = repeated_key(node.members[i].value)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> log_line_problem(std::string_view line) {
  auto doc = json::parse_document(line);
  if (!doc) return "not JSON: " + json::message_with_position(line, doc.error());
  if (doc->kind != json::Kind::kObject) return std::string("not a JSON object");
  if (auto key = repeated_key(*doc)) return "the key \"" + *key + "\" appears twice";
  return std::nullopt;
}

// The result is the offset just past the last newline, so a caller can resume there once more text
// has arrived. For "{}\n\n{}\n{" it is 7: the empty line is skipped and the unfinished "{" is left
// unchecked.
std::size_t expect_log_lines_sound(std::string_view text) {
  std::size_t done = 0;
  for (;;) {
    auto end = text.find('\n', done);
    if (end == std::string_view::npos) return done;
    auto line = text.substr(done, end - done);
    if (!line.empty()) {
      if (auto problem = log_line_problem(line))
        ADD_FAILURE() << "a log line is malformed (" << *problem << "): " << line;
    }
    done = end + 1;
  }
}

std::string read_app_log(const fs::path& logs_folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With `ec` given, a folder that cannot be opened yields no entries, and the result is an empty
  // text.
  for (const auto& e : fs::directory_iterator(logs_folder, ec))
    if (e.path().filename().native().starts_with("korvel.log")) files.push_back(e.path());
  // Directory order is unspecified; sorting by name gives age order as long as the name endings
  // sort by date.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += read_file(f);
  expect_log_lines_sound(text);
  return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> file_tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      out[fs::relative(e.path(), folder).generic_string()] = read_file(e.path());
  return out;
}

void write_file(const fs::path& path, std::string_view content) {
  // A bare file name has an empty parent path, which is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path source_dir() {
  if (const char* d = ::getenv("KORVEL_SOURCE_DIR")) return d;
  return KORVEL_SOURCE_DIR_DEFAULT;
}

namespace {

// The lowest port the kernel hands out on its own (to a bind of port 0 and to the local end
// of an outgoing connection); 32768 when the system does not say.
int first_ephemeral_port() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  // A range of "32768 60999" gives 32768; a start of 1024 or lower is passed over for the
  // fallback.
  if (range >> low >> high && low > 1024) return low;
  return 32768;
}

}  // namespace

std::uint16_t free_port() {
  // A port the kernel hands out itself may become the local end of any connection of the
  // machine before the program given it binds it, which under load can be seconds later: the
  // port is picked below that range, at random, so that only another free_port can meet it.
  static const int below = first_ephemeral_port();
  constexpr int kLowest = 10000;
  thread_local std::mt19937 pick{std::random_device{}()};
  // The distribution needs its lower bound not above its upper one. A `below` of 32768 gives 10000
  // to 32767, while one of 5000 would give 4999 as the top, so max raises it to 10000.
  std::uniform_int_distribution<int> port(kLowest, std::max(kLowest, below - 1));
  boost::asio::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    boost::asio::ip::tcp::acceptor a(io);
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::address_v4::loopback(),
                                            static_cast<std::uint16_t>(port(pick)));
    boost::system::error_code ec;
    a.open(at.protocol(), ec);
    if (!ec) a.bind(at, ec);
    // Returning destroys the acceptor and releases the port, so nothing reserves it until the
    // caller binds it.
    if (!ec) return at.port();
  }
  // After 200 failed picks the kernel chooses the port; a failure here throws.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last check covers a change made during the final sleep, and gives a zero timeout one check.
  return done();
}

}  // namespace korvel::testing
