/*
 * Gets an interpreter ready for Python plugins. A managed runtime already on disk counts as ready;
 * otherwise one attempt runs uv to install it, and python3 from PATH stands in when uv is missing
 * and the fallback is allowed. A plugin's runner waits in provision_python, which repeats
 * ManagedPython::provision with growing pauses until the runtime is ready or a control message
 * ends the wait. The status lives under status_m_ and goes out on changes_, while install_lock_
 * and completed_ let callers that arrive together share one attempt.
 */
#include "core/plugins/session/python.hpp"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <random>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/process.hpp"
#include "core/plugins/session/process.hpp"
#include "core/plugins/session/transport.hpp"
#include "core/plugins/session/wait.hpp"

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr std::string_view kPythonTarget = "korvel_core::plugins::python";
// A failed install reports at most this many of uv's last non-blank stderr lines.
constexpr std::size_t kTailLines = 8;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
// outside ASCII can be.
std::string lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The interpreter's answer to this is its version, "3.11.2".
constexpr std::string_view kVersionScript =
    "import sys; print('%d.%d.%d' % tuple(sys.version_info[:3]))";
// A python3 that has not exited within this time is killed and counts as unusable.
constexpr auto kProbeLimit = std::chrono::seconds(10);

// Reads the first two numbers and ignores what follows a second dot: "3.11.2" and "3.11" both give
// {3, 11}. An empty text, "3" or "3.14rc1" gives nullopt, because each number must end at a dot
// or, for the minor one, at the end of the text.
std::optional<std::pair<int, int>> major_minor(std::string_view version) {
  int major = 0, minor = 0;
  auto end = version.data() + version.size();
  auto [p, ec] = std::from_chars(version.data(), end, major);
  if (ec != std::errc() || p == end || *p != '.') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, minor);
  if (ec2 != std::errc() || (q != end && *q != '.')) return std::nullopt;
  return std::pair{major, minor};
}

// python3 from PATH, asked for its version by running it; nullopt when there is none, it
// does not answer within the limit, or it is older than 3.11.
asio::awaitable<std::optional<SystemInterpreter>> probe_system_python() {
  const char* path = std::getenv("PATH");
  auto found = base::find_on_path("python3", path ? path : "");
  if (!found) {
    log::debug(kPythonTarget, "no python3 on PATH to stand in for the managed runtime");
    co_return std::nullopt;
  }
  const std::string interpreter = found->string();
  // Only stdout is piped, since the version is printed there; the interpreter's complaints on
  // stderr are discarded.
  auto spawned = base::Process::spawn({.argv = {interpreter, "-c", std::string(kVersionScript)},
                                       .env = child_environment({}),
                                       .cwd = {},
                                       .stdin_mode = base::Stdio::kNull,
                                       .stdout_mode = base::Stdio::kPipe,
                                       .stderr_mode = base::Stdio::kNull});
  if (!spawned) {
    log::debug(kPythonTarget, "python3 cannot be started",
               {{"interpreter", interpreter}, {"error", spawned.error().message()}});
    co_return std::nullopt;
  }
  base::Process child = std::move(*spawned);
  base::Fd out = child.take_stdout();
  // The child is not reaped yet, so its process id stays reserved and the group signal below
  // cannot reach an unrelated process.
  bool exited = co_await child.wait_exit_unreaped(kProbeLimit);
  child.signal_group(SIGKILL);  // a python3 that hangs, or anything it left behind
  // Reaps the child. One that had already exited keeps its own exit status, which the SIGKILL
  // cannot change.
  auto status = co_await child.wait();
  std::string version;
  // The output is read only after a clean exit. Otherwise version stays empty, major_minor finds
  // no numbers in it, and the probe ends in the "not usable" branch below.
  if (exited && status.success()) {
    LineReader lines(co_await asio::this_coro::executor, std::move(out));
    auto line = co_await lines.read_line();
    if (line.kind == LineRead::Kind::kLine) version = line.text;
  }
  auto numbers = major_minor(version);
  // The minor number counts only when the major one equals the minimum: 3.10 is refused, 3.11
  // passes, and 4.0 passes although its minor number is below 11.
  if (!numbers || numbers->first < kSystemPythonMajor ||
      (numbers->first == kSystemPythonMajor && numbers->second < kSystemPythonMinor)) {
    log::debug(kPythonTarget, "python3 is not usable for plugins",
               {{"interpreter", interpreter},
                {"version", version},
                {"status", exited ? status.describe() : std::string("no answer")}});
    co_return std::nullopt;
  }
  co_return SystemInterpreter{*found, std::move(version)};
}

}  // namespace

std::string_view failure_kind_name(RuntimeFailureKind kind) {
  switch (kind) {
    case RuntimeFailureKind::kOffline: return "Offline";
    case RuntimeFailureKind::kUvMissing: return "UvMissing";
    case RuntimeFailureKind::kOther: return "Other";
  }
  return "Other";
}

std::string_view failure_kind_json(RuntimeFailureKind kind) {
  switch (kind) {
    case RuntimeFailureKind::kOffline: return "offline";
    case RuntimeFailureKind::kUvMissing: return "uvMissing";
    case RuntimeFailureKind::kOther: return "other";
  }
  return "other";
}

// Writes only the fields that belong to the current state, in a fixed order. Free text goes
// through append_json_string so that quotes or line breaks in uv's output cannot break the JSON.
// Installing without a line yet gives {"state":"installing","detail":null}.
std::string RuntimeStatus::to_json() const {
  std::string out = "{\"state\":";
  switch (state) {
    case State::kAbsent: out += "\"absent\""; break;
    case State::kReady:
      out += "\"ready\"";
      if (system_python) out += ",\"python\":\"system\"";
      break;
    case State::kInstalling:
      out += "\"installing\",\"detail\":";
      if (detail)
        base::append_json_string(out, *detail);
      else
        out += "null";
      break;
    case State::kFailed:
      out += "\"failed\",\"message\":";
      base::append_json_string(out, message);
      out += ",\"kind\":";
      base::append_json_string(out, failure_kind_json(kind));
      break;
  }
  out += '}';
  return out;
}

// The quoted parts are escaped as in to_json, but the kind uses the capitalised name, as in Failed
// { message: "timed out", kind: Offline }.
std::string RuntimeStatus::debug_string() const {
  switch (state) {
    case State::kAbsent: return "Absent";
    case State::kReady: return "Ready";
    case State::kInstalling: {
      std::string out = "Installing { detail: ";
      if (detail) {
        out += "Some(";
        base::append_json_string(out, *detail);
        out += ")";
      } else {
        out += "None";
      }
      return out + " }";
    }
    case State::kFailed: {
      std::string out = "Failed { message: ";
      base::append_json_string(out, message);
      out += ", kind: ";
      out += failure_kind_name(kind);
      return out + " }";
    }
  }
  return {};
}

// Matches substrings of the lowercased message, so a needle added here must be lowercase too.
// "Connection refused (os error 111)" becomes kOffline through "connection refused"; a message
// without a match, or an empty one, is kOther.
RuntimeFailureKind classify_provision_failure(std::string_view message) {
  auto lower = lowercase(message);
  for (std::string_view needle : {"error sending request", "connection refused", "timed out",
                                  "dns error", "network", "failed to fetch"})
    if (lower.find(needle) != std::string::npos) return RuntimeFailureKind::kOffline;
  return RuntimeFailureKind::kOther;
}

// An install directory that is missing or cannot be read counts as having no runtime, not as an
// error.
bool find_managed_python(const fs::path& install_dir) {
  std::error_code ec;
  fs::directory_iterator it(install_dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    auto name = to_valid_utf8(it->path().filename().native());
    if (!name.starts_with("cpython-3.14")) continue;
    // A separate error code for the existence checks: an entry that cannot be examined counts as
    // lacking an interpreter, and the scan goes on to the next entry.
    std::error_code e2;
    if (fs::exists(it->path() / "bin/python3", e2)) return true;
    if (fs::exists(it->path() / "python.exe", e2)) return true;
  }
  return false;
}

// A wake-up is a chance to try again, not ownership: unlock leaves locked_ false, so a newcomer
// may take the lock first and the woken task then queues again at the back. Checking locked_ and
// queueing happen under one hold of m_, so an unlock cannot slip between them, and m_ is released
// before the coroutine suspends.
asio::awaitable<void> AsyncMutex::lock() {
  for (;;) {
    std::shared_ptr<base::detail::Waiter> w;
    {
      std::lock_guard lock(m_);
      if (!locked_) {
        locked_ = true;
        co_return;
      }
      w = std::make_shared<base::detail::Waiter>();
      waiting_.push_back(w);
    }
    auto status = co_await w->wait();
    if (status != base::detail::WaitStatus::kReady) {
      std::lock_guard lock(m_);
      // Does nothing when unlock has already taken this waiter off the queue. That is the case
      // handled next: with B and C waiting, unlock picks B, B is cancelled, and without a further
      // notify C would sleep on beside a free lock.
      std::erase(waiting_, w);
      // Pass on a wake-up this waiter may have swallowed.
      if (!locked_ && !waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        next->notify();
      }
      base::throw_cancelled();
    }
  }
}

// The caller must hold the lock; this is not checked. Frees it and wakes the waiter at the front
// of the queue.
void AsyncMutex::unlock() {
  std::lock_guard lock(m_);
  locked_ = false;
  while (!waiting_.empty()) {
    auto next = waiting_.front();
    waiting_.pop_front();
    // A waiter that does not accept the notification is dropped and the next one tried, so the
    // wake-up is not spent on a task that has stopped waiting.
    if (next->notify()) break;
  }
}

// The first status comes from the disk, so a runtime installed by an earlier process is ready
// without running uv. Nothing is broadcast for it.
ManagedPython::ManagedPython(base::Runtime& rt, fs::path dir, std::optional<fs::path> uv,
                             SystemFallback fallback)
    : rt_(rt), install_dir_(std::move(dir)), uv_override_(std::move(uv)), fallback_(fallback) {
  status_ = find_managed_python(install_dir_) ? RuntimeStatus::ready() : RuntimeStatus::absent();
}

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because attempt calls shared_from_this.
std::shared_ptr<ManagedPython> ManagedPython::create(base::Runtime& rt, fs::path install_dir,
                                                     std::optional<fs::path> uv_override,
                                                     SystemFallback fallback) {
  return std::shared_ptr<ManagedPython>(
      new ManagedPython(rt, std::move(install_dir), std::move(uv_override), fallback));
}

// The outer optional of probed_ says whether python3 was asked, the inner one what came of it, so
// a negative answer is remembered as well. The lock is held across the probe, which makes callers
// that arrive meanwhile wait for that answer instead of starting python3 again.
asio::awaitable<std::optional<SystemInterpreter>> ManagedPython::system_interpreter() {
  if (fallback_ == SystemFallback::kNever) co_return std::nullopt;
  co_await probe_lock_.lock();
  // Built only after the lock was obtained: a cancelled wait for it releases nothing, while a
  // cancelled or failing probe still does.
  struct Unlock {
    AsyncMutex& m;
    ~Unlock() { m.unlock(); }
  } unlock{probe_lock_};
  if (!probed_) {
    probed_ = co_await probe_system_python();
    if (*probed_)
      log::info(kPythonTarget,
                "uv not found; Python plugins without dependencies run on the system python3",
                {{"interpreter", (*probed_)->path.string()}, {"version", (*probed_)->version}});
  }
  co_return *probed_;
}

RuntimeStatus ManagedPython::status() const {
  std::lock_guard lock(status_m_);
  return status_;
}

// Stores the status before sending it, so a listener woken by the change does not read the older
// one from status(). The mutex is released before the send.
void ManagedPython::set_status(RuntimeStatus status) {
  {
    std::lock_guard lock(status_m_);
    status_ = status;
  }
  auto sent = changes_.send(std::move(status));
  (void)sent;  // nobody listening
}

// Checks the status before queueing for the lock and again once it is held, since the attempt
// ahead may have succeeded.
asio::awaitable<RuntimeStatus> ManagedPython::provision() {
  if (auto now = status(); now.is_ready()) co_return now;
  // Must be read before waiting for the lock. If A and B both see 0 and A's attempt fails, the
  // count is 1 when B gets the lock, so B returns A's failure instead of running uv again. A
  // caller that comes later sees 1 from the start and makes a new attempt.
  const auto seen = completed_.load();
  co_await install_lock_.lock();
  struct Unlock {
    AsyncMutex& m;
    ~Unlock() { m.unlock(); }
  } unlock{install_lock_};
  auto now = status();
  if (now.is_ready()) co_return now;
  if (completed_.load() != seen) co_return now;
  auto outcome = co_await attempt();
  // Counted before it is announced, so that whoever hears the new status sees the attempt.
  completed_.fetch_add(1);
  // Still under install_lock_, so a queued caller that finds the count changed reads this outcome
  // from status().
  set_status(outcome);
  co_return outcome;
}

// Returns the final outcome without publishing it, which is left to provision; only the installing
// statuses go out from here. Must run under install_lock_, so that two uv processes do not install
// into the same directory.
asio::awaitable<RuntimeStatus> ManagedPython::attempt() {
  auto uv = find_uv(uv_override_);
  if (!uv) {
    // Nothing can be installed without uv; the system's own python3, when recent enough,
    // still runs the plugins that need nothing installed.
    if (co_await system_interpreter()) co_return RuntimeStatus::ready_on_system_python();
    co_return RuntimeStatus::failed(uv.error().message(), RuntimeFailureKind::kUvMissing);
  }
  auto dir = install_dir_.string();
  log::info(kPythonTarget, "provisioning managed python runtime",
            {{"python", "3.14"}, {"dir", dir}});
  set_status(RuntimeStatus::installing(std::nullopt));

  // The variable points uv at install_dir_, the directory find_managed_python searches at the next
  // start. Of the child's streams only stderr is kept, for progress and for the failure message.
  base::SpawnOptions options{.argv = {uv->string(), "python", "install", "3.14"},
                             .env = child_environment({{"UV_PYTHON_INSTALL_DIR", dir}}),
                             .cwd = {},
                             .stdin_mode = base::Stdio::kNull,
                             .stdout_mode = base::Stdio::kNull,
                             .stderr_mode = base::Stdio::kPipe};
  auto spawned = base::Process::spawn(options);
  if (!spawned) {
    // Prefers the system's text for the error code and falls back to the error's own message when
    // no code is set.
    auto text = spawned.error().code ? spawned.error().code.message() : spawned.error().message();
    co_return RuntimeStatus::failed("failed to spawn uv: " + text, RuntimeFailureKind::kOther);
  }
  base::Process child = std::move(*spawned);

  // Filled by the reader task and read by this coroutine, which may run on different threads,
  // hence the mutex. Shared ownership lets the reader finish even if the attempt is cancelled
  // first.
  struct Tail {
    std::mutex m;
    std::deque<std::string> lines;
  };
  auto tail = std::make_shared<Tail>();
  // Keeps this object alive for as long as the reader may call set_status on it.
  auto self = shared_from_this();
  // Reads stderr while uv runs, because a full pipe would block uv. The Fd sits behind a
  // shared_ptr since the lambda is not mutable: a directly captured Fd would be const and could
  // not be moved into the LineReader.
  auto reader = base::spawn(
      rt_, "uv-python-install-stderr",
      [fd = std::make_shared<base::Fd>(child.take_stderr()), tail,
       self]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        LineReader lines(ex, std::move(*fd));
        for (;;) {
          auto line = co_await lines.read_line();
          if (line.kind == LineRead::Kind::kEof || line.kind == LineRead::Kind::kFailed) co_return;
          if (line.kind == LineRead::Kind::kTooLong) continue;
          std::string_view text = line.text;
          // Trims white space at both ends: in "  Downloading \r" b is 2 and e is 12, so 11
          // characters remain. A blank line is skipped and leaves the previous detail showing.
          auto b = text.find_first_not_of(" \t\r\n\v\f");
          if (b == std::string_view::npos) continue;
          auto e = text.find_last_not_of(" \t\r\n\v\f");
          std::string trimmed(text.substr(b, e - b + 1));
          log::debug(kPythonTarget, "uv python install", {{"line", trimmed}});
          {
            std::lock_guard lock(tail->m);
            // Makes room first, so the ninth line pushes out the first.
            if (tail->lines.size() >= kTailLines) tail->lines.pop_front();
            tail->lines.push_back(trimmed);
          }
          self->set_status(RuntimeStatus::installing(trimmed));
        }
      },
      std::string(kPythonTarget));

  auto exited = co_await child.wait_for(attempt_limit_);
  if (!exited) {
    child.signal_group(SIGKILL);
    auto status = co_await child.wait();
    (void)status;
    // Aborted rather than joined, because this outcome has a fixed message and does not use the
    // collected lines.
    reader.abort();
    co_return RuntimeStatus::failed("uv python install did not finish within 10 minutes",
                                    RuntimeFailureKind::kOther);
  }
  // Waits until the reader has come to the end of stderr. Without this the tail could lack uv's
  // last lines, and a late installing status could overwrite the final one that provision
  // publishes.
  auto joined = co_await reader.join();
  (void)joined;
  if (exited->success()) {
    log::info(kPythonTarget, "managed python runtime ready", {{"python", "3.14"}});
    co_return RuntimeStatus::ready();
  }
  std::string message;
  {
    std::lock_guard lock(tail->m);
    for (std::size_t i = 0; i < tail->lines.size(); ++i) {
      if (i) message += '\n';
      message += tail->lines[i];
    }
  }
  if (message.empty()) message = "uv python install exited with " + exited->describe();
  // Judges only the text that is reported, so a network error pushed out of the tail by later
  // lines does not make the failure kOffline.
  auto kind = classify_provision_failure(message);
  log::warn(kPythonTarget, "python provisioning failed",
            {{"message", message}, {"kind", failure_kind_name(kind)}});
  co_return RuntimeStatus::failed(std::move(message), kind);
}

asio::awaitable<RuntimeStatus> provision_python_runtime(ManagedPython& python) {
  return python.provision();
}

// Each pass asks for one attempt and, when that fails, waits out a back-off that a runtime made
// ready by someone else cuts short.
asio::awaitable<bool> provision_python(PluginRunContext& context, ControlReceiver& control) {
  auto& python = *context.python;
  std::uint32_t passes = 0;
  for (;;) {
    // Subscribed before the status is read, so a change between the two steps is still received. A
    // new receiver on each pass also leaves the old backlog behind.
    auto changes = python.subscribe();
    auto now = python.status();
    // A failed status publishes nothing here, so the reason shown during the last back-off stays
    // visible while the next attempt begins.
    if (now.state == RuntimeStatus::State::kAbsent ||
        now.state == RuntimeStatus::State::kInstalling)
      context.publish_status(PluginStatus::kStarting,
                             "waiting for the Python runtime: downloading");
    if (now.is_ready()) co_return true;
    auto outcome = co_await python.provision();
    if (outcome.is_ready()) co_return true;

    ++passes;
    // The exponent stops at 5, which bounds the shift however many passes there are. The pauses
    // are 15, 30, 60, 120 and 240 seconds, then 300 from the sixth pass on, where 480 is capped.
    const unsigned exp = std::min<std::uint32_t>(passes - 1, 5);
    const std::uint64_t delay_secs = std::min<std::uint64_t>(15ull << exp, 300);
    // The pause really waited, in units from the context: 1, 2, 4, 8, 16, then 20 of them.
    // delay_secs is only logged and agrees with it when the unit is 15 seconds.
    const auto delay = std::min(context.timings.provision_retry_unit * (1u << exp),
                                context.timings.provision_retry_unit * 20);
    log::info(kPythonTarget,
              "python runtime unavailable; plugin waits for the next install attempt",
              {{"plugin", context.plugin_id()}, {"attempts", passes}, {"delay_secs", delay_secs}});
    context.publish_status(PluginStatus::kStarting,
                           outcome.state == RuntimeStatus::State::kFailed
                               ? "waiting for the Python runtime: " + outcome.message
                               : std::string("waiting for the Python runtime: downloading"));

    const auto& clock = *context.timings.clock;
    const auto deadline = clock.now() + delay;
    bool again = false;
    while (!again) {
      auto woke = co_await wait_any(clock, deadline, control, changes);
      // A stop is looked for after every wake-up, before readiness. A control queue that is closed
      // and empty counts as a stop too, since no message could end the wait any more.
      if (auto msg = control.try_recv()) {
        if (drop_control_message(*msg)) co_return false;
      } else if (control.drained()) {
        co_return false;
      }
      if (auto change = changes.try_recv()) {
        if (*change && (*change)->is_ready()) again = true;
        // Lagging behind a noisy uv says nothing about readiness: look at the status
        // itself and keep the back-off unless it is ready.
        if (!*change && change->error().kind == base::ChannelError::kLagged &&
            python.status().is_ready())
          again = true;
      }
      // Also compares the time itself, so a steady stream of messages or status changes cannot
      // hold off the next attempt. Leaving this loop starts a new pass, which reads the status
      // again before it trusts it.
      if (woke == WaitResult::kTimedOut || Clock::now() >= deadline) again = true;
    }
  }
}

}  // namespace korvel::plugins
