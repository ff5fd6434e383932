// One run of a plugin: the data folder, the preparation of its command (for Python plugins
// through uv), the launch in a process group of its own, the line transport and the
// session, and the clean-up that leaves no process of the plugin behind.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/process.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/session/session.hpp"

namespace korvel::plugins {

inline constexpr std::size_t kUvOutputLimit = 16'384;

// The failure of preparing and launching a plugin process.
struct PluginLaunchError {
  enum class Kind : unsigned char {
    kUvNotFound,
    kMissingField,  // detail: "command" or "entry"
    kPythonFailed,  // detail: the message
    kPythonIo,      // context: what was done; detail: the error text
    kPathJoin,      // detail: the error text
    kSpawn,         // context: the program; detail: the error text
  };
  Kind kind;
  std::string detail;
  std::string context;
  std::string message() const;
};

// The uv to use: the override unchanged, else the first executable regular file "uv" on
// korvel's PATH (empty and relative entries are skipped).
[[nodiscard]] std::expected<std::filesystem::path, PluginLaunchError> find_uv(
    const std::optional<std::filesystem::path>& override_path);

// korvel's own environment with `set` entries replacing or adding variables.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& set);

// PYTHONPATH for a Python plugin: the SDK folder first, then korvel's own entries. nullopt
// when there is nothing to put there (an empty SDK folder never becomes an entry).
std::optional<std::string> plugin_python_path(const std::filesystem::path& sdk);
// PATH with `folder` first; fails when the folder holds ":".
[[nodiscard]] std::expected<std::string, PluginLaunchError> prepend_to_path(
    const std::filesystem::path& folder);
// (bin folder, environment folder) when `interpreter` lies in a persistent environment.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> find_script_environment(
    const std::filesystem::path& interpreter);
// What a Python plugin's script says about itself in its inline metadata block.
struct ScriptMetadata {
  bool block = false;  // a line reads exactly "# /// script"
  // The block lists dependencies, or cannot be read as listing none (then only uv can tell).
  bool dependencies = false;
  // Its top-level `requires-python` text (">=3.12"), when the block gives one plainly.
  std::optional<std::string> requires_python;
};
// The lowest version `requires_python` admits ("3.12.0"), when it is newer than `running`
// ("3.11.2"); none when `running` is new enough or either cannot be read.
[[nodiscard]] std::optional<std::string> newer_python_required(std::string_view requires_python,
                                                               std::string_view running);
[[nodiscard]] std::expected<ScriptMetadata, PluginLaunchError> read_script_metadata(
    const std::filesystem::path& entry);
// Whether the TOML text of a metadata block lists top-level dependencies; text it cannot
// follow counts as listing some.
bool declares_dependencies(std::string_view toml);

// A preparatory uv invocation for a plugin: uv a1..a4 in the plugin folder.
base::SpawnOptions uv_command(const std::filesystem::path& uv, std::vector<std::string> args,
                              const PluginRunContext& context,
                              const std::filesystem::path& data_dir);

// Runs one preparatory uv invocation: copies its stderr lines into the plugin log and returns
// its standard output (at most 16 KiB). The process group is killed on every way out.
boost::asio::awaitable<std::expected<std::string, PluginLaunchError>> run_uv(
    base::Runtime& rt, const base::SpawnOptions& command, PluginLog& log);

// Prepares and spawns the plugin process (steps P1-P9).
boost::asio::awaitable<std::expected<base::Process, PluginLaunchError>> prepare_plugin(
    PluginRunContext& context, PluginLog& log, const std::filesystem::path& data_dir);

// How long the members of a killed group may take to be gone once its leader is reaped.
inline constexpr std::chrono::seconds kGroupGoneLimit{3};

// SIGKILL to the group and the leader, up to 2 s for the leader's exit, then up to
// kGroupGoneLimit until no member of the group is left.
boost::asio::awaitable<void> kill_and_wait(base::Process& child);

// Waits until the process group `group` has no member left (killed members that are not
// reaped yet still count), or `limit` passes; true when it is gone. Only asks, never signals.
boost::asio::awaitable<bool> wait_group_gone(pid_t group, Clock::duration limit);

// One run, from the data folder to the clean-up. Resumes on the caller's executor.
boost::asio::awaitable<RunResult> run_session(PluginRunContext& context, ControlReceiver& control,
                                              PluginLog& log);

}  // namespace korvel::plugins
