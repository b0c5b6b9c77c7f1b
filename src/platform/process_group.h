// Process groups that outlive the runner: a process's identity across the reuse of its id,
// and ending a group that a runner which died left behind, only while it is still that group.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The boot a process runs in and its start time since boot (clock ticks): together they name
// one process, whatever later process gets the same id.
struct ProcessStamp {
  std::string boot;
  uint64_t start_ticks = 0;

  // "<boot> <ticks>"; Parse reads it back (nullopt for anything else).
  std::string String() const;
  static std::optional<ProcessStamp> Parse(std::string_view text);
  bool operator==(const ProcessStamp&) const = default;
};

base::Result<ProcessStamp> StampOf(int pid);

// Kills the process group `pgid` when it is still the group whose leader had the stamp
// `leader`: its leader is alive with that stamp, or (the leader gone) one of its members was
// started between the leader's start and `ownerEnded`, when the runner that made the group
// was last known alive. Returns how many processes were killed (0: the group is gone or now
// belongs to someone else).
base::Result<int> EndGroupIfOurs(int pgid, const ProcessStamp& leader,
                                 std::chrono::system_clock::time_point ownerEnded);

}  // namespace platform
