// The main thread as the runtime sees it: a place to post closures (window operations
// must run there) and wait for their result with a deadline. The app implements it on the
// GTK main loop; tests and headless tools use ManualMainThread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/base/channel_error.hpp"
#include "core/base/oneshot.hpp"

namespace korvel::base {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `fn` to run on the main thread; never runs it inline, from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
};

// Runs `fn` on the main thread; the awaiting task waits at most `timeout` for its result.
// kTimedOut means the closure may still run later; kDropped that the main loop discarded it.
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) boost::asio::awaitable<std::expected<R, ChannelError>> call_on_main(
    MainThread& main, F fn, std::chrono::steady_clock::duration timeout) {
  auto [tx, rx] = make_oneshot<R>();
  main.post([tx = std::make_shared<OneshotSender<R>>(std::move(tx)), fn = std::move(fn)]() mutable {
    tx->send(fn());
  });
  co_return co_await rx.wait_for(timeout);
}

// A main thread driven by hand: whoever calls run_until() becomes the main thread.
class ManualMainThread : public MainThread {
 public:
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  // Runs posted closures on the calling thread until `done` returns true or `timeout`
  // passes. Returns done()'s final answer.
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
  // Runs what is queued now, without waiting.
  void run_pending();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id owner_;
};

}  // namespace korvel::base
