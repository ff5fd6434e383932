#include "tests/support/waits.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/xvfb.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until `until`, for poll (never negative).
int left(Clock::time_point until) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Reads and drops whatever `fd` has ready; false at end of file or on error.
bool drain(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

base::Fd open_pidfd(pid_t pid) {
  return base::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Runs an X event printer on `display` (line-buffered) and checks `done` each time it prints.
// `armed` tells from its output so far that its selection is in place; `poke`, when given,
// is run until then to make it print something.
bool wait_on_printer(const VirtualDisplay& display, std::vector<std::string> argv,
                     const std::function<bool(const std::string&)>& armed,
                     const std::function<void()>& poke, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  argv.insert(argv.begin(), {"stdbuf", "-oL"});
  auto printer = spawn_child({.argv = argv,
                              .env = display.child_env(),
                              .stdout_mode = base::Stdio::kPipe,
                              .stderr_mode = base::Stdio::kNull});
  if (!printer)
    throw std::runtime_error("cannot start " + argv[2] + ": " + printer.error().message());
  base::Fd out = printer->take_stdout();
  ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
  pollfd p{.fd = out.get(), .events = POLLIN, .revents = 0};
  auto read_some = [&](std::string& text) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  };
  std::string seen;
  bool open = true;
  // Until it is armed a change may pass unseen, so the first check waits for that.
  while (open && !armed(seen) && Clock::now() < until) {
    if (poke) poke();
    p.revents = 0;
    // A poke that came before the selection goes unseen; the next one is sent soon.
    if (::poll(&p, 1, std::min(left(until), poke ? 100 : left(until))) > 0) open = read_some(seen);
  }
  for (;;) {
    if (done()) break;
    if (!open || Clock::now() >= until) break;
    p.revents = 0;
    if (::poll(&p, 1, left(until)) > 0) {
      std::string more;
      open = read_some(more);
    }
  }
  printer->kill_and_reap();
  return done();
}

}  // namespace

bool wait_for_root_events(const VirtualDisplay& display, const std::function<bool()>& done,
                          std::chrono::milliseconds timeout) {
  static constexpr const char* kMark = "_KORVEL_TEST_WAIT";
  auto poke = [&] {
    auto set = base::Process::spawn({.argv = {"xprop", "-display", display.name(), "-root", "-f",
                                              kMark, "8s", "-set", kMark, "x"},
                                     .env = {"PATH=/usr/bin:/bin"},
                                     .stdout_mode = base::Stdio::kNull,
                                     .stderr_mode = base::Stdio::kNull});
    if (set) (void)wait_for_exit(*set, std::chrono::seconds(10));
  };
  return wait_on_printer(
      display,
      {"xev", "-display", display.name(), "-root", "-event", "substructure", "-event", "property"},
      [](const std::string& text) { return text.find(kMark) != std::string::npos; }, poke, done,
      timeout);
}

bool wait_for_files(const fs::path& folder, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  base::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) throw std::runtime_error("inotify_init1 failed");
  constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                             IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
  auto arm = [&] {
    // The folder itself once it exists; until then the nearest ancestor that does, which
    // announces the creation of the next step down.
    for (fs::path p = folder;; p = p.parent_path()) {
      if (::inotify_add_watch(fd.get(), p.c_str(), kMask) >= 0) return;
      if (p == p.parent_path() || p.empty()) return;
    }
  };
  for (;;) {
    arm();
    if (done()) return true;
    if (Clock::now() >= until) return false;
    pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, left(until)) > 0) drain(fd.get());
  }
}

std::optional<base::ExitStatus> wait_for_exit(base::Process& process,
                                              std::chrono::milliseconds timeout) {
  if (auto status = process.try_wait()) return status;
  base::Fd pidfd = open_pidfd(process.pid());
  if (pidfd) {
    pollfd p{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    const auto until = Clock::now() + timeout;
    while (::poll(&p, 1, left(until)) < 0 && errno == EINTR) {
    }
  }
  return process.try_wait();
}

bool wait_for_gone(pid_t pid, std::chrono::milliseconds timeout) {
  base::Fd pidfd = open_pidfd(pid);
  if (!pidfd) return errno == ESRCH;
  pollfd p{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
  const auto until = Clock::now() + timeout;
  int n;
  while ((n = ::poll(&p, 1, left(until))) < 0 && errno == EINTR) {
  }
  return n > 0;
}

void Changes::notify() {
  {
    std::lock_guard lock(m_);
    ++count_;
  }
  cv_.notify_all();
}

bool Changes::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(m_);
      seen = count_;
    }
    if (done()) return true;
    std::unique_lock lock(m_);
    if (!cv_.wait_until(lock, until, [&] { return count_ != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

bool wait_for_window_properties(const VirtualDisplay& display, const std::string& id,
                                const std::vector<std::string>& properties,
                                const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {"xprop", "-display", display.name(), "-id", id, "-spy"};
  argv.insert(argv.end(), properties.begin(), properties.end());
  // The spy prints the current values first, once it watches the window.
  return wait_on_printer(
      display, std::move(argv), [](const std::string& text) { return !text.empty(); }, {}, done,
      timeout);
}

}  // namespace korvel::testing
