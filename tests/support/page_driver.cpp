#include "tests/support/page_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/testing.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

PageResult run_driver(const SessionBus& bus, const std::string& display_env,
                      std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (source_dir() / "tests/support/page_driver.py").native()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = base::Process::spawn({.argv = argv,
                                     .env = {"PATH=/usr/bin:/bin", bus.env(), display_env},
                                     .stdout_mode = base::Stdio::kNull,
                                     .stderr_mode = base::Stdio::kPipe});
  if (!child) return {false, child.error().message()};
  // The driver keeps its own deadline and prints the tree only when a step failed; its
  // standard error ends when it does.
  base::Fd err = child->take_stderr();
  std::string tree;
  char buf[4096];
  for (ssize_t n; (n = ::read(err.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    tree.append(buf, static_cast<std::size_t>(n));
  }
  std::optional<base::ExitStatus> status;
  eventually([&] { return (status = child->try_wait()).has_value(); }, 30s);
  if (!status) child->kill_and_reap();
  return {status && status->code == 0, tree};
}

}  // namespace

PageResult wait_for_texts(const SessionBus& bus, const std::string& display_env,
                          const std::vector<std::string>& texts, std::chrono::seconds timeout) {
  std::vector<std::string> args = {"wait", std::to_string(timeout.count())};
  args.insert(args.end(), texts.begin(), texts.end());
  return run_driver(bus, display_env, args);
}

PageResult press_button(const SessionBus& bus, const std::string& display_env,
                        const std::string& window, const std::string& name,
                        std::chrono::seconds timeout) {
  return run_driver(bus, display_env, {"press", std::to_string(timeout.count()), window, name});
}

PageResult context_click(const SessionBus& bus, const std::string& display_env,
                         const std::string& name, std::chrono::seconds timeout) {
  return run_driver(bus, display_env, {"context", std::to_string(timeout.count()), name});
}

std::string page_tree(const SessionBus& bus, const std::string& display_env) {
  return run_driver(bus, display_env, {"dump"}).tree;
}

}  // namespace korvel::testing
