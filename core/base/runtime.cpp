#include "core/base/runtime.hpp"

#include <pthread.h>

#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/waiter.hpp"

namespace korvel::base {

namespace asio = boost::asio;

namespace detail {

struct TaskState {
  std::string name;
  std::string target;
  asio::any_io_executor ex;
  asio::cancellation_signal signal;  // emitted only on ex

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  TaskOutcome outcome = TaskOutcome::kCompleted;
  std::vector<std::shared_ptr<Waiter>> joiners;
};

}  // namespace detail

// The tasks that have not ended yet, for cancel_all. A task's entry goes when it ends, so
// starting a task costs the same however many tasks ran before.
struct Runtime::Registry {
  using Entry = std::list<std::weak_ptr<detail::TaskState>>::iterator;

  std::mutex m;
  std::list<std::weak_ptr<detail::TaskState>> tasks;

  Entry add(const std::shared_ptr<detail::TaskState>& t) {
    std::lock_guard lock(m);
    tasks.push_back(t);
    return std::prev(tasks.end());
  }
  void remove(Entry entry) {
    std::lock_guard lock(m);
    tasks.erase(entry);
  }
  std::vector<std::shared_ptr<detail::TaskState>> live() {
    std::lock_guard lock(m);
    std::vector<std::shared_ptr<detail::TaskState>> out;
    for (auto& w : tasks)
      if (auto t = w.lock()) out.push_back(std::move(t));
    return out;
  }
};

std::string_view outcome_name(TaskOutcome outcome) {
  switch (outcome) {
    case TaskOutcome::kCompleted: return "completed";
    case TaskOutcome::kCancelled: return "cancelled";
    case TaskOutcome::kFailed: return "failed";
  }
  return "failed";
}

Runtime::Runtime(RuntimeOptions options)
    // The hint of one thread keeps the work a runtime thread posts on that thread (its private
    // queue) instead of waking the other for it: a chain of hand-overs, such as a request
    // through a plugin's session and back, then runs without a wake-up per step. The other
    // thread takes what other threads post (the main thread, the blocking pool) while the
    // first is busy.
    : io_(1),
      pool_(std::max(1u, options.blocking_threads)),
      registry_(std::make_shared<Registry>()) {
  // The work guard keeps the workers alive while no task is queued.
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  for (unsigned i = 0; i < std::max(1u, options.worker_threads); ++i) {
    threads_.emplace_back([this, guard] {
      // Named, so that a look at the process's threads tells the runtime's apart.
      pthread_setname_np(pthread_self(), "korvel-runtime");
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  cancel_all(std::chrono::seconds(1));
  io_.stop();
  for (auto& t : threads_) t.join();
  pool_.stop();
  pool_.join();
}

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(io_); }

bool Runtime::cancel_all(std::chrono::steady_clock::duration deadline) {
  auto tasks = registry_->live();
  for (auto& t : tasks) TaskHandle(t).abort();
  auto until = real_clock()->now() + deadline;
  bool all = true;
  for (auto& t : tasks) {
    std::unique_lock lock(t->m);
    if (!t->cv.wait_until(lock, until, [&] { return t->done; })) all = false;
  }
  return all;
}

void TaskHandle::abort() const {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    if (state_->done) return;
  }
  // The signal belongs to the task's executor, like every operation it cancels.
  asio::post(state_->ex, [s = state_] {
    bool done;
    {
      std::lock_guard lock(s->m);
      done = s->done;
    }
    if (!done) s->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->m);
  return state_->done;
}

const std::string& TaskHandle::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

namespace {

// Waits for the task to end; with a timeout (counted from the first await), nullopt when it
// still runs by then. The caller keeps `state` alive across the wait.
asio::awaitable<std::optional<TaskOutcome>> join_within(
    detail::TaskState& state, std::optional<detail::Clock::duration> timeout) {
  std::optional<detail::Clock::time_point> until;
  if (timeout) until = detail::Clock::now() + *timeout;
  for (;;) {
    std::shared_ptr<detail::Waiter> w;
    {
      std::lock_guard lock(state.m);
      if (state.done) co_return state.outcome;
      w = std::make_shared<detail::Waiter>();
      state.joiners.push_back(w);
    }
    auto status = co_await w->wait(detail::remaining(until));
    if (status != detail::WaitStatus::kReady) {
      std::lock_guard lock(state.m);
      std::erase(state.joiners, w);
      if (status == detail::WaitStatus::kCancelled) throw_cancelled();
      if (state.done) co_return state.outcome;
      co_return std::nullopt;
    }
  }
}

}  // namespace

asio::awaitable<TaskOutcome> TaskHandle::join() const {
  if (!state_) co_return TaskOutcome::kCompleted;
  // Without a timeout the wait ends only with the task (or throws when cancelled).
  auto outcome = co_await join_within(*state_, std::nullopt);
  co_return *outcome;
}

asio::awaitable<std::optional<TaskOutcome>> TaskHandle::join_for(
    std::chrono::steady_clock::duration timeout) const {
  if (!state_) co_return TaskOutcome::kCompleted;
  auto outcome = co_await join_within(*state_, timeout);
  co_return outcome;
}

std::optional<TaskOutcome> TaskHandle::wait_blocking(
    std::chrono::steady_clock::duration timeout) const {
  if (!state_) return TaskOutcome::kCompleted;
  std::unique_lock lock(state_->m);
  if (!state_->cv.wait_for(lock, timeout, [&] { return state_->done; })) return std::nullopt;
  return state_->outcome;
}

TaskHandle spawn(Runtime& rt, std::string name, std::function<asio::awaitable<void>()> body,
                 std::string log_target) {
  return spawn_on(rt, rt.make_strand(), std::move(name), std::move(log_target), std::move(body));
}

TaskHandle spawn_on(Runtime& rt, asio::any_io_executor ex, std::string name, std::string log_target,
                    std::function<asio::awaitable<void>()> body) {
  auto state = std::make_shared<detail::TaskState>();
  state->name = std::move(name);
  state->target = std::move(log_target);
  state->ex = ex;
  auto entry = rt.registry_->add(state);

  auto finish = [state, registry = rt.registry_, entry](std::exception_ptr error) {
    registry->remove(entry);
    TaskOutcome outcome = TaskOutcome::kCompleted;
    std::string what;
    if (error) {
      if (is_cancellation(error)) {
        outcome = TaskOutcome::kCancelled;
      } else {
        outcome = TaskOutcome::kFailed;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
          what = "unknown exception";
        }
      }
    }
    if (outcome == TaskOutcome::kFailed) {
      log::error(state->target, "task failed",
                 {{"task", state->name}, {"outcome", outcome_name(outcome)}, {"error", what}});
    } else {
      // Routine: the tasks whose end matters log their own line.
      log::debug(state->target, "task ended",
                 {{"task", state->name}, {"outcome", outcome_name(outcome)}});
    }
    std::vector<std::shared_ptr<detail::Waiter>> joiners;
    {
      std::lock_guard lock(state->m);
      state->done = true;
      state->outcome = outcome;
      joiners.swap(state->joiners);
    }
    state->cv.notify_all();
    for (auto& w : joiners) w->notify();
  };

  // This handler runs inside the coroutine's last step, and the coroutine's frame still
  // refers to the cancellation handler installed in state->signal. The function object the
  // coroutine runs is one of the frame's parameters, which go after everything else of the
  // frame, so the state it holds outlives the frame's last use of the signal, without a
  // handler of its own queued on the strand after every task.
  auto run = [body = std::move(body), keep = state] { return body(); };
  asio::co_spawn(ex, std::move(run),
                 asio::bind_cancellation_slot(state->signal.slot(), std::move(finish)));
  return TaskHandle(state);
}

void TaskGroup::add(TaskHandle task) {
  std::erase_if(tasks_, [](const TaskHandle& t) { return t.finished(); });
  tasks_.push_back(std::move(task));
}

void TaskGroup::abort_all() {
  for (auto& t : tasks_) t.abort();
}

asio::awaitable<void> TaskGroup::join_all() {
  for (auto& t : tasks_) co_await t.join();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, duration);
  auto r = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(r) == asio::error::operation_aborted) throw_cancelled();
}

}  // namespace korvel::base
