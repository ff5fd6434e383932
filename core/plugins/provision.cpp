#include "core/plugins/provision.hpp"

#include <chrono>
#include <exception>
#include <memory>

#include "core/base/log.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/python.hpp"

namespace korvel::plugins {
namespace {

constexpr std::string_view kProvisionTarget = "korvel::provision";

}  // namespace

int run_provision(const std::filesystem::path& data_root,
                  const std::optional<std::filesystem::path>& uv_override) {
  std::unique_ptr<base::Runtime> rt;
  try {
    rt = std::make_unique<base::Runtime>(
        base::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  } catch (const std::exception& e) {
    log::error(kProvisionTarget, "cannot start the async runtime for --provision",
               {{"error", e.what()}});
    return 1;
  }
  // This mode installs the managed runtime; the system's python3 is no substitute for it,
  // so a missing uv stays a missing uv here.
  auto python =
      ManagedPython::create(*rt, data_root / "tools", uv_override, SystemFallback::kNever);
  auto slot = base::make_oneshot<RuntimeStatus>();
  auto sender = std::make_shared<base::OneshotSender<RuntimeStatus>>(std::move(slot.first));
  auto task = base::spawn(
      *rt, "provision",
      [python, sender]() -> boost::asio::awaitable<void> {
        auto outcome = co_await provision_python_runtime(*python);
        sender->send(std::move(outcome));
      },
      std::string(kProvisionTarget));
  // The attempt ends by itself within its 10-minute limit; allow for the kill after it.
  auto got = slot.second.wait_blocking(std::chrono::minutes(11));
  int code = 1;
  if (!got) {
    log::error(kProvisionTarget, "provisioning ended in an unexpected state",
               {{"other", "no outcome"}});
  } else if (got->is_ready()) {
    log::info(kProvisionTarget, "managed python runtime is ready");
    code = 0;
  } else if (got->state == RuntimeStatus::State::kFailed) {
    log::error(kProvisionTarget, "provisioning failed",
               {{"message", got->message}, {"kind", failure_kind_name(got->kind)}});
    code = got->kind == RuntimeFailureKind::kUvMissing ? 2 : 1;
  } else {
    auto other = got->debug_string();
    log::error(kProvisionTarget, "provisioning ended in an unexpected state", {{"other", other}});
  }
  // Every handle on the runtime's executors goes before the runtime itself: a task's state
  // holds its strand, which must not outlive the io_context.
  task.abort();
  (void)task.wait_blocking(std::chrono::seconds(5));
  task = {};
  python.reset();
  rt.reset();
  return code;
}

}  // namespace korvel::plugins
