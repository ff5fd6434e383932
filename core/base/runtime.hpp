// The task runtime: one io_context run by a few worker threads for tasks, and a blocking
// pool for file and system work. Tasks are C++20 coroutines started only through spawn(),
// each on a strand of its own, so a task's code never runs on two threads at once.
//
// Lives on any thread; the Runtime object itself is created and destroyed by its owner
// (the entry point or a test), never from inside one of its tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/base/log.hpp"
#include "core/base/oneshot.hpp"

namespace korvel::base {

// How a task ended.
enum class TaskOutcome : unsigned char { kCompleted, kCancelled, kFailed };
std::string_view outcome_name(TaskOutcome outcome);

struct RuntimeOptions {
  unsigned worker_threads = 2;    // threads running tasks
  unsigned blocking_threads = 4;  // threads of the blocking pool
};

class TaskHandle;

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Cancels every task still running, waits up to one second for them to unwind, then
  // stops the threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // A new strand on the task threads: handlers posted to it run one at a time.
  boost::asio::any_io_executor make_strand();
  boost::asio::thread_pool& blocking_pool() { return pool_; }

  // Cancels every live task and waits up to `deadline` for all of them to end. Returns
  // false when some task was still running at the deadline.
  bool cancel_all(std::chrono::steady_clock::duration deadline);

 private:
  friend TaskHandle spawn_on(Runtime&, boost::asio::any_io_executor, std::string, std::string,
                             std::function<boost::asio::awaitable<void>()>);
  struct Registry;

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_;
  std::shared_ptr<Registry> registry_;
  std::vector<std::thread> threads_;
};

namespace detail {
struct TaskState;
}

// A started task. Copies refer to the same task; dropping every handle lets the task run
// on (it still logs its end line).
class TaskHandle {
 public:
  TaskHandle() = default;

  // Requests cancellation: the task's current or next await of the kit, a timer or any
  // Asio operation ends with operation_aborted and the task unwinds. Idempotent.
  void abort() const;
  bool finished() const;
  // Resumes on the awaiting coroutine's executor once the task ended.
  boost::asio::awaitable<TaskOutcome> join() const;
  // As join(), but nullopt when the task is still running after `timeout`.
  boost::asio::awaitable<std::optional<TaskOutcome>> join_for(
      std::chrono::steady_clock::duration timeout) const;
  // Blocks the calling thread (not a runtime thread) for at most `timeout`; nullopt when
  // the task is still running then.
  std::optional<TaskOutcome> wait_blocking(std::chrono::steady_clock::duration timeout) const;
  const std::string& name() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend TaskHandle spawn_on(Runtime&, boost::asio::any_io_executor, std::string, std::string,
                             std::function<boost::asio::awaitable<void>()>);
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Starts a task named `name` on a fresh strand. `body` is called once on that strand and
// its coroutine runs to the end or until aborted; the function object lives as long as
// the coroutine, so it may hold the task's state. When the task ends it logs one line
// (target `log_target`): DEBUG "task ended" with fields task and outcome, or ERROR "task
// failed" with the exception's text. Exceptions never leave the task.
TaskHandle spawn(Runtime& rt, std::string name, std::function<boost::asio::awaitable<void>()> body,
                 std::string log_target = "korvel_core::task");
// The same on a given executor (for example a strand shared with other work).
TaskHandle spawn_on(Runtime& rt, boost::asio::any_io_executor ex, std::string name,
                    std::string log_target, std::function<boost::asio::awaitable<void>()> body);

// Owns a set of tasks: aborting the group, or destroying it, aborts every task in it. A
// task that keeps its children in a group ties them to its own cancellation.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { abort_all(); }

  void add(TaskHandle task);
  void abort_all();
  // Awaits every task of the group (after abort_all, their unwinding).
  boost::asio::awaitable<void> join_all();
  std::size_t size() const { return tasks_.size(); }

 private:
  std::vector<TaskHandle> tasks_;
};

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor
// with the result. An exception thrown by `work` is rethrown in the coroutine. The work
// itself is not interrupted by cancellation; the task unwinds once it is done.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Runtime& rt, F work);

// Pauses the awaiting task for `duration`; cancellation ends the pause at once.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace korvel::base

#include "core/base/runtime_impl.hpp"
