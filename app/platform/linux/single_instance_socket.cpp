// The single-instance guard on a Unix stream socket with SO_PEERCRED checks.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/platform/single_instance.hpp"
#include "core/base/fd.hpp"
#include "core/base/log.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSingleInstanceSocketTarget = "korvel::single_instance";
// Tested before each read of up to 4096 bytes, so a stored message can end at most 4095 bytes
// above this.
constexpr size_t kMaxMessage = 1 << 20;
constexpr int kTimeoutMs = 3000;

// The kernel records these credentials itself, so the other process cannot claim a uid. Both ends
// ask: serve() about the client, hand_over() about the listener. A failed getsockopt counts as
// another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

sockaddr_un address(const fs::path& path) {
  // Zeroed first, so the last byte, which strncpy leaves untouched, stays a NUL; acquire() has
  // already refused paths that would be cut.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// The hand-over message: the working folder, then each argument, each ended by a NUL.
std::string encode(const SecondLaunch& l) {
  // A folder "/work" with the arguments "korvel" and "" becomes /work NUL korvel NUL NUL: an empty
  // argument is a NUL of its own and survives the trip.
  std::string out = l.cwd + '\0';
  for (auto& a : l.args) out += a + '\0';
  return out;
}

// Splits at every NUL: the first piece is the folder, the rest are arguments. Bytes after the last
// NUL are dropped, and an empty message gives an empty launch.
SecondLaunch decode(const std::string& m) {
  SecondLaunch l;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] != '\0') continue;
    (first ? l.cwd : l.args.emplace_back()) = m.substr(start, i - start);
    first = false;
    start = i + 1;
  }
  return l;
}

bool wait_fd(int fd, short events) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  return ::poll(&p, 1, kTimeoutMs) > 0;
}

class SocketGuard : public SingleInstance {
 public:
  SocketGuard(base::Fd listener, fs::path path, OnSecondLaunch cb)
      : listener_(std::move(listener)), path_(std::move(path)), cb_(std::move(cb)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      wake_read_ = base::Fd(pipe_fds[0]);
      wake_write_ = base::Fd(pipe_fds[1]);
    }
    // Started last, as serve() uses the listener and the wake pipe from its first poll.
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketGuard() override {
    // The byte makes the wake pipe readable, which ends serve(). The join also waits for a
    // callback in progress, so the guard must not be destroyed from inside its own callback.
    char c = 0;
    (void)!::write(wake_write_.get(), &c, 1);
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                     {.fd = wake_read_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so a stop wins over a waiting client. The byte is never
      // read, as the thread ends here.
      if (p[1].revents) return;
      base::Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.get() < 0) continue;
      if (!peer_is_same_user(c.get())) {
        log::warn(kSingleInstanceSocketTarget, "second launch of another user refused");
        continue;
      }
      std::string message;
      char buf[4096];
      while (message.size() < kMaxMessage && wait_fd(c.get(), POLLIN)) {
        ssize_t n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        message.append(buf, size_t(n));
      }
      (void)!::write(c.get(), "ok\n", 3);
      log::info(kSingleInstanceSocketTarget, "second launch handed over");
      // Runs on this thread, not the caller's, and after the answer, so the second process does
      // not wait for it; further launches queue in the backlog meanwhile.
      if (cb_) cb_(decode(message));
    }
  }

  base::Fd listener_;
  fs::path path_;
  OnSecondLaunch cb_;
  base::Fd wake_read_, wake_write_;
  std::thread thread_;
};

// Hands the launch to a running instance; false when no one (of this user) answers.
bool hand_over(const fs::path& path, const SecondLaunch& launch) {
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = address(path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  // Checked before sending, so the folder and arguments do not reach another user's process.
  if (!peer_is_same_user(fd.get())) {
    log::warn(kSingleInstanceSocketTarget, "the instance socket belongs to another user",
              {{"path", path}});
    return false;
  }
  std::string m = encode(launch);
  if (::send(fd.get(), m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size()))
    return false;
  ::shutdown(fd.get(), SHUT_WR);
  char ack[3];
  return wait_fd(fd.get(), POLLIN) && ::read(fd.get(), ack, sizeof ack) == 3 &&
         std::string_view(ack, 3) == "ok\n";
}

}  // namespace

std::expected<fs::path, gtk::PlatformError> runtime_dir() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (!d || d[0] != '/')
    return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoRuntimeDir));
  return fs::path(d);
}

std::expected<SingleInstance::Acquired, gtk::PlatformError> SingleInstance::acquire(
    const fs::path& dir, const SecondLaunch& launch, OnSecondLaunch on_second_launch) {
  fs::path path = dir / "korvel.sock";
  // The >= keeps a byte for the NUL: sun_path holds 108 bytes on Linux, so a path of 107 passes
  // and one of 108 is refused.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(
        gtk::PlatformError::of(gtk::PlatformError::Code::kSocketPathTooLong, dir.native()));
  }
  // If another launch binds the path between the unlink and the bind here, bind fails with
  // EADDRINUSE and the second round tries to hand over to that one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (hand_over(path, launch)) return Acquired{Outcome::kHandedOver, nullptr};
    ::unlink(path.c_str());  // stale: nobody answered
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = address(path);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd.get(), 8) == 0) {
      ::chmod(path.c_str(), 0600);
      return Acquired{Outcome::kPrimary, std::make_unique<SocketGuard>(
                                             std::move(fd), path, std::move(on_second_launch))};
    }
    if (errno != EADDRINUSE) {
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kCannotListen,
                                                    path.native(), std::strerror(errno)));
    }
  }
  return std::unexpected(
      gtk::PlatformError::of(gtk::PlatformError::Code::kNotPrimary, path.native()));
}

}  // namespace korvel::platform
