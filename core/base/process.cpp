/*
 * Starts child processes in process groups of their own, waits for them from coroutines and kills
 * them as a group. spawn() sets up the pipes, records the child in a global set of live groups and
 * opens a pidfd, which wait_exited() watches without reaping. reap() collects the status, caches
 * it and removes the child from the set. The order matters throughout: the group is signalled
 * before the leader is reaped, because the unreaped leader keeps the group id from being reused.
 */
#include "core/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace asio = boost::asio;

namespace {

// The unreaped children, by leader id. A plain mutex: it is held only for an insert or an
// erase, so the watchdog's lock cannot wait long.
struct LiveGroups {
  std::mutex m;
  std::set<pid_t> pids;
};
LiveGroups& live_groups() {
  static LiveGroups* groups = new LiveGroups;  // never destroyed: used until _exit
  return *groups;
}
// Called once the child is gone, since its id may then be reused and a later kill of the live
// groups could hit a stranger.
void forget_group(pid_t pid) {
  auto& g = live_groups();
  std::lock_guard lock(g.m);
  g.pids.erase(pid);
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// The first match wins, and the view points into env. The '=' test keeps "PATHS=x" from matching
// PATH. An absent and an empty variable both give an empty view; has_env() tells them apart.
std::string_view env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return std::string_view(e).substr(name.size() + 1);
  }
  return {};
}

bool has_env(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return true;
  return false;
}

// si_status holds the exit code after a normal exit and the signal number otherwise, so exactly
// one field is set.
ExitStatus from_siginfo(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED)
    s.code = info.si_status;
  else
    s.signal = info.si_status;
  return s;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return "exit status " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal) + " (" + strsignal(*signal) + ")";
  return "unknown exit";
}

// Empty and relative entries are skipped, so the result does not depend on the current folder:
// "/usr/bin::bin:/bin" searches only /usr/bin and /bin.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path) {
  while (!path.empty()) {
    auto colon = path.find(':');
    auto entry = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::expected<Process, IoError> Process::spawn(const SpawnOptions& options) {
  if (options.argv.empty())
    return std::unexpected(IoError::from_errno("spawn: empty argv", EINVAL));

  std::string program = options.argv.front();
  // A name without a slash is looked up on the PATH the child will get; korvel's own PATH serves
  // only when options.env has none. An empty "PATH=" counts as set and finds nothing.
  if (program.find('/') == std::string::npos) {
    std::string path = has_env(options.env, "PATH")
                           ? std::string(env_value(options.env, "PATH"))
                           : std::string(getenv("PATH") ? getenv("PATH") : "");
    auto found = find_on_path(program, path);
    if (!found)
      return std::unexpected(IoError::from_errno("cannot find program " + program, ENOENT));
    program = found->native();
  }

  Process p;
  // Pipes are made close-on-exec; dup2 onto 0..2 in the child clears the flag there only.
  int child_ends[3] = {-1, -1, -1};
  // Holds the child's pipe ends until spawn returns. While the parent kept a write end open,
  // reading the child's output would never reach end of file.
  Fd child_owned[3];
  Fd* parent_ends[3] = {&p.stdin_, &p.stdout_, &p.stderr_};
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};

  FileActions fa;
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::kPipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno("pipe"));
        // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
        Fd r(fds[0]), w(fds[1]);
        if (i == 0) {
          child_owned[i] = std::move(r);
          *parent_ends[i] = std::move(w);
        } else {
          child_owned[i] = std::move(w);
          *parent_ends[i] = std::move(r);
        }
        child_ends[i] = child_owned[i].get();
        posix_spawn_file_actions_adddup2(&fa.fa, child_ends[i], i);
        break;
      }
      case Stdio::kNull:
        posix_spawn_file_actions_addopen(&fa.fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::kInherit: break;
    }
  }
  // File actions run in the order they were added. The dup2 calls must precede the closefrom
  // below, which closes the pipe ends they copy.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.fa, options.cwd.c_str());
  // Whatever korvel has open (sockets, the log file, other children's pipes) stays out of
  // the child, even descriptors some library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask survive exec, so both are reset for the child. Process
  // group 0 makes the child leader of a new group whose id is its pid, which every kill(-pid) here
  // relies on.
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setflags(&attr.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Both arrays borrow their text from options, which outlives the call, and end with the null
  // pointer posix_spawn requires.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  if (rc != 0) {
    std::string what = "cannot start " + program;
    // ENOENT can come from the chdir or from the program itself; checking the folder decides which
    // one the message names.
    if (!options.cwd.empty() && rc == ENOENT && !std::filesystem::is_directory(options.cwd))
      what = "cannot enter working folder " + options.cwd.native();
    return std::unexpected(IoError::from_errno(std::move(what), rc));
  }
  p.pid_ = pid;
  {
    auto& g = live_groups();
    std::lock_guard lock(g.m);
    g.pids.insert(pid);
  }
  // The pid cannot be reused before we reap it, so opening the pidfd now is race-free.
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd < 0) {
    int err = errno;
    // Without a pidfd the exit could not be awaited, so the child is ended here. errno is saved
    // first because these calls may change it.
    p.kill_and_reap();
    return std::unexpected(IoError::from_errno("pidfd_open", err));
  }
  ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
  p.pidfd_.reset(pfd);
  return p;
}

// The source's pid becomes -1, so its destructor leaves the child alone.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      status_(std::move(o.status_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // A child still unreaped in this object is killed first, as its pid is about to be
    // overwritten.
    if (pid_ > 0 && !status_) kill_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    status_ = std::move(o.status_);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) kill_and_reap();
}

// Returns the cached status on repeated calls, and nullopt when there is no child or, without
// blocking, while it still runs.
std::optional<ExitStatus> Process::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  // Zeroed because waitid with WNOHANG also returns 0 when nothing has exited; si_pid staying 0 is
  // what tells the two apart.
  siginfo_t info{};
  for (;;) {
    int rc = ::waitid(P_PID, pid_, &info, WEXITED | (block ? 0 : WNOHANG));
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (for example a SIGCHLD handler set to SIG_IGN).
    status_ = ExitStatus{};
    forget_group(pid_);
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running (WNOHANG)
  status_ = from_siginfo(info);
  forget_group(pid_);
  return status_;
}

std::optional<ExitStatus> Process::try_wait() { return reap(false); }

// The caller gets its own duplicate, or an empty Fd once the status is known.
Fd Process::exit_descriptor() const {
  if (status_ || !pidfd_) return Fd();
  return Fd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
}

bool Process::signal_group(int sig) {
  // After reaping, the group id may belong to someone else, so nothing is sent.
  if (pid_ <= 0 || status_) return false;
  return ::kill(-pid_, sig) == 0;
}

// The signal reaches every member of the group, while only the leader is waited for. SIGKILL
// cannot be ignored, so the blocking reap follows it.
ExitStatus Process::kill_and_reap() {
  if (!status_ && pid_ > 0) ::kill(-pid_, SIGKILL);
  auto s = reap(true);
  return s ? *s : ExitStatus{};
}

bool Process::has_exited() const {
  siginfo_t info{};
  // WNOWAIT leaves the exited leader unreaped, so its group can still be signalled. A failing
  // waitid counts as exited.
  if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

asio::awaitable<bool> Process::wait_exited(
    std::optional<std::chrono::steady_clock::duration> timeout) {
  if (status_ || has_exited()) co_return true;
  // The pidfd turns readable when the leader exits; a duplicate lets the descriptor object
  // own and close its own copy. The leader is not reaped here.
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor sd(ex, ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
  // Shared with the handler, which may run after this coroutine has finished.
  auto exited = std::make_shared<detail::Waiter>();
  sd.async_wait(asio::posix::stream_descriptor::wait_read,
                [exited](const boost::system::error_code& ec) {
                  if (!ec) exited->notify();
                });
  auto status = co_await exited->wait(timeout);
  sd.cancel();
  if (status == detail::WaitStatus::kCancelled) throw_cancelled();
  // The second look catches an exit that coincides with the timeout.
  co_return status == detail::WaitStatus::kReady || has_exited();
}

asio::awaitable<ExitStatus> Process::wait() {
  co_await wait_exited(std::nullopt);
  auto s = reap(true);
  co_return s ? *s : ExitStatus{};
}

// On a timeout the child keeps running and stays unreaped, so the caller can wait again or
// terminate it.
asio::awaitable<std::optional<ExitStatus>> Process::wait_for(
    std::chrono::steady_clock::duration timeout) {
  // Await into a variable first: g++ 12 miscompiles a co_await inside the condition.
  bool exited = co_await wait_exited(timeout);
  if (!exited) co_return std::nullopt;
  co_return reap(true);
}

asio::awaitable<ExitStatus> Process::terminate(std::chrono::steady_clock::duration grace) {
  if (status_) co_return *status_;
  signal_group(SIGTERM);
  // Returns as soon as the leader exits: if that takes 1 s of a 5 s grace, the rest of the group
  // gets SIGKILL then, not after 5 s.
  co_await wait_exited(grace);
  // Members that ignored SIGTERM, or outlived the leader, go now, while the unreaped
  // leader still holds the group id.
  signal_group(SIGKILL);
  auto s = reap(true);
  co_return s ? *s : ExitStatus{};
}

void signal_process_group(pid_t pgid, int sig) noexcept {
  // Zero would address korvel's own group and a negative value a single process, so both are
  // ignored.
  if (pgid > 0) ::kill(-pgid, sig);
}

// A snapshot: a listed group may be reaped as soon as the lock is released.
std::vector<pid_t> live_process_groups() {
  auto& g = live_groups();
  std::lock_guard lock(g.m);
  return {g.pids.begin(), g.pids.end()};
}

// Sends the signal only; each entry stays in the set until its Process reaps the child.
void kill_live_process_groups() noexcept {
  auto& g = live_groups();
  std::lock_guard lock(g.m);
  for (pid_t pid : g.pids) ::kill(-pid, SIGKILL);
}

}  // namespace korvel::base
