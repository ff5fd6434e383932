#include "app/platform/linux/desktop_exec.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "core/base/fd.hpp"
#include "core/base/process.hpp"

extern char** environ;

namespace korvel::platform {
namespace {

std::map<std::string, std::string> environment_now() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return vars;
}

// Taken while static objects are made, before main() and so before GTK start-up sets
// the web engine's variables for korvel's own web views.
const std::map<std::string, std::string>& startup_environment() {
  static const std::map<std::string, std::string> vars = environment_now();
  return vars;
}
[[maybe_unused]] const bool startup_environment_taken = (startup_environment(), true);

// The web engine's variables (korvel sets some for its own web views): WEBKIT_ for WebKit,
// JSC_ for its JavaScript engine.
bool is_engine_variable(std::string_view name) {
  return name.starts_with("WEBKIT_") || name.starts_with("JSC_");
}

bool is_dropped_code(char c) { return std::strchr("fFuUdDnNvm", c) != nullptr; }

}  // namespace

std::expected<std::vector<std::string>, gtk::PlatformError> split_exec(std::string_view exec,
                                                                       const ExecFields& fields) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;     // something (text or quotes) belongs to the current argument
  bool literal = false;    // it holds more than field codes that expand to nothing
  bool lone_icon = false;  // it is exactly "%i"
  auto finish = [&] {
    if (lone_icon) {
      if (fields.icon) {
        args.push_back("--icon");
        args.push_back(*fields.icon);
      }
    } else if (in_arg && (literal || !current.empty())) {
      args.push_back(current);
    }
    current.clear();
    in_arg = literal = lone_icon = false;
  };
  auto field_code = [&](char code, bool whole_arg) {
    switch (code) {
      case '%':
        current += '%';
        literal = true;
        return;
      case 'c':
        current += fields.name;
        literal = true;
        return;
      case 'k':
        current += fields.location;
        literal = true;
        return;
      case 'i':
        if (whole_arg) {
          lone_icon = true;
        } else if (fields.icon) {
          current += *fields.icon;
        }
        return;
      default: return;  // file, URL and deprecated codes, and unknown ones, stand for nothing
    }
  };
  std::size_t i = 0;
  while (i < exec.size()) {
    char c = exec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      literal = true;  // a quoted argument stays, even an empty one
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        char q = exec[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) {
          current += exec[i + 1];
          i += 2;
          continue;
        }
        if (q == '%' && i + 1 < exec.size()) {
          field_code(exec[i + 1], false);
          i += 2;
          continue;
        }
        current += q;
        ++i;
      }
      if (!closed)
        return std::unexpected(
            gtk::PlatformError::of(gtk::PlatformError::Code::kUnterminatedQuote));
      continue;
    }
    if (c == '%' && i + 1 < exec.size()) {
      char code = exec[i + 1];
      bool starts_arg = current.empty() && !literal;
      bool ends_arg = i + 2 >= exec.size() || std::strchr(" \t\n", exec[i + 2]);
      if (code == 'i' && starts_arg && ends_arg) {
        lone_icon = true;
      } else if (!is_dropped_code(code)) {
        field_code(code, false);
      }
      i += 2;
      continue;
    }
    current += c;
    literal = true;
    ++i;
  }
  finish();
  return args;
}

std::vector<std::pair<std::string, std::optional<std::string>>> own_webkit_variables() {
  const auto& at_start = startup_environment();
  std::vector<std::pair<std::string, std::optional<std::string>>> changed;
  for (const auto& [name, value] : environment_now()) {
    if (!is_engine_variable(name)) continue;
    auto it = at_start.find(name);
    if (it == at_start.end())
      changed.emplace_back(name, std::nullopt);
    else if (it->second != value)
      changed.emplace_back(name, it->second);
  }
  return changed;
}

std::vector<std::string> launch_environment() {
  const auto& at_start = startup_environment();
  std::vector<std::string> env;
  for (const auto& [name, value] : environment_now()) {
    if (!is_engine_variable(name)) {
      env.push_back(name + "=" + value);
    } else if (auto it = at_start.find(name); it != at_start.end()) {
      env.push_back(name + "=" + it->second);
    }
  }
  return env;
}

std::expected<void, int> launch_detached(const DetachedLaunch& launch) {
  if (launch.argv.empty()) return std::unexpected(EINVAL);
  std::string program = launch.argv.front();
  if (program.find('/') == std::string::npos) {
    std::string path;
    for (const auto& entry : launch.env)
      if (entry.starts_with("PATH=")) path = entry.substr(5);
    auto found = base::find_on_path(program, path);
    if (!found) return std::unexpected(ENOENT);
    program = found->native();
  }
  // Everything the children use is made here: after fork() only async-signal-safe calls
  // are allowed, as other threads may hold locks of the allocator.
  std::vector<char*> argv, envp;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  base::Fd report_read(ends[0]), report_write(ends[1]);
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno);
  if (child == 0) {
    // From here on only the child's own copies of the descriptors are touched.
    int report = report_write.get();
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        int err = errno;
        (void)!::write(report, &err, sizeof err);
      }
      ::_exit(0);
    }
    // korvel ignores some signals and blocks others on some threads; the program starts
    // with the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keep the report pipe clear of the standard streams about to be replaced.
    if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // Every other descriptor goes; the report pipe stays until exec closes it.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
    if (cwd) (void)!::chdir(cwd);
    ::execve(program.c_str(), argv.data(), envp.data());
    int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  report_write.reset();
  // The child only starts the grandchild and exits; reaping it leaves no zombie, and the
  // grandchild, an orphan now, is reaped by the system.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof err)) return std::unexpected(err);
  return {};
}

}  // namespace korvel::platform
