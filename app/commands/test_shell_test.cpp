#include "app/commands/test_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/base/runtime.hpp"

namespace korvel::surfaces {
namespace {

// What the window work below saw; shared with it, so that work left queued after the fixture
// is gone reads this and nothing of the fixture's.
struct Probe {
  std::atomic<bool> fixture_alive{true};
  std::atomic<int> runs{0};
  std::atomic<int> runs_without_shell{0};
  std::atomic<bool> second_alive{false};
};

// The fixture's teardown as the shell's tests rely on it. A task keeps posting window work
// that calls the shell through a plain pointer, as the handlers do; that work starts a second
// such task whenever none runs, as a page command starts a reservation. So the work still
// queued when the teardown ends the tasks starts a task again. Once the teardown has run, no
// work may be left to run on the destroyed shell: ASan reports it as a use after free, and the
// check in the destructor sees it in any build.
class ShellTeardown : public TestShell {
 protected:
  ~ShellTeardown() override {
    // Whatever the teardown left queued runs now, with the shell gone.
    run_ready_window_work();
    EXPECT_EQ(probe_->runs_without_shell.load(), 0);
    probe_->fixture_alive = false;
  }

  void post_work(bool starts_second) {
    main_.post([this, probe = probe_, shell = shell_.get(), starts_second] {
      if (!probe->fixture_alive) return;
      if (!shell_) {
        ++probe->runs_without_shell;
        return;
      }
      ++probe->runs;
      (void)shell->window("bar");
      if (starts_second && !probe->second_alive.exchange(true)) start_poster(false);
    });
  }

  void start_poster(bool starts_second) {
    base::spawn(rt_, "window work poster", [this, starts_second]() -> boost::asio::awaitable<void> {
      // The second task is over once it unwinds from its cancellation.
      struct Ended {
        Probe* probe;
        bool second;
        ~Ended() {
          if (second) probe->second_alive = false;
        }
      } ended{probe_.get(), !starts_second};
      // No pause between posts: when the task is ended, work it posted is still queued.
      const auto pause = std::chrono::milliseconds(0);
      for (;;) {
        post_work(starts_second);
        co_await base::sleep_for(pause);
      }
    });
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

TEST_F(ShellTeardown, EndsTheTasksAndRunsTheirWindowWorkBeforeTheShellGoes) {
  start_poster(true);
  // Both tasks are posting when the test ends and the teardown begins.
  ASSERT_TRUE(
      gtk::spin_until([&] { return probe_->second_alive.load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(gtk::spin_until([&] { return probe_->runs.load() > 20; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace korvel::surfaces
