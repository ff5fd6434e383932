// For tests that run the real korvel binary on a virtual display and look at its windows
// from outside with the X command-line tools, as the desktop sees them.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::testing {

// Writes the default settings into `home`, with the MCP server off so that the run binds no
// port.
inline void write_quiet_config(const std::filesystem::path& home) {
  auto config =
      nlohmann::json::parse(read_file(source_dir() / "core/config/testdata/default_config.json"));
  config["mcp"]["enabled"] = false;
  write_file(home / ".korvel/config.json", config.dump(2) + "\n");
}

// Edits `home`'s config.json from outside, as another program would: the new text replaces
// the file in one rename.
inline void edit_config(const std::filesystem::path& home,
                        const std::function<void(nlohmann::json&)>& edit) {
  std::filesystem::path file = home / ".korvel/config.json";
  auto config = nlohmann::json::parse(read_file(file));
  edit(config);
  write_file(file.string() + ".edit", config.dump(2) + "\n");
  std::filesystem::rename(file.string() + ".edit", file);
}

// Runs xdotool with `args` on `display` (to move or click the pointer, type, or act on a
// window) and expects it to succeed within 30 s.
inline void run_xdotool(const VirtualDisplay& display, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto p = spawn_child({.argv = args,
                        .env = display.child_env(),
                        .stdout_mode = base::Stdio::kNull,
                        .stderr_mode = base::Stdio::kNull});
  ASSERT_TRUE(p) << p.error().message();
  std::optional<base::ExitStatus> status;
  ASSERT_TRUE((status = wait_for_exit(*p, std::chrono::seconds(30))).has_value());
  EXPECT_EQ(status->code, 0) << args[1];
}

// What the shell command prints with DISPLAY naming `display`; standard error is dropped.
inline std::string run_on_display(const VirtualDisplay& display, const std::string& command) {
  std::string cmd = "DISPLAY=" + display.name() + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const WindowGeometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Where the window `id` is and how large, as xdotool reports it; none when it cannot.
inline std::optional<WindowGeometry> window_geometry(const VirtualDisplay& display,
                                                     const std::string& id) {
  std::map<std::string, int> values;
  std::istringstream lines(run_on_display(display, "xdotool getwindowgeometry --shell " + id));
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    try {
      values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    } catch (const std::exception&) {
    }
  }
  if (!values.contains("X") || !values.contains("WIDTH")) return std::nullopt;
  return WindowGeometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The twelve values of the window's _NET_WM_STRUT_PARTIAL, or none when it has no strut.
inline std::vector<long> strut_of(const VirtualDisplay& display, const std::string& id) {
  // _NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 0, 64, …
  std::string text = run_on_display(display, "xprop -id " + id + " _NET_WM_STRUT_PARTIAL");
  std::vector<long> values;
  auto eq = text.find(" = ");
  if (eq == std::string::npos) return values;
  std::istringstream in(text.substr(eq + 3));
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stol(item));
  return values;
}

// The windows the window manager manages (its _NET_CLIENT_LIST), as decimal ids like
// xdotool's. Only these take the keyboard focus when activated; a window that merely shows
// (a frame part, an override-redirect helper) does not.
inline std::vector<std::string> managed_windows(const VirtualDisplay& display) {
  // _NET_CLIENT_LIST(WINDOW): window id # 0x400003, 0x600007
  std::string text = run_on_display(display, "xprop -root _NET_CLIENT_LIST");
  std::vector<std::string> ids;
  auto hash = text.find('#');
  if (hash == std::string::npos) return ids;
  std::istringstream in(text.substr(hash + 1));
  for (std::string item; std::getline(in, item, ',');) {
    try {
      ids.push_back(std::to_string(std::stoul(item, nullptr, 16)));
    } catch (const std::exception&) {
    }
  }
  return ids;
}

// The visible dock windows named "korvel" (korvel's bar is the only one).
inline std::vector<std::string> dock_windows(const VirtualDisplay& display) {
  std::vector<std::string> ids;
  std::istringstream lines(
      run_on_display(display, "xdotool search --onlyvisible --name '^korvel$'"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (run_on_display(display, "xprop -id " + line + " _NET_WM_WINDOW_TYPE").find("_DOCK") !=
        std::string::npos)
      ids.push_back(line);
  }
  return ids;
}

// Waits until korvel's bar is the one visible dock window and gives its id, or nothing.
inline std::optional<std::string> the_dock_window(const VirtualDisplay& display,
                                                  std::chrono::seconds timeout) {
  std::string bar;
  bool one = wait_for_root_events(
      display,
      [&] {
        auto ids = dock_windows(display);
        if (ids.size() == 1) bar = ids[0];
        return ids.size() == 1;
      },
      timeout);
  if (!one) return std::nullopt;
  return bar;
}

}  // namespace korvel::testing
