// Process stamps and group ends from /proc: the boot id, each process's group and start time
// (fields 5 and 22 of /proc/<pid>/stat) and the boot time of /proc/stat.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/process_group.h"

namespace platform {

namespace {

struct ProcStat {
  char state = '?';
  int pid = 0;
  int pgrp = 0;
  uint64_t start_ticks = 0;
};

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// The name in field 2 may hold blanks and parentheses: the fields after it start after the
// last ')'.
std::optional<ProcStat> ReadStat(int pid) {
  auto text = base::file::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  auto fields = base::Split(base::TrimSpace(std::string_view(*text).substr(close + 1)), " ");
  // fields[0] is field 3 (state); the group is field 5, the start time field 22.
  ProcStat st;
  st.pid = pid;
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  st.state = fields[0][0];
  if (!ParseNumber(fields[2], st.pgrp) || !ParseNumber(fields[19], st.start_ticks))
    return std::nullopt;
  return st;
}

base::Result<std::string> BootId() {
  auto id = base::file::ReadFile("/proc/sys/kernel/random/boot_id");
  if (!id) return std::unexpected(id.error());
  return base::TrimSpace(*id);
}

// Seconds since the epoch at boot.
std::optional<int64_t> BootTime() {
  auto text = base::file::ReadFile("/proc/stat");
  if (!text) return std::nullopt;
  for (const auto& line : base::Split(*text, "\n")) {
    if (!line.starts_with("btime ")) continue;
    int64_t v = 0;
    if (ParseNumber(base::TrimSpace(line.substr(6)), v)) return v;
  }
  return std::nullopt;
}

std::vector<ProcStat> GroupMembers(int pgid) {
  std::vector<ProcStat> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    if (!ParseNumber(e.path().filename().string(), pid)) continue;
    auto st = ReadStat(pid);
    // A zombie has ended already; only its parent's reaping is missing.
    if (st && st->pgrp == pgid && st->state != 'Z' && st->state != 'X') out.push_back(*st);
  }
  return out;
}

}  // namespace

std::string ProcessStamp::String() const { return boot + " " + std::to_string(start_ticks); }

std::optional<ProcessStamp> ProcessStamp::Parse(std::string_view text) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  ProcessStamp s;
  s.boot = std::string(text.substr(0, blank));
  if (!ParseNumber(text.substr(blank + 1), s.start_ticks)) return std::nullopt;
  return s;
}

base::Result<ProcessStamp> StampOf(int pid) {
  auto boot = BootId();
  if (!boot) return std::unexpected(boot.error());
  auto st = ReadStat(pid);
  if (!st) return base::Err(base::Sprintf("no process with id %d", pid));
  return ProcessStamp{*boot, st->start_ticks};
}

base::Result<int> EndGroupIfOurs(int pgid, const ProcessStamp& leader,
                                 std::chrono::system_clock::time_point ownerEnded) {
  if (pgid <= 1) return 0;
  auto boot = BootId();
  if (!boot) return std::unexpected(boot.error());
  if (*boot != leader.boot) return 0;  // rebooted since: every id has been handed out anew
  auto btime = BootTime();
  const long hz = sysconf(_SC_CLK_TCK);
  if (!btime || hz <= 0) return base::Err("cannot read the boot time");
  // While any process of the group lives, the kernel hands its id to no new group; a member
  // started while its runner lived proves the group is still the one the runner made.
  const int64_t endedSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(ownerEnded.time_since_epoch()).count() - *btime;
  const uint64_t endedTicks = endedSeconds <= 0 ? 0 : static_cast<uint64_t>(endedSeconds) * hz;
  auto members = GroupMembers(pgid);
  bool ours = false;
  for (const auto& m : members) {
    if (m.pid == pgid && m.start_ticks == leader.start_ticks) ours = true;
    if (m.start_ticks >= leader.start_ticks && m.start_ticks <= endedTicks) ours = true;
  }
  if (!ours) return 0;
  if (::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) return base::Err(base::Sprintf("kill -%d: %s", pgid, std::strerror(errno)));
  return static_cast<int>(members.size());
}

}  // namespace platform
