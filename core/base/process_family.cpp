#include "core/base/process_family.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/base/process.hpp"

namespace korvel::base {

namespace {

// The whole of a small /proc file; empty when it cannot be read.
std::string read_small(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // An environment larger than this is not one a plugin was started with.
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return out;
}

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session ... starttime" (field 22); the
// command name may hold blanks and parentheses, so fields are counted after its last ')'.
bool parse_stat(const std::string& text, ProcessEntry& out) {
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  out.pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
  const char* p = text.c_str() + close + 2;
  out.state = *p;
  // Fields after the state, numbered from 4 (ppid).
  int field = 3;
  while (*p != '\0') {
    while (*p != ' ' && *p != '\0') ++p;
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    ++field;
    if (field == 4) out.ppid = static_cast<pid_t>(std::strtol(p, nullptr, 10));
    if (field == 5) out.pgid = static_cast<pid_t>(std::strtol(p, nullptr, 10));
    if (field == 22) {
      out.start = std::strtoull(p, nullptr, 10);
      return true;
    }
  }
  return false;
}

bool has_marks(pid_t pid, const std::vector<std::string>& marks) {
  if (marks.empty()) return false;
  const std::string env = read_small("/proc/" + std::to_string(pid) + "/environ");
  if (env.empty()) return false;
  std::set<std::string_view> entries;
  std::string_view rest(env);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    entries.insert(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::ranges::all_of(marks, [&](const std::string& m) { return entries.contains(m); });
}

std::unordered_map<pid_t, std::vector<const ProcessEntry*>> children_of(
    const std::vector<ProcessEntry>& table) {
  std::unordered_map<pid_t, std::vector<const ProcessEntry*>> children;
  for (const auto& e : table) children[e.ppid].push_back(&e);
  return children;
}

// Every process below `root` in the table (not `root` itself).
std::vector<const ProcessEntry*> below(
    pid_t root, const std::unordered_map<pid_t, std::vector<const ProcessEntry*>>& children) {
  std::vector<const ProcessEntry*> out;
  std::deque<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.front();
    todo.pop_front();
    auto it = children.find(pid);
    if (it == children.end()) continue;
    for (const ProcessEntry* c : it->second) {
      out.push_back(c);
      todo.push_back(c->pid);
    }
  }
  return out;
}

// Reaps the zombie child `pid` of this process; false when it was not one to reap.
bool reap_zombie(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid;
}

std::set<pid_t> owned_children() {
  auto groups = live_process_groups();
  return {groups.begin(), groups.end()};
}

// Every family's members, kept again where the exit watchdog reads them without a lock: the
// families' own lock may be held by the very code that is stuck. A slot is free while its
// pid is 0 and being filled while it is -1. 4096 members is far more than all plugins
// together leave behind; a member that finds no slot is still ended on the normal path.
struct MemberSlot {
  std::atomic<pid_t> pid{0};
  std::atomic<unsigned long long> start{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<unsigned long long>::is_always_lock_free);
constexpr std::size_t kMemberSlots = 4096;
constinit std::array<MemberSlot, kMemberSlots> member_slots{};

void publish_member(pid_t pid, unsigned long long start) {
  for (auto& slot : member_slots) {
    pid_t free = 0;
    if (slot.pid.compare_exchange_strong(free, -1, std::memory_order_acquire)) {
      slot.start.store(start, std::memory_order_relaxed);
      slot.pid.store(pid, std::memory_order_release);
      return;
    }
  }
}

void withdraw_member(pid_t pid, unsigned long long start) {
  for (auto& slot : member_slots) {
    if (slot.pid.load(std::memory_order_acquire) == pid &&
        slot.start.load(std::memory_order_relaxed) == start) {
      slot.pid.store(0, std::memory_order_release);
      return;
    }
  }
}

// SIGKILL to `pid` while it is still the process that started at `start`. Through a pidfd,
// so that a pid reused between the look and the signal is never hit: the pidfd names one
// process, and the look at its start time is of that process while it has not exited.
bool kill_if_same(pid_t pid, unsigned long long start) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  ProcessEntry e;
  const bool same = parse_stat(read_small("/proc/" + std::to_string(pid) + "/stat"), e) &&
                    e.start == start && e.state != 'Z';
  const bool sent = same && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

}  // namespace

bool become_subreaper() noexcept { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    ProcessEntry e;
    if (parse_stat(read_small(std::string("/proc/") + d->d_name + "/stat"), e)) out.push_back(e);
  }
  ::closedir(dir);
  return out;
}

namespace {

// The processes a look at /proc found outside this process's tree, by pid, with the inode
// number of their /proc entry. Only its ancestors can adopt a process whose parent dies, so
// one found outside stays outside for as long as it lives; a pid that is reused gets a
// new /proc entry with a new inode number and is read again.
using Outside = std::unordered_map<pid_t, ino_t>;

// One look at /proc that reads the stat of every process except those `outside` still
// names; updates `outside` with what this look found outside the tree. The result holds
// every descendant of this process (and whatever else was read).
std::vector<ProcessEntry> read_tree_table(Outside& outside) {
  std::vector<ProcessEntry> read;
  std::unordered_map<pid_t, ino_t> inode_of;
  Outside still;
  DIR* dir = ::opendir("/proc");
  if (!dir) return read;
  while (dirent* d = ::readdir(dir)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::strtol(d->d_name, nullptr, 10));
    if (auto it = outside.find(pid); it != outside.end() && it->second == d->d_ino) {
      still.emplace(pid, d->d_ino);
      continue;
    }
    ProcessEntry e;
    if (parse_stat(read_small(std::string("/proc/") + d->d_name + "/stat"), e)) {
      read.push_back(e);
      inode_of.emplace(e.pid, d->d_ino);
    }
  }
  ::closedir(dir);
  // A process read here is outside when its line of parents reaches the top (parent 0) or a
  // process known to be outside without passing through this one; a line that breaks off at
  // a parent that went meanwhile decides nothing, and the process is read again next time.
  const pid_t self = ::getpid();
  std::unordered_map<pid_t, const ProcessEntry*> by_pid;
  for (const auto& e : read) by_pid.emplace(e.pid, &e);
  enum class Side : unsigned char { kInside, kOutside, kUnknown };
  std::unordered_map<pid_t, Side> side;
  side.emplace(self, Side::kOutside);
  auto side_of = [&](pid_t pid) {
    std::vector<pid_t> line;
    Side found = Side::kUnknown;
    for (pid_t at = pid;;) {
      if (auto known = side.find(at); known != side.end()) {
        found = known->second;
        break;
      }
      line.push_back(at);
      auto entry = by_pid.find(at);
      if (entry == by_pid.end()) break;
      const pid_t parent = entry->second->ppid;
      if (parent == self) {
        found = Side::kInside;
        break;
      }
      if (parent == 0 || still.contains(parent)) {
        found = Side::kOutside;
        break;
      }
      if (std::ranges::find(line, parent) != line.end()) break;  // a table read mid-change
      at = parent;
    }
    for (pid_t p : line) side.emplace(p, found);
    return found;
  };
  for (const auto& e : read)
    if (side_of(e.pid) == Side::kOutside) still.emplace(e.pid, inode_of[e.pid]);
  outside.swap(still);
  return read;
}

}  // namespace

std::shared_ptr<const std::vector<ProcessEntry>> recent_process_table(
    std::chrono::steady_clock::duration max_age) {
  static std::mutex m;
  static std::shared_ptr<const std::vector<ProcessEntry>> table;
  static std::chrono::steady_clock::time_point read_at;
  static Outside outside;
  std::lock_guard lock(m);
  const auto now = std::chrono::steady_clock::now();
  if (!table || now - read_at > max_age) {
    table = std::make_shared<const std::vector<ProcessEntry>>(read_tree_table(outside));
    read_at = now;
  }
  return table;
}

void reap_group_orphans(pid_t pgid) {
  if (pgid <= 0) return;
  const pid_t self = ::getpid();
  const auto owned = owned_children();
  for (const auto& e : read_process_table()) {
    if (e.ppid == self && e.pgid == pgid && e.state == 'Z' && !owned.contains(e.pid))
      reap_zombie(e.pid);
  }
}

void reap_abandoned_children(std::chrono::steady_clock::duration settle) {
  static std::mutex m;
  static std::map<std::pair<pid_t, unsigned long long>, std::chrono::steady_clock::time_point> seen;
  std::lock_guard lock(m);
  // No zombie child at all, the usual case: nothing to look up in the process table. The
  // look leaves the zombie it finds in place for whoever reaps it.
  siginfo_t any{};
  if (::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 || any.si_pid == 0) {
    seen.clear();
    return;
  }
  const pid_t self = ::getpid();
  const auto owned = owned_children();
  const auto now = std::chrono::steady_clock::now();
  std::map<std::pair<pid_t, unsigned long long>, std::chrono::steady_clock::time_point> still;
  for (const auto& e : read_process_table()) {
    if (e.ppid != self || e.state != 'Z' || owned.contains(e.pid)) continue;
    const auto key = std::pair{e.pid, e.start};
    auto it = seen.find(key);
    const auto first = it == seen.end() ? now : it->second;
    if (now - first >= settle && reap_zombie(e.pid)) continue;
    still.emplace(key, first);
  }
  seen.swap(still);
}

std::size_t kill_process_families() noexcept {
  std::size_t killed = 0;
  // What runs below the live leaders now, looked at before anything is killed: a leader
  // that dies hands its children to korvel and they are no longer known as its.
  try {
    const auto table = read_process_table();
    const auto children = children_of(table);
    for (pid_t leader : live_process_groups())
      for (const ProcessEntry* e : below(leader, children))
        if (e->state != 'Z' && kill_if_same(e->pid, e->start)) ++killed;
  } catch (...) {
    // Out of memory: the members below need none.
  }
  for (auto& slot : member_slots) {
    const pid_t pid = slot.pid.load(std::memory_order_acquire);
    if (pid <= 0) continue;
    const unsigned long long start = slot.start.load(std::memory_order_relaxed);
    if (slot.pid.load(std::memory_order_acquire) != pid) continue;  // changed meanwhile
    try {
      if (kill_if_same(pid, start)) ++killed;
    } catch (...) {
    }
  }
  return killed;
}

ProcessFamily::ProcessFamily(pid_t leader, std::vector<std::string> marks)
    : leader_(leader), marks_(std::move(marks)) {
  ProcessEntry e;
  if (leader_ > 0 && parse_stat(read_small("/proc/" + std::to_string(leader_) + "/stat"), e))
    leader_start_ = e.start;
}

ProcessFamily::~ProcessFamily() {
  for (const auto& [pid, start] : members_) withdraw_member(pid, start);
}

void ProcessFamily::add_member(pid_t pid, unsigned long long start) {
  if (members_.emplace(pid, start).second) publish_member(pid, start);
}

std::map<pid_t, unsigned long long>::iterator ProcessFamily::drop_member(
    std::map<pid_t, unsigned long long>::iterator it) {
  withdraw_member(it->first, it->second);
  return members_.erase(it);
}

void ProcessFamily::take_in(const std::vector<ProcessEntry>& table) {
  const auto children = children_of(table);
  std::vector<const ProcessEntry*> found;
  // The leader's tree, while the pid is still the leader's (a reaped leader's pid may name
  // another process by now).
  bool leader_here = std::ranges::any_of(
      table, [&](const ProcessEntry& e) { return e.pid == leader_ && e.start == leader_start_; });
  if (leader_here) found = below(leader_, children);
  // korvel's descendants that carry the marks: the leader's orphans among them.
  const pid_t self = ::getpid();
  for (const ProcessEntry* e : below(self, children)) {
    if (e->pid == leader_ || e->state == 'Z' || members_.contains(e->pid)) continue;
    if (has_marks(e->pid, marks_)) found.push_back(e);
  }
  // And whatever runs below a member.
  std::vector<const ProcessEntry*> extra;
  for (const ProcessEntry* e : found)
    for (const ProcessEntry* c : below(e->pid, children)) extra.push_back(c);
  for (const auto& [pid, start] : members_) {
    auto it = std::ranges::find_if(table, [&](const ProcessEntry& e) { return e.pid == pid; });
    if (it != table.end() && it->start == start)
      for (const ProcessEntry* c : below(pid, children)) extra.push_back(c);
  }
  for (const ProcessEntry* e : found) add_member(e->pid, e->start);
  for (const ProcessEntry* e : extra)
    if (e->pid != leader_) add_member(e->pid, e->start);
}

void ProcessFamily::reap(const std::vector<ProcessEntry>& table) {
  const pid_t self = ::getpid();
  const auto owned = owned_children();
  std::map<pid_t, const ProcessEntry*> now;
  for (const auto& e : table) now.emplace(e.pid, &e);
  for (auto it = members_.begin(); it != members_.end();) {
    auto at = now.find(it->first);
    if (at == now.end() || at->second->start != it->second) {
      it = drop_member(it);  // gone (reaped by its own parent)
      continue;
    }
    const ProcessEntry& e = *at->second;
    if (e.state == 'Z' && e.ppid == self && !owned.contains(e.pid) && reap_zombie(e.pid)) {
      it = drop_member(it);
      continue;
    }
    ++it;
  }
  // Members of the leader's group that died after the leader: adopted, and korvel's to reap.
  for (const auto& e : table) {
    if (e.ppid == self && e.pgid == leader_ && e.pid != leader_ && e.state == 'Z' &&
        !owned.contains(e.pid))
      reap_zombie(e.pid);
  }
}

void ProcessFamily::refresh() { refresh(read_process_table()); }

void ProcessFamily::refresh(const std::vector<ProcessEntry>& table) {
  std::lock_guard lock(m_);
  take_in(table);
  reap(table);
}

std::size_t ProcessFamily::end(std::chrono::milliseconds limit) {
  std::lock_guard lock(m_);
  auto table = read_process_table();
  take_in(table);
  std::size_t killed = 0;
  // Through kill_if_same: a member that exits after the look above frees its pid, and the
  // signal must not reach whatever process gets that pid next.
  for (const auto& e : table) {
    auto it = members_.find(e.pid);
    if (it == members_.end() || it->second != e.start || e.state == 'Z') continue;
    if (kill_if_same(e.pid, e.start)) ++killed;
  }
  // SIGKILL takes effect at once, but the kernel tears a process down on its own time; the
  // last members are reaped as they turn into zombies.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto pause = std::chrono::microseconds(200);;
       pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    reap(table);
    if (members_.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    table = read_process_table();
  }
  return killed;
}

}  // namespace korvel::base
