// What the crash programs of the install tests share: the kill point named on their command
// line, SIGKILL at a step of the swap or after the N-th folder rename of the supervisor, and
// a runtime with the real supervisor on the data root for the program's work.
//
// Kill points: "none"; a step of the swap ("journal-written", "swapped", "receipt-saved",
// "waiting", "journal-cleared", "rollback-swapped", "rollback-deleted",
// "rollback-receipt-saved", "rollback-journal-cleared"); "journal-write" (each program arms
// it where its journal write is next); "rename-N" (after the N-th folder rename of the
// supervisor, the roll-back's renames counting on from the swap's).
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/atomic_file.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store_install/transaction.hpp"

namespace korvel::crash {

inline std::string kill_point;
inline std::atomic<int> renames{0};
inline int kill_after_rename = 0;

[[noreturn]] inline void die() {
  ::raise(SIGKILL);
  std::abort();
}

// Takes the program's kill point and hooks the swap's steps.
inline void set_kill_point(std::string point, store_install::SwapStepHook on_step) {
  kill_point = std::move(point);
  if (kill_point.starts_with("rename-")) kill_after_rename = std::stoi(kill_point.substr(7));
  store_install::set_swap_step_hook_for_testing(on_step);
}

// Dies when `step` is the step the kill point names.
inline void die_at_step(store_install::SwapStep step) {
  using store_install::SwapStep;
  static const std::map<std::string, SwapStep> names = {
      {"journal-written", SwapStep::kJournalWritten},
      {"swapped", SwapStep::kSwapped},
      {"receipt-saved", SwapStep::kReceiptSaved},
      {"waiting", SwapStep::kWaiting},
      {"journal-cleared", SwapStep::kJournalCleared},
      {"rollback-swapped", SwapStep::kRollbackSwapped},
      {"rollback-deleted", SwapStep::kRollbackDeleted},
      {"rollback-receipt-saved", SwapStep::kRollbackReceiptSaved},
      {"rollback-journal-cleared", SwapStep::kRollbackJournalCleared}};
  if (auto it = names.find(kill_point); it != names.end() && it->second == step) die();
}

// The next atomic write dies once its temporary file is complete, before the rename.
inline void die_before_next_atomic_rename() {
  base::set_atomic_fault_hook_for_testing([](base::AtomicStep s) {
    if (s == base::AtomicStep::kRename) die();
    return base::FaultAction::kProceed;
  });
}

// Starts the supervisor on `root`, its folder renames counted for "rename-N", awaits
// `work(supervisor, settings)` (an awaitable of the exit status), then shuts the supervisor
// down. Returns the work's status; 1 when the supervisor did not start or all that did not
// end within `limit` (the reason on stdout).
template <class Work>
int run_with_supervisor(const std::filesystem::path& root, std::string_view task_name,
                        std::chrono::seconds limit, Work work) {
  base::Runtime rt;
  int status = 1;
  auto [done_tx, done_rx] = base::make_oneshot<bool>();
  auto done = std::make_shared<base::OneshotSender<bool>>(std::move(done_tx));
  auto task = base::spawn(rt, std::string(task_name), [&]() -> boost::asio::awaitable<void> {
    auto started = co_await plugins::start_plugin_supervisor(rt, root, plugins::SupervisorOptions{},
                                                             providers::ProviderHub(rt));
    if (!started) {
      std::cout << started.error().message() << "\n";
      done->send(true);
      co_return;
    }
    auto supervisor = started->supervisor;
    supervisor.state().rename_folder = [](const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
      auto ec = plugins::rename_path(from, to);
      if (!ec && ++renames == kill_after_rename) die();
      return ec;
    };
    status = co_await work(supervisor, started->settings);
    co_await plugins::shutdown_supervisor(supervisor);
    done->send(true);
  });
  if (!done_rx.wait_blocking(limit)) {
    std::cout << "the install did not end\n";
    return 1;
  }
  std::cout.flush();
  return status;
}

}  // namespace korvel::crash
