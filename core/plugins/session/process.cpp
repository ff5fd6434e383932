#include "core/plugins/session/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/cancel.hpp"
#include "core/base/fd.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/process_family.hpp"
#include "core/base/random.hpp"
#include "core/base/waiter.hpp"
#include "core/plugins/session/diagnostics.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/session/transport.hpp"

extern char** environ;

namespace korvel::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr std::string_view kPython = "korvel_core::plugins::python";
constexpr std::string_view kProcess = "korvel_core::plugins::process";
constexpr std::string_view kRunner = "korvel_core::plugins::runner";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Splits at every ":"; empty pieces stay.
std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto colon = list.find(':', start);
    out.push_back(
        list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ':';
    out += parts[i];
  }
  return out;
}

PluginLaunchError io_error(std::string context, std::string error) {
  return PluginLaunchError{PluginLaunchError::Kind::kPythonIo, std::move(error),
                           std::move(context)};
}

PluginLaunchError failed(std::string message) {
  return PluginLaunchError{PluginLaunchError::Kind::kPythonFailed, std::move(message), {}};
}

std::vector<std::pair<std::string, std::string>> plugin_variables(const PluginRunContext& context,
                                                                  const fs::path& data_dir,
                                                                  bool python) {
  std::vector<std::pair<std::string, std::string>> vars{
      {"KORVEL_PLUGIN_ID", context.plugin_id()},
      {"KORVEL_PLUGIN_DIR", context.plugin_dir.string()},
      {"KORVEL_PLUGIN_DATA_DIR", data_dir.string()},
  };
  if (python) {
    if (context.options.sdk_path)
      if (auto pp = plugin_python_path(*context.options.sdk_path))
        vars.emplace_back("PYTHONPATH", *pp);
    if (context.options.python_install_dir)
      vars.emplace_back("UV_PYTHON_INSTALL_DIR", context.options.python_install_dir->string());
  }
  return vars;
}

using Prepared = std::expected<base::Process, PluginLaunchError>;

}  // namespace

std::string PluginLaunchError::message() const {
  switch (kind) {
    case Kind::kUvNotFound:
      return "uv executable not found in PATH (required for python plugins); install uv "
             "(https://docs.astral.sh/uv/getting-started/installation/) or set "
             "SupervisorOptions::uv_override";
    case Kind::kMissingField: return "manifest is missing the " + detail + " for its runtime";
    case Kind::kPythonFailed: return "Python environment preparation failed: " + detail;
    case Kind::kPythonIo: return "could not " + context + ": " + detail;
    case Kind::kPathJoin: return "cannot prepend the Python environment to PATH: " + detail;
    case Kind::kSpawn: return "failed to spawn " + context + ": " + detail;
  }
  return {};
}

std::expected<fs::path, PluginLaunchError> find_uv(const std::optional<fs::path>& override_path) {
  if (override_path) return *override_path;
  if (auto found = base::find_on_path("uv", env_or_empty("PATH"))) return *found;
  return std::unexpected(PluginLaunchError{PluginLaunchError::Kind::kUvNotFound, {}, {}});
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    auto name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

std::optional<std::string> plugin_python_path(const fs::path& sdk) {
  const std::string folder = sdk.string();
  const char* own = std::getenv("PYTHONPATH");
  std::vector<std::string> parts;
  if (!folder.empty()) {
    if (folder.find(':') != std::string::npos) {
      log::warn(kProcess, "cannot join PYTHONPATH entries; using only the SDK path",
                {{"error", "path segment contains separator `:`"}});
      return folder;
    }
    parts.push_back(folder);
  }
  if (own) {
    auto more = split_path_list(own);
    parts.insert(parts.end(), more.begin(), more.end());
  }
  if (parts.empty()) return std::nullopt;
  return join(parts);
}

std::expected<std::string, PluginLaunchError> prepend_to_path(const fs::path& folder) {
  if (folder.string().find(':') != std::string::npos)
    return std::unexpected(PluginLaunchError{
        PluginLaunchError::Kind::kPathJoin, "path segment contains separator `:`", {}});
  std::vector<std::string> parts{folder.string()};
  auto more = split_path_list(env_or_empty("PATH"));
  parts.insert(parts.end(), more.begin(), more.end());
  return join(parts);
}

std::optional<std::pair<fs::path, fs::path>> find_script_environment(const fs::path& interpreter) {
  std::error_code ec;
  if (!interpreter.is_absolute() || !fs::is_regular_file(interpreter, ec)) return std::nullopt;
  fs::path bin = interpreter.parent_path();
  fs::path envdir = bin.parent_path();
  if (!fs::is_directory(bin, ec) || !fs::is_directory(envdir, ec)) return std::nullopt;
  if (!fs::is_regular_file(envdir / "pyvenv.cfg", ec)) return std::nullopt;
  return std::pair{bin, envdir};
}

namespace {

// Just enough of TOML to find the top-level `dependencies` of a metadata block: keys,
// strings of every kind, comments, and nested arrays and inline tables to step over.
class TomlScan {
 public:
  explicit TomlScan(std::string_view text) : s_(text) {}

  // Whether the text lists top-level dependencies; nullopt when it cannot be followed.
  std::optional<bool> dependencies() {
    auto found = seek("dependencies");
    if (!found || !*found) return found;
    if (i_ >= s_.size() || s_[i_] != '[') return std::nullopt;
    ++i_;
    skip_blank(true);
    if (i_ >= s_.size()) return std::nullopt;
    return s_[i_] != ']';
  }

  // The top-level `key`'s value when it is a one-line string without escapes; nullopt when
  // it is absent, of another kind, or the text cannot be followed up to it.
  std::optional<std::string> plain_string(std::string_view key) {
    auto found = seek(key);
    if (!found || !*found || i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
      return std::nullopt;
    auto start = i_;
    if (!skip_string() || s_.substr(start, 3) == std::string(3, s_[start])) return std::nullopt;
    auto text = s_.substr(start + 1, i_ - start - 2);
    if (s_[start] == '"' && text.find('\\') != std::string_view::npos) return std::nullopt;
    return std::string(text);
  }

 private:
  // Blanks and comments, and line ends too when `lines`.
  void skip_blank(bool lines) {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  static bool bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }

  // A key, dotted parts joined with "."; quoted parts are taken as written.
  std::optional<std::string> read_key() {
    std::string key;
    for (;;) {
      if (i_ >= s_.size()) return std::nullopt;
      if (s_[i_] == '"' || s_[i_] == '\'') {
        auto start = i_;
        if (!skip_string()) return std::nullopt;
        key.append(s_.substr(start + 1, i_ - start - 2));
      } else {
        auto start = i_;
        while (i_ < s_.size() && bare(s_[i_])) ++i_;
        if (i_ == start) return std::nullopt;
        key.append(s_.substr(start, i_ - start));
      }
      skip_blank(false);
      if (i_ >= s_.size() || s_[i_] != '.') return key;
      key += '.';
      ++i_;
      skip_blank(false);
    }
  }

  // A string of any of the four kinds, starting at its opening quote.
  bool skip_string() {
    const char q = s_[i_];
    const std::string triple(3, q);
    if (s_.substr(i_, 3) == triple) {
      i_ += 3;
      for (;;) {
        if (i_ >= s_.size()) return false;
        if (q == '"' && s_[i_] == '\\') {
          i_ += 2;
        } else if (s_.substr(i_, 3) == triple) {
          i_ += 3;
          // Up to two more quotes belong to the content.
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] == q; ++k) ++i_;
          return true;
        } else {
          ++i_;
        }
      }
    }
    ++i_;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] == '\n') return false;
      if (q == '"' && s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_++] == q) {
        return true;
      }
    }
  }

  // A value up to the end of its line, arrays and inline tables across lines.
  bool skip_value() {
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"' || c == '\'') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '\n' && depth == 0) return true;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth < 0) return false;
      ++i_;
    }
    return depth == 0;
  }

  // Steps from the start to the value of the top-level `key`: true when found (the value
  // starts at i_), false when the keys before the first table do not hold it, nullopt when
  // the text cannot be followed.
  std::optional<bool> seek(std::string_view wanted) {
    i_ = 0;
    for (;;) {
      skip_blank(true);
      if (i_ >= s_.size() || s_[i_] == '[') return false;  // the end, or the first table
      auto key = read_key();
      if (!key) return std::nullopt;
      skip_blank(false);
      if (i_ >= s_.size() || s_[i_] != '=') return std::nullopt;
      ++i_;
      skip_blank(false);
      if (*key == wanted) return true;
      if (!skip_value()) return std::nullopt;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The lowest version a `requires-python` specifier set admits, from its clauses of the forms
// ">=X.Y[.Z]", ">X.Y[.Z]", "~=X.Y[.Z]" and "==X.Y[.Z][.*]"; nullopt when none of its clauses
// has one of these forms (every other clause is left to uv).
std::optional<std::array<int, 3>> lowest_admitted(std::string_view specifiers) {
  std::optional<std::array<int, 3>> lowest;
  while (!specifiers.empty()) {
    auto comma = specifiers.find(',');
    std::string_view clause = specifiers.substr(0, comma);
    specifiers =
        comma == std::string_view::npos ? std::string_view() : specifiers.substr(comma + 1);
    while (!clause.empty() && clause.front() == ' ') clause.remove_prefix(1);
    while (!clause.empty() && clause.back() == ' ') clause.remove_suffix(1);
    std::string_view number;
    for (std::string_view op : {">=", "~=", "==", ">"}) {
      if (clause.starts_with(op)) {
        number = clause.substr(op.size());
        break;
      }
    }
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    if (number.ends_with(".*")) number.remove_suffix(2);
    std::array<int, 3> parts{0, 0, 0};
    std::size_t n = 0;
    const char* p = number.data();
    const char* end = number.data() + number.size();
    while (n < 3 && p < end) {
      auto [q, ec] = std::from_chars(p, end, parts[n]);
      if (ec != std::errc()) break;
      ++n;
      p = q;
      if (p < end && *p == '.')
        ++p;
      else
        break;
    }
    if (n < 2 || p != end) continue;
    if (!lowest || parts > *lowest) lowest = parts;
  }
  return lowest;
}

}  // namespace

std::optional<std::string> newer_python_required(std::string_view requires_python,
                                                 std::string_view running) {
  auto lowest = lowest_admitted(requires_python);
  auto have = lowest_admitted(std::string(">=") + std::string(running));
  if (!lowest || !have || *have >= *lowest) return std::nullopt;
  return std::to_string((*lowest)[0]) + "." + std::to_string((*lowest)[1]) + "." +
         std::to_string((*lowest)[2]);
}

bool declares_dependencies(std::string_view toml) {
  return TomlScan(toml).dependencies().value_or(true);
}

std::expected<ScriptMetadata, PluginLaunchError> read_script_metadata(const fs::path& entry) {
  // Opened without blocking and read only as a regular file: an entry that is a FIFO fails
  // the start instead of holding it until someone writes to the FIFO.
  base::Fd in(::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return std::unexpected(io_error("read the Python plugin entry", std::strerror(errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    return std::unexpected(io_error("read the Python plugin entry", std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(io_error("read the Python plugin entry", "not a regular file"));
  ScriptMetadata meta;
  // After the opening line, every line up to "# ///" is "#" or "# " and a line of TOML; a
  // block that breaks this, or never closes, cannot be read here.
  std::string toml;
  bool closed = false, broken = false;
  auto take = [&](const LineRead& r) {  // true once nothing more is needed
    if (!meta.block) {
      meta.block = r.kind == LineRead::Kind::kLine && r.text == "# /// script";
      return false;
    }
    if (r.kind != LineRead::Kind::kLine) {
      broken = true;
    } else if (r.text == "# ///") {
      closed = true;
    } else if (r.text == "#" || r.text.starts_with("# ")) {
      toml.append(std::string_view(r.text).substr(std::min<std::size_t>(2, r.text.size())));
      toml += '\n';
      return false;
    } else {
      broken = true;
    }
    return true;
  };
  LineAssembler lines;
  std::string chunk(65536, '\0');
  bool done = false;
  while (!done) {
    ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(io_error("read Python script metadata", std::strerror(errno)));
    auto got = static_cast<std::size_t>(n);
    std::string_view data(chunk.data(), got);
    while (!data.empty() && !done) {
      auto fed = lines.feed(data);
      data.remove_prefix(fed.first);
      if (fed.second) done = take(*fed.second);
    }
    if (!done && got == 0) {
      if (auto last = lines.finish(); last.kind != LineRead::Kind::kEof) take(last);
      break;
    }
  }
  if (meta.block) {
    meta.dependencies = broken || !closed || declares_dependencies(toml);
    if (!broken && closed) meta.requires_python = TomlScan(toml).plain_string("requires-python");
  }
  return meta;
}

base::SpawnOptions uv_command(const fs::path& uv, std::vector<std::string> args,
                              const PluginRunContext& context, const fs::path& data_dir) {
  std::vector<std::string> argv{uv.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return base::SpawnOptions{.argv = std::move(argv),
                            .env = child_environment(plugin_variables(context, data_dir, true)),
                            .cwd = context.plugin_dir,
                            .stdin_mode = base::Stdio::kNull,
                            .stdout_mode = base::Stdio::kPipe,
                            .stderr_mode = base::Stdio::kPipe};
}

asio::awaitable<std::expected<std::string, PluginLaunchError>> run_uv(
    base::Runtime& rt, const base::SpawnOptions& command, PluginLog& log) {
  using Result = std::expected<std::string, PluginLaunchError>;
  auto spawned = base::Process::spawn(command);
  if (!spawned) {
    auto text = spawned.error().code ? spawned.error().code.message() : spawned.error().message();
    co_return Result(std::unexpected(
        PluginLaunchError{PluginLaunchError::Kind::kSpawn, text, command.argv.front()}));
  }
  base::Process child = std::move(*spawned);
  base::Fd out = child.take_stdout();
  base::Fd err = child.take_stderr();
  if (!out) co_return Result(std::unexpected(failed("uv stdout pipe is missing")));
  if (!err) co_return Result(std::unexpected(failed("uv stderr pipe is missing")));

  // Standard output is read by a task of its own while this coroutine copies standard
  // error into the plugin log; an overlong output kills the group, which ends both.
  struct StdoutResult {
    std::string bytes;
    std::optional<std::string> error;
  };
  auto result = std::make_shared<StdoutResult>();
  const pid_t group = child.pid();
  auto reader = base::spawn(
      rt, "uv-stdout",
      [fd = std::make_shared<base::Fd>(std::move(out)), result, group]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::posix::stream_descriptor stream(ex, fd->release());
        char buf[8192];
        for (;;) {
          auto r = co_await stream.async_read_some(asio::buffer(buf),
                                                   asio::as_tuple(asio::use_awaitable));
          auto ec = std::get<0>(r);
          result->bytes.append(buf, std::get<1>(r));
          if (result->bytes.size() > kUvOutputLimit) {
            result->error = "uv output exceeded 16 KiB";
            base::signal_process_group(group, SIGKILL);
            co_return;
          }
          if (ec == asio::error::eof) co_return;
          if (ec == asio::error::operation_aborted) base::throw_cancelled();
          if (ec) {
            result->error = ec.message();
            base::signal_process_group(group, SIGKILL);
            co_return;
          }
        }
      },
      std::string(kProcess));
  struct AbortOnExit {
    base::TaskHandle task;
    ~AbortOnExit() { task.abort(); }
  } abort_reader{reader};

  auto ex = co_await asio::this_coro::executor;
  LineReader lines(ex, std::move(err));
  std::optional<std::string> stderr_error;
  for (;;) {
    LineRead line = co_await lines.read_line();
    if (line.kind == LineRead::Kind::kEof) break;
    if (line.kind == LineRead::Kind::kFailed) {
      stderr_error = line.text;
      break;
    }
    if (line.kind == LineRead::Kind::kTooLong) {
      append_plugin_log(log, "warn", "core",
                        "uv stderr line exceeded the plugin log line limit and was discarded");
      continue;
    }
    auto first = line.text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) continue;
    append_plugin_log(log, "info", "stderr", line.text);
  }
  if (stderr_error) child.signal_group(SIGKILL);
  auto joined = co_await reader.join();
  (void)joined;
  auto io_failure = stderr_error ? stderr_error : result->error;
  if (io_failure) {
    child.signal_group(SIGKILL);
    co_await kill_and_wait(child);
    co_return Result(
        std::unexpected(io_error("prepare the Python environment with uv", *io_failure)));
  }
  bool exited = co_await child.wait_exit_unreaped(std::chrono::hours(24));
  (void)exited;
  child.signal_group(SIGKILL);  // anything uv left behind in its group
  auto status = co_await child.wait();
  if (status.success()) co_return Result(std::move(result->bytes));
  auto message = decorate_failure_reason(
      log, "uv exited with " + status.describe() +
               "; check the plugin dependencies and network, then restart it");
  co_return Result(std::unexpected(failed(std::move(message))));
}

asio::awaitable<Prepared> prepare_plugin(PluginRunContext& context, PluginLog& log,
                                         const fs::path& data_dir) {
  const auto& manifest = context.plugin.manifest;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> vars;
  if (manifest.runtime == PluginRuntime::kExec) {
    if (manifest.command.empty())
      co_return Prepared(std::unexpected(
          PluginLaunchError{PluginLaunchError::Kind::kMissingField, "command", {}}));
    argv = manifest.command;
  } else {
    if (!manifest.entry)
      co_return Prepared(
          std::unexpected(PluginLaunchError{PluginLaunchError::Kind::kMissingField, "entry", {}}));
    const std::string& entry = *manifest.entry;
    auto uv = find_uv(context.options.uv_override);
    if (!uv) {
      // Without uv nothing can be installed, but a script that needs nothing installed
      // runs on the system's python3 when that is recent enough.
      std::optional<SystemInterpreter> system;
      if (context.python) system = co_await context.python->system_interpreter();
      if (!system) co_return Prepared(std::unexpected(uv.error()));
      auto meta = read_script_metadata(context.plugin_dir / entry);
      if (!meta) co_return Prepared(std::unexpected(meta.error()));
      if (meta->dependencies) co_return Prepared(std::unexpected(uv.error()));
      // Nothing can fetch the Python the script asks for: it runs on this one all the same,
      // and whatever fails for its age is explained in the log.
      if (meta->requires_python && newer_python_required(*meta->requires_python, system->version))
        log::warn(kPython,
                  "the plugin asks for a newer Python than the system python3 it runs on; "
                  "install uv to give it the Python it asks for",
                  {{"plugin", context.plugin_id()},
                   {"requiresPython", *meta->requires_python},
                   {"python", system->version}});
      argv = {system->path.string(), entry};
      log::debug(kPython, "starting the plugin on the system interpreter",
                 {{"plugin", context.plugin_id()}, {"interpreter", system->path.string()}});
    } else if (auto meta = read_script_metadata(context.plugin_dir / entry); !meta) {
      co_return Prepared(std::unexpected(meta.error()));
    } else if (!meta->block || std::getenv("UV_NO_CACHE") != nullptr) {
      argv = {uv->string(), "run", "--script", entry};
    } else {
      auto sync = uv_command(*uv, {"sync", "--inexact", "--script", entry}, context, data_dir);
      auto synced = co_await run_uv(*context.runtime, sync, log);
      if (!synced) co_return Prepared(std::unexpected(synced.error()));
      auto query = uv_command(*uv, {"python", "find", "--script", entry}, context, data_dir);
      auto found = co_await run_uv(*context.runtime, query, log);
      if (!found) co_return Prepared(std::unexpected(found.error()));
      if (!base::is_valid_utf8(*found))
        co_return Prepared(std::unexpected(failed("uv returned a non-UTF-8 interpreter path")));
      std::string interpreter = *found;
      while (!interpreter.empty() && (interpreter.back() == '\n' || interpreter.back() == '\r'))
        interpreter.pop_back();
      if (auto env = find_script_environment(interpreter)) {
        auto path = prepend_to_path(env->first);
        if (!path) co_return Prepared(std::unexpected(path.error()));
        argv = {interpreter, entry};
        vars.emplace_back("VIRTUAL_ENV", env->second.string());
        vars.emplace_back("PATH", *path);
        log::debug(kPython, "Python script environment prepared; starting interpreter directly",
                   {{"plugin", context.plugin_id()}});
      } else {
        append_plugin_log(log, "warn", "core",
                          "uv keeps no persistent script environment (uv no-cache?); starting "
                          "through uv run --script with a resident uv process");
        log::warn(kPython, "no persistent script environment; falling back to uv run",
                  {{"plugin", context.plugin_id()}, {"interpreter", interpreter}});
        argv = {uv->string(), "run", "--script", entry};
      }
    }
  }
  auto plugin_vars =
      plugin_variables(context, data_dir, manifest.runtime == PluginRuntime::kPython);
  vars.insert(vars.end(), plugin_vars.begin(), plugin_vars.end());
  base::SpawnOptions options{.argv = argv,
                             .env = child_environment(vars),
                             .cwd = context.plugin_dir,
                             .stdin_mode = base::Stdio::kPipe,
                             .stdout_mode = base::Stdio::kPipe,
                             .stderr_mode = base::Stdio::kPipe};
  auto spawned = base::Process::spawn(options);
  if (!spawned) {
    auto text = spawned.error().code ? spawned.error().code.message() : spawned.error().message();
    co_return Prepared(
        std::unexpected(PluginLaunchError{PluginLaunchError::Kind::kSpawn, text, argv.front()}));
  }
  co_return Prepared(std::move(*spawned));
}

asio::awaitable<bool> wait_group_gone(pid_t group, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (group <= 0 || (::kill(-group, 0) != 0 && errno == ESRCH)) co_return true;
    base::reap_group_orphans(group);
    if (::kill(-group, 0) != 0 && errno == ESRCH) co_return true;
    if (Clock::now() >= deadline) co_return false;
    co_await base::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// How often a running plugin's process tree is looked at, and how long its family may take
// to die once killed.
constexpr auto kFamilyRefresh = std::chrono::seconds(10);
constexpr auto kFamilyEndLimit = std::chrono::milliseconds(1000);
// Every running plugin looks at its tree at the same moments, the multiples of
// kFamilyRefresh on the steady clock, so that one read of the process table within this
// age serves them all.
constexpr auto kFamilyTableAge = std::chrono::seconds(1);

// The time from `now` to the next multiple of kFamilyRefresh.
std::chrono::steady_clock::duration until_family_refresh(
    std::chrono::steady_clock::time_point now) {
  const auto into = now.time_since_epoch() % kFamilyRefresh;
  return kFamilyRefresh - into;
}

// Cancels `exited` once the process behind the pidfd `fd` exits; until then refreshes
// `family` every kFamilyRefresh.
asio::awaitable<void> watch_exit(base::Fd fd, base::ProcessFamily& family, StopToken exited) {
  if (!fd) co_return;
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor sd(ex, fd.release());
  for (;;) {
    auto ready = std::make_shared<base::detail::Waiter>();
    sd.async_wait(asio::posix::stream_descriptor::wait_read,
                  [ready](const boost::system::error_code& ec) {
                    if (!ec) ready->notify();
                  });
    auto status = co_await ready->wait(until_family_refresh(std::chrono::steady_clock::now()));
    if (status == base::detail::WaitStatus::kReady) {
      exited.cancel();
      co_return;
    }
    sd.cancel();
    if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
    family.refresh(*base::recent_process_table(kFamilyTableAge));
    // Being the subreaper, korvel adopts orphans from anywhere below it, not only from
    // plugins; those nobody else reaps are reaped here.
    // A zombie seen at one of these moments is taken at the next.
    base::reap_abandoned_children(kFamilyRefresh - kFamilyTableAge);
  }
}

}  // namespace

asio::awaitable<void> kill_and_wait(base::Process& child) {
  const pid_t group = child.pid();
  child.signal_group(SIGKILL);
  if (!child.reaped()) ::kill(child.pid(), SIGKILL);
  auto status = co_await child.wait_for(std::chrono::seconds(2));
  if (!status && !child.reaped()) {
    log::warn(kRunner, "plugin process did not exit after kill");
    co_return;
  }
  // Members of the group were killed with the leader, but they are gone only once their new
  // parent has reaped them (korvel itself, their subreaper); until then a plugin could seem
  // to outlive its stop.
  bool gone = co_await wait_group_gone(group, kGroupGoneLimit);
  if (!gone) log::warn(kRunner, "plugin process group outlived its leader", {{"pgid", group}});
}

asio::awaitable<RunResult> run_session(PluginRunContext& context, ControlReceiver& control,
                                       PluginLog& log) {
  base::Runtime& rt = *context.runtime;
  const fs::path data_dir = context.data_root / "data" / context.plugin_id();
  {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
      co_return RunResult::fail("cannot create the plugin data directory " + data_dir.string() +
                                ": " + ec.message());
  }
  log.last_exception.reset();

  // The preparation runs as a task of its own, raced against the limit and a stop.
  auto prepared_q = base::make_queue<Prepared>(1);
  auto prepare = base::spawn(
      rt, "plugin-prepare",
      [&context, &log, data_dir, tx = prepared_q.first]() mutable -> asio::awaitable<void> {
        auto r = co_await prepare_plugin(context, log, data_dir);
        auto sent = tx.try_send(std::move(r));
        (void)sent;
      },
      std::string(kRunner));
  prepared_q.first = base::make_queue<Prepared>(1).first;  // keep only the task's sender
  auto& prepared_rx = prepared_q.second;
  const auto deadline = Clock::now() + context.timings.prepare_limit;
  std::optional<Prepared> prepared;
  std::optional<RunResult> abandoned;
  while (!prepared && !abandoned) {
    auto woke = co_await wait_any(*base::real_clock(), deadline, prepared_rx, control);
    (void)woke;
    bool result_first = base::random_below(2) == 0;
    for (int k = 0; k < 2 && !prepared && !abandoned; ++k) {
      if ((k == 0) == result_first) {
        if (auto r = prepared_rx.try_recv())
          prepared = std::move(*r);
        else if (prepared_rx.drained())
          abandoned = RunResult::fail("plugin preparation ended unexpectedly");
      } else if (auto msg = control.try_recv()) {
        if (drop_control_message(*msg)) abandoned = RunResult::stop();
      } else if (control.drained()) {
        abandoned = RunResult::stop();
      }
    }
    if (!prepared && !abandoned && Clock::now() >= deadline)
      abandoned = RunResult::fail(
          "plugin preparation exceeded 60 seconds; check its dependencies and network, then "
          "restart the plugin");
  }
  if (abandoned) {
    prepare.abort();
    auto joined = co_await prepare.join();  // its uv runs are killed with their groups
    (void)joined;
    co_return *abandoned;
  }
  if (!*prepared) co_return RunResult::fail(prepared->error().message());
  base::Process child = std::move(**prepared);
  if (context.live_group) context.live_group->store(child.pid());

  base::Fd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
  if (!in || !out || !err) {
    co_await kill_and_wait(child);
    if (context.live_group) context.live_group->store(0);
    co_return RunResult::fail("plugin process is missing a stdio pipe");
  }

  auto made = make_rpc_client();
  RpcClient client = std::move(made.first);
  auto incoming = base::make_queue<IncomingMessage>(kIncomingCapacity);
  // Closes once both readers have ended, so their end can be awaited with a limit.
  auto readers_alive = base::make_queue<int>(1);
  auto writer = base::spawn(
      rt, "plugin-stdin",
      [fd = std::make_shared<base::Fd>(std::move(in)),
       rx = std::make_shared<OutboundReceiver>(std::move(made.second))]() -> asio::awaitable<void> {
        co_await stdin_task(std::move(*fd), std::move(*rx));
      },
      std::string(kRunner));
  auto stdout_reader = base::spawn(
      rt, "plugin-stdout",
      [fd = std::make_shared<base::Fd>(std::move(out)), pending = client.pending,
       tx = incoming.first, alive = readers_alive.first]() mutable -> asio::awaitable<void> {
        auto keep = std::move(alive);
        co_await stdout_task(std::move(*fd), pending, std::move(tx));
      },
      std::string(kRunner));
  auto stderr_reader = base::spawn(
      rt, "plugin-stderr",
      [fd = std::make_shared<base::Fd>(std::move(err)), tx = incoming.first,
       alive = readers_alive.first]() mutable -> asio::awaitable<void> {
        auto keep = std::move(alive);
        co_await stderr_task(std::move(*fd), std::move(tx));
      },
      std::string(kRunner));
  incoming.first = base::make_queue<IncomingMessage>(1).first;
  readers_alive.first = base::make_queue<int>(1).first;

  // The plugin's exit ends its session even while a descendant still holds its pipes; until
  // then its process tree is looked at now and then, so that descendants that leave its
  // process group are known when it goes.
  auto family = std::make_shared<base::ProcessFamily>(
      child.pid(), std::vector<std::string>{"KORVEL_PLUGIN_ID=" + context.plugin_id(),
                                            "KORVEL_PLUGIN_DATA_DIR=" + data_dir.string()});
  StopToken exited;
  auto exit_watch = base::spawn(
      rt, "plugin-exit",
      [fd = std::make_shared<base::Fd>(child.exit_descriptor()), family,
       exited]() -> asio::awaitable<void> { co_await watch_exit(std::move(*fd), *family, exited); },
      std::string(kRunner));

  SessionTasks tasks;
  RunResult result;
  try {
    SessionIo io{context, tasks, client, incoming.second, control, child, log, exited};
    auto driven = co_await drive_session(io);
    result = std::move(driven);
  } catch (...) {
    exit_watch.abort();
    tasks.abort_all();
    stdout_reader.abort();
    stderr_reader.abort();
    writer.abort();
    family->end(kFamilyEndLimit);
    throw;  // the child's destructor kills its group
  }
  exit_watch.abort();
  auto watch_ended = co_await exit_watch.join();
  (void)watch_ended;
  tasks.abort_all();
  family->refresh();
  co_await kill_and_wait(child);
  // Descendants that left the plugin's process group end with it, before its pipes are
  // awaited: they may hold them.
  family->end(kFamilyEndLimit);
  if (context.live_group) context.live_group->store(0);
  auto ended = co_await readers_alive.second.recv_for(std::chrono::seconds(1));
  (void)ended;
  while (auto msg = incoming.second.try_recv()) {
    if (auto* un = std::get_if<IncomingUnparsed>(&*msg)) {
      append_plugin_log(log, "info", "stdout", un->line);
    } else if (auto* e = std::get_if<IncomingStderr>(&*msg)) {
      append_plugin_log(log, "warn", "stderr", e->line);
    } else if (auto* big = std::get_if<IncomingOversized>(&*msg)) {
      if (context.diagnostics)
        report_oversized_line(*context.diagnostics, context.plugin_id(), big->stream);
    }
  }
  writer.abort();
  stdout_reader.abort();
  stderr_reader.abort();
  if (result.failure) result.failure = decorate_failure_reason(log, std::move(*result.failure));
  co_return result;
}

}  // namespace korvel::plugins
