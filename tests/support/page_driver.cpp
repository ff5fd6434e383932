/*
 * Each step on the pages is one run of page_driver.py, started with the step's name, mostly a
 * timeout in whole seconds, and the step's own arguments. The exit code decides success, standard
 * error becomes the tree, and standard output is read only when a caller asks for it. Nothing is
 * kept between runs, so steps depend on each other only through the state of the pages.
 */
#include "tests/support/page_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads `fd` to its end.
std::string read_all(const base::Fd& fd) {
  // An interrupted read is tried again; another error ends the loop and the text read so far is
  // returned.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

PageResult run_driver(const SessionBus& bus, const std::string& display_env,
                      std::vector<std::string> args, std::string* out = nullptr) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (source_dir() / "tests/support/page_driver.py").native()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn_child({.argv = argv,
                            .env = {"PATH=/usr/bin:/bin", bus.env(), display_env},
                            .stdout_mode = out ? base::Stdio::kPipe : base::Stdio::kNull,
                            .stderr_mode = base::Stdio::kPipe});
  // When the driver cannot start, the tree holds the reason instead, so a test that prints it
  // still shows what went wrong.
  if (!child) return {false, child.error().message()};
  // The driver keeps its own deadline and prints the tree only when a step failed; its
  // standard error ends when it does. What it prints on standard output is one short line,
  // which the pipe holds until standard error is read.
  base::Fd out_fd = out ? child->take_stdout() : base::Fd();
  // This must come before the wait for the exit: a tree larger than the pipe would block the
  // driver, which then could not end. The 30 s below therefore count from the close of standard
  // error, not from the start, and do not cut a longer step timeout short.
  std::string tree = read_all(child->take_stderr());
  if (out) *out = read_all(out_fd);
  std::optional<base::ExitStatus> status = wait_for_exit(*child, 30s);
  // A driver that closed standard error but did not exit is killed here, and the missing status
  // makes the step fail.
  if (!status) child->kill_and_reap();
  return {status && status->code == 0, tree};
}

}  // namespace

PageResult wait_for_texts(const SessionBus& bus, const std::string& display_env,
                          const std::vector<std::string>& texts, std::chrono::seconds timeout) {
  std::vector<std::string> args = {"wait", std::to_string(timeout.count())};
  // Each text is an argument of its own, so one with spaces stays whole.
  args.insert(args.end(), texts.begin(), texts.end());
  return run_driver(bus, display_env, args);
}

PageResult press_button(const SessionBus& bus, const std::string& display_env,
                        const std::string& window, const std::string& name,
                        std::chrono::seconds timeout) {
  // The window goes before the name here, while find_on_screen puts it last because there it can
  // be left out.
  return run_driver(bus, display_env, {"press", std::to_string(timeout.count()), window, name});
}

PageResult context_click(const SessionBus& bus, const std::string& display_env,
                         const std::string& name, std::chrono::seconds timeout) {
  return run_driver(bus, display_env, {"context", std::to_string(timeout.count()), name});
}

PageResult wait_until_gone(const SessionBus& bus, const std::string& display_env,
                           const std::vector<std::string>& texts, std::chrono::seconds timeout) {
  std::vector<std::string> args = {"gone", std::to_string(timeout.count())};
  args.insert(args.end(), texts.begin(), texts.end());
  return run_driver(bus, display_env, args);
}

std::optional<ScreenBox> find_on_screen(const SessionBus& bus, const std::string& display_env,
                                        const std::string& name, std::chrono::seconds timeout,
                                        const std::string& window) {
  std::vector<std::string> args = {"where", std::to_string(timeout.count()), name};
  if (!window.empty()) args.push_back(window);
  std::string out;
  if (!run_driver(bus, display_env, args, &out).ok) return std::nullopt;
  ScreenBox box;
  // All four numbers must be read, so a box is never returned half filled. The output "10 20 300
  // 40" gives a box whose centre is 160, 40.
  if (std::sscanf(out.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4)
    return std::nullopt;
  return box;
}

std::string page_tree(const SessionBus& bus, const std::string& display_env) {
  // The result's ok is dropped: the text comes back even when the run failed.
  return run_driver(bus, display_env, {"dump"}).tree;
}

}  // namespace korvel::testing
