// Child processes: started with posix_spawn as the leader of a new process group, with an
// explicit environment and working folder, every inherited descriptor closed except the
// three standard streams, and the exit learned through a pidfd.
//
// A Process object lives on one task (or thread) at a time. Destroying one whose child was
// not reaped kills the whole group and reaps the leader, so no child outlives its owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace korvel::base {

enum class Stdio : unsigned char {
  kNull,     // /dev/null
  kPipe,     // a pipe whose other end the parent takes with take_stdin() and friends
  kInherit,  // the parent's own stream
};

struct SpawnOptions {
  // argv[0] is the program: a path with a slash is used as it is, a bare name is looked
  // up on the PATH of `env` (or korvel's own PATH when `env` has none). Must not be empty.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value" each; nothing is inherited implicitly.
  std::vector<std::string> env;
  // Working folder of the child; empty keeps korvel's.
  std::filesystem::path cwd;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited by itself
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // "exit status 3" or "signal 9 (Killed)".
  std::string describe() const;
};

class Process {
 public:
  // Starts the child. Fails when the program cannot be found or executed, the working
  // folder is missing, or a pipe or pidfd cannot be made; nothing is left running then.
  [[nodiscard]] static std::expected<Process, IoError> spawn(const SpawnOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes (empty Fd when that stream is not a pipe or was taken).
  Fd take_stdin() { return std::move(stdin_); }
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // Waits until the leader exits and reaps it. Cancellation ends the wait (the child keeps
  // running and is killed when this object goes).
  boost::asio::awaitable<ExitStatus> wait();
  // The same, but nullopt when the leader still runs after `timeout`.
  boost::asio::awaitable<std::optional<ExitStatus>> wait_for(
      std::chrono::steady_clock::duration timeout);
  // Waits up to `timeout` for the leader to exit but leaves it unreaped, so the group can
  // still be signalled safely (its id cannot be reused yet). True when it exited.
  boost::asio::awaitable<bool> wait_exit_unreaped(std::chrono::steady_clock::duration timeout) {
    return wait_exited(timeout);
  }
  // Reaps the leader when it has exited; never waits.
  std::optional<ExitStatus> try_wait();
  // A descriptor of its own that turns readable once the leader exits (a duplicate of the
  // pidfd, close-on-exec), for a watcher on another task; empty once reaped or on failure.
  Fd exit_descriptor() const;

  // Sends `sig` to every process of the group. Only while the leader is not reaped, which
  // keeps the group id from being reused. Returns false when there was nothing to signal.
  bool signal_group(int sig);

  // SIGTERM to the group, up to `grace` for the leader to exit, then SIGKILL to the group
  // (which ends any member that ignored SIGTERM or outlived the leader), then reaps.
  boost::asio::awaitable<ExitStatus> terminate(std::chrono::steady_clock::duration grace);

  // Blocking form for threads outside the runtime: SIGKILL to the group, then reap.
  ExitStatus kill_and_reap();

  bool reaped() const { return status_.has_value(); }

 private:
  Process() = default;
  std::optional<ExitStatus> reap(bool block);
  bool has_exited() const;  // the leader exited (reaped or not)
  boost::asio::awaitable<bool> wait_exited(
      std::optional<std::chrono::steady_clock::duration> timeout);

  pid_t pid_ = -1;
  Fd pidfd_;
  Fd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
};

// Sends `sig` to the process group `pgid` (a leader's pid). For the exit watchdog, which
// must not wait for anything.
void signal_process_group(pid_t pgid, int sig) noexcept;

// The process groups of every child korvel started and has not reaped yet (their leaders'
// ids, which cannot be reused while unreaped). For the exit watchdog, so that no child
// outlives a forced exit.
std::vector<pid_t> live_process_groups();
// SIGKILL to every group of live_process_groups(); never waits.
void kill_live_process_groups() noexcept;

// Looks `name` up on a PATH-style list; empty and relative entries are skipped and only an
// executable regular file counts.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

}  // namespace korvel::base
