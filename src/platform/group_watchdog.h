// The watchdog of the runner's test-case process groups: a small process of its own that the
// runner tells of each group as it starts and ends, and that kills the groups it still holds
// as soon as the runner's end of its pipe closes, however the runner ended (kill -9 included).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace platform {

class Process;

// The argument that starts the runner's own program as the watchdog.
inline constexpr char kGroupWatchdogArg[] = "--vetra-group-watchdog";

class GroupWatchdog {
 public:
  // `command`: the program and arguments that run the watchdog side (RunGroupWatchdog on its
  // standard input); empty: the runner's own program with kGroupWatchdogArg. It is started
  // on the first Hold.
  explicit GroupWatchdog(std::vector<std::string> command = {});
  // The watchdog outlives this object and the runner: it ends when the runner's end closes.
  ~GroupWatchdog();
  GroupWatchdog(const GroupWatchdog&) = delete;
  GroupWatchdog& operator=(const GroupWatchdog&) = delete;

  // The group `pgid` is ended should the runner end while it runs.
  base::Status Hold(int pgid);
  // The group has ended: the watchdog forgets it.
  void Release(int pgid);
  // The watchdog's process id; 0 before the first Hold.
  int Pid();

 private:
  base::Status StartLocked() REQUIRES(mu_);

  const std::vector<std::string> command_;
  base::Mutex mu_;
  std::unique_ptr<Process> process_ GUARDED_BY(mu_);
};

// The watchdog's side: reads "+<pgid>" and "-<pgid>" lines from `fd` until the runner's end
// closes, then kills every group still held. Returns the process's exit code.
int RunGroupWatchdog(int fd);

}  // namespace platform
