// What the real korvel hands to the programs it starts and what it leaves behind: its web
// processes and its plugins hold none of korvel's listening sockets and none of the files it
// opened for itself, and once it exits no process of its environment is left (no session
// bus that something in it started for the display).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/korvel_desktop.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What each descriptor of `pid` refers to ("socket:[123]", "pipe:[45]", a path), by number.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec) out[std::stoi(e.path().filename().native())] = target.native();
  }
  return out;
}

// The sockets that listen now, as descriptors name them: TCP over IPv4 and IPv6 (state 0A)
// and Unix sockets that accept connections (flag __SO_ACCEPTCON).
std::set<std::string> listening_sockets() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A") out.insert("socket:[" + inode + "]");
    }
  }
  std::ifstream unix_table("/proc/net/unix");
  std::string line;
  std::getline(unix_table, line);
  while (std::getline(unix_table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode;
    if (std::stoul(flags, nullptr, 16) & 0x10000) out.insert("socket:[" + inode + "]");
  }
  return out;
}

std::string proc_text(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The live processes for which `match` holds now.
std::set<pid_t> processes_where(const std::function<bool(pid_t)>& match) {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (match(pid) && !testing::process_gone(pid)) out.insert(pid);
  }
  return out;
}

// The processes whose environment holds `entry` ("NAME=value") now.
std::set<pid_t> processes_with(const std::string& entry) {
  return processes_where([&](pid_t pid) {
    std::istringstream entries(proc_text(pid, "environ"));
    for (std::string one; std::getline(entries, one, '\0');)
      if (one == entry) return true;
    return false;
  });
}

// The processes whose command line mentions `text` now.
std::set<pid_t> processes_mentioning(const std::string& text) {
  return processes_where(
      [&](pid_t pid) { return proc_text(pid, "cmdline").find(text) != std::string::npos; });
}

std::string describe(const std::set<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    std::string cmdline = proc_text(pid, "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    out += std::to_string(pid) + ": " + cmdline + "\n";
  }
  return out;
}

class Children : public testing::KorvelDesktop {};

TEST_F(Children, TheWebProcessAndAPluginHoldNoneOfKorvelsOwnDescriptorsAndNothingOutlivesIt) {
  auto config = test_config();
  const std::uint16_t port = testing::free_port();
  config["mcp"] = {{"enabled", true}, {"port", port}};
  write_config(config);
  // Accepting the terms reads the settings page through the accessibility bus, which the
  // display's session bus starts for it.
  ASSERT_NO_FATAL_FAILURE(start_korvel({}));
  ASSERT_TRUE(korvel_->wait_for_log(testing::mcp_listening(port), 60s)) << korvel_->log();
  ASSERT_TRUE(korvel_->wait_for_log("plugin running", 60s, "\"plugin\":\"clock\""))
      << korvel_->log();

  // korvel's listening sockets (the MCP server, the media embed server, the single-instance
  // socket) and the files under the home that it has open (its log among them).
  const std::set<std::string> listening = listening_sockets();
  std::set<std::string> listeners, own_files;
  for (const auto& [fd, target] : descriptors(korvel_->pid())) {
    if (listening.contains(target)) listeners.insert(target);
    if (target.starts_with(home_.path().native() + "/") && fs::is_regular_file(target))
      own_files.insert(target);
  }
  EXPECT_GE(listeners.size(), 3u);
  EXPECT_FALSE(own_files.empty());

  // Plugins run in process groups of their own; the web engine's helpers share korvel's.
  pid_t web = -1, plugin = -1;
  for (pid_t child : korvel_->descendants()) {
    if (proc_text(child, "comm").starts_with("WebKitWebProces")) web = child;
    if (::getpgid(child) != korvel_->pid()) plugin = child;
  }
  ASSERT_NE(web, -1) << describe(korvel_->descendants());
  ASSERT_NE(plugin, -1) << describe(korvel_->descendants());
  // Every one of them, the web engine's network process and the other plugins too.
  for (pid_t child : korvel_->descendants()) {
    for (const auto& [fd, target] : descriptors(child)) {
      EXPECT_FALSE(listeners.contains(target))
          << "korvel's listening socket " << target << " is " << fd << " of " << describe({child});
      EXPECT_FALSE(own_files.contains(target))
          << "korvel's file " << target << " is " << fd << " of " << describe({child});
    }
  }

  // Once korvel has exited, nothing with its environment runs: no child of its own, and no
  // session bus, bus launcher or accessibility bus that a program in it started for the
  // display (they would carry its environment, or its runtime folder in their addresses).
  // The display's own bus is the test's and runs on.
  const std::string home = home_.path().native();
  auto left = [&] {
    std::set<pid_t> out = processes_with("HOME=" + home);
    for (pid_t pid : processes_mentioning(home)) out.insert(pid);
    return out;
  };
  const std::set<pid_t> before = left();
  ASSERT_TRUE(before.contains(korvel_->pid()));
  ASSERT_TRUE(korvel_->signal(SIGTERM));
  ASSERT_TRUE(korvel_->wait_exit(30s).has_value()) << korvel_->log();
  korvel_.reset();
  for (pid_t pid : before) EXPECT_TRUE(testing::wait_for_gone(pid, 20s)) << describe({pid});
  EXPECT_EQ(left(), std::set<pid_t>{}) << describe(left());
}

}  // namespace
}  // namespace korvel
