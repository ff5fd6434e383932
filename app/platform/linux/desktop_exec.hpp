// Running a desktop entry's command the way a desktop launcher does: the Exec value split
// into arguments by the Desktop Entry quoting rules with its field codes expanded, and the
// program started detached from korvel.
//
// Lives on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gtk/platform_error.hpp"

namespace korvel::platform {

// What the field codes %i, %c and %k stand for.
struct ExecFields {
  std::optional<std::string> icon;  // the Icon value; %i is "--icon <icon>", or nothing
  std::string name;                 // %c: the entry's (translated) name
  std::string location;             // %k: the .desktop file
};

// The arguments of an Exec value (already unescaped as a key-file string). Arguments are
// separated by blanks; a double-quoted argument may hold blanks, and in it a backslash
// makes the next `"`, `` ` ``, `$` or `\` literal. The file and URL codes %f %F %u %U and
// the deprecated %d %D %n %N %v %m expand to nothing (an argument made of them alone goes),
// %i %c %k expand as `fields` says and %% is "%". Fails with the reason when a quote is not
// closed. An empty result means there was no command.
[[nodiscard]] std::expected<std::vector<std::string>, gtk::PlatformError> split_exec(
    std::string_view exec, const ExecFields& fields);

// The environment korvel passes to what it launches or opens: its own at start-up, so the
// WEBKIT_ and JSC_ variables korvel sets for its web views stay out. Other variables as they
// are now.
std::vector<std::string> launch_environment();
// The WEBKIT_ and JSC_ variables whose current value is not the start-up one: their names
// with the start-up value, or none where there was no such variable.
std::vector<std::pair<std::string, std::optional<std::string>>> own_webkit_variables();

struct DetachedLaunch {
  std::vector<std::string> argv;  // argv[0] without a "/" is looked up on the PATH of `env`
  std::vector<std::string> env;
  std::filesystem::path cwd;  // empty: korvel's
};

// Starts the program in a session of its own, with the standard streams on /dev/null and
// no other descriptor, as a grandchild that korvel does not wait for and does not stop at
// exit. Returns once the program runs, or with the errno of a failed start (ENOENT for a
// program not on the PATH).
[[nodiscard]] std::expected<void, int> launch_detached(const DetachedLaunch& launch);

}  // namespace korvel::platform
