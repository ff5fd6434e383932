// The processes a child of korvel leaves behind. korvel is the subreaper of everything it
// starts, so a descendant whose parent exits (a daemon that called setsid and forked, say) is
// reparented to korvel rather than to init, and stays among korvel's descendants where it can
// be found and ended. A ProcessFamily follows one such child: its process tree as last seen
// while it ran, and every descendant of korvel whose environment carries the child's marks
// (variables it was started with and that its descendants inherit). Ending the family kills
// them all and reaps those that became korvel's own children, so none stays a zombie.
//
// Reads /proc; Linux only. A ProcessFamily may be used from several tasks: it holds a lock.
// Its members are also kept where kill_process_families can read them without that lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::base {

// Makes this process the subreaper of its descendants (PR_SET_CHILD_SUBREAPER). False when
// the kernel refuses; orphans then go to init as before.
bool become_subreaper() noexcept;

// One line of the process table.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  char state = '?';              // 'Z' for a zombie
  unsigned long long start = 0;  // start time in clock ticks after boot; tells reuse apart
};

// Every process now, from /proc.
std::vector<ProcessEntry> read_process_table();

// This process's descendants (and some other processes) as read at most `max_age` ago, else
// read now. Looks that come at about the same moment (every running plugin's family on its
// periodic refresh) share one read of /proc, and a read skips the processes an earlier one
// found outside this process's tree: reading a process's stat costs the kernel tens of
// microseconds, and a machine runs hundreds of processes.
std::shared_ptr<const std::vector<ProcessEntry>> recent_process_table(
    std::chrono::steady_clock::duration max_age);

// Reaps the zombie children of this process that stood in process group `pgid` (the members
// a killed group left behind once korvel adopted them). Children korvel started itself are
// left to their owners. Never waits.
void reap_group_orphans(pid_t pgid);

// Reaps zombie children of this process that nobody else reaps: orphans a subreaper adopts
// from anywhere below it (an application a launcher detached, say). A zombie is taken only
// once an earlier call saw it already and at least `settle` ago, so a child whose owner
// reaps it on its own (korvel's, or one the toolkit watches) is left to that owner.
void reap_abandoned_children(std::chrono::steady_clock::duration settle);

// For the exit watchdog, which may run while the code that keeps the families is stuck:
// SIGKILL to every member of every ProcessFamily as last refreshed, and to everything that
// runs below the leader of a group of live_process_groups() now (descendants that left the
// group, which a group kill misses). Takes no lock a family holds and never waits. Returns
// how many processes got the signal.
std::size_t kill_process_families() noexcept;

class ProcessFamily {
 public:
  // `leader`: the child, leading its own process group. `marks`: "NAME=value" entries that
  // must all stand in a descendant's environment for it to count as the child's.
  ProcessFamily(pid_t leader, std::vector<std::string> marks);
  ~ProcessFamily();
  ProcessFamily(const ProcessFamily&) = delete;
  ProcessFamily& operator=(const ProcessFamily&) = delete;

  // Takes in the leader's descendants now and every descendant of this process that bears
  // the marks; reaps members (and leftovers of the leader's group) that died meanwhile.
  void refresh();
  // The same from a table the caller read (recent_process_table).
  void refresh(const std::vector<ProcessEntry>& table);

  // SIGKILL to every member still alive (after a last refresh), then reaps those that are
  // this process's children, waiting at most `limit` for them to die. Returns how many
  // members were still alive and got the signal.
  std::size_t end(std::chrono::milliseconds limit);

 private:
  void take_in(const std::vector<ProcessEntry>& table);
  void reap(const std::vector<ProcessEntry>& table);
  void add_member(pid_t pid, unsigned long long start);
  std::map<pid_t, unsigned long long>::iterator drop_member(
      std::map<pid_t, unsigned long long>::iterator it);

  pid_t leader_;
  unsigned long long leader_start_ = 0;
  std::vector<std::string> marks_;
  std::mutex m_;
  std::map<pid_t, unsigned long long> members_;  // pid -> start time
};

}  // namespace korvel::base
