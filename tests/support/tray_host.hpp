// A tray host on a session bus, as a desktop panel provides: tests/support/fake_tray_host.py,
// which takes the StatusNotifier watcher name and records every item that registers, on a
// bus of its own or on one the test has (a display's). What it started stops when it goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/process.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

class TrayHost {
 public:
  // On a bus of its own in `dir`.
  explicit TrayHost(const std::filesystem::path& dir)
      : own_bus_(std::in_place, dir), bus_(*own_bus_), items_(dir / "tray-items") {
    start();
  }
  // On `bus`, which must outlive it; its files in `dir`.
  TrayHost(const std::filesystem::path& dir, const SessionBus& bus)
      : bus_(bus), items_(dir / "tray-items") {
    std::filesystem::create_directories(dir);
    start();
  }
  ~TrayHost() {
    if (host_) host_->kill_and_reap();
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  static std::string script() {
    return (source_dir() / "tests/support/fake_tray_host.py").native();
  }
  // The bus address as D-Bus clients take it, and as an environment entry.
  std::string bus_address() const { return bus_.address(); }
  std::string address() const { return bus_.env(); }
  std::vector<std::string> env() const { return {"PATH=/usr/bin:/bin", address()}; }
  // "ready", then "<bus name> <object path>" for every item that registered.
  std::vector<std::string> registered() const {
    std::vector<std::string> lines;
    std::ifstream in(items_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Checks `done` until it holds or `timeout` passes, again after each change to registered().
  bool items_show(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    return wait_for_files(items_.parent_path(), done, timeout);
  }
  // The bus name and object path of the first registered item, once one registered.
  std::optional<std::pair<std::string, std::string>> first_item() const {
    auto lines = registered();
    if (lines.size() < 2) return std::nullopt;
    auto space = lines[1].find(' ');
    return std::pair{lines[1].substr(0, space), lines[1].substr(space + 1)};
  }
  // Clicks the entry of the first registered item's menu; the exit status of the click.
  int click(const std::string& label) const {
    using namespace std::chrono_literals;
    auto item = first_item();
    if (!item) return -1;
    auto p = base::Process::spawn(
        {.argv = {"/usr/bin/python3", script(), "click", item->first, item->second, label},
         .env = env(),
         .stdout_mode = base::Stdio::kNull,
         .stderr_mode = base::Stdio::kInherit});
    if (!p) return -1;
    std::optional<base::ExitStatus> status = wait_for_exit(*p, 30s);
    return status && status->code ? *status->code : -1;
  }

 private:
  void start() {
    using namespace std::chrono_literals;
    auto watcher = base::Process::spawn({.argv = {"/usr/bin/python3", script(), "watch", items_},
                                         .env = env(),
                                         .stdout_mode = base::Stdio::kNull,
                                         .stderr_mode = base::Stdio::kNull});
    if (!watcher) throw std::runtime_error(watcher.error().message());
    host_.emplace(std::move(*watcher));
    if (!items_show([&] { return !registered().empty() && registered()[0] == "ready"; }, 20s))
      throw std::runtime_error("the tray host did not take the watcher name");
  }
  std::optional<SessionBus> own_bus_;
  const SessionBus& bus_;
  std::filesystem::path items_;
  std::optional<base::Process> host_;
};

}  // namespace korvel::testing
