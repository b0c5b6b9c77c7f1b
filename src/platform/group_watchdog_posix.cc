// The watchdog's pipe protocol is one line per change ("+<pgid>", "-<pgid>"); its end of file
// is the runner's end, so no polling and no timer are involved.
#include "platform/group_watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

#include "platform/process.h"

namespace platform {

GroupWatchdog::GroupWatchdog(std::vector<std::string> command) : command_(std::move(command)) {}

GroupWatchdog::~GroupWatchdog() {
  base::MutexLock l(mu_);
  // Destroying the child would kill it; it must live until the runner's end closes.
  (void)process_.release();
}

base::Status GroupWatchdog::StartLocked() {
  ProcessOptions o;
  if (command_.empty()) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return base::Err("cannot find the runner's own program for its process watchdog");
    o.program = std::string(self, static_cast<size_t>(n));
    o.args = {kGroupWatchdogArg};
  } else {
    o.program = command_[0];
    o.args.assign(command_.begin() + 1, command_.end());
  }
  o.stdin_mode = Stdio::kPipe;
  o.stdout_mode = Stdio::kNull;
  o.stderr_mode = Stdio::kInherit;
  o.die_with_runner = false;
  auto started = StartProcess(o);
  if (!started) return std::unexpected(started.error());
  process_ = std::move(*started);
  return base::Ok();
}

base::Status GroupWatchdog::Hold(int pgid) {
  base::MutexLock l(mu_);
  if (!process_) {
    if (auto s = StartLocked(); !s) return s;
  }
  return process_->Stdin()->Write("+" + std::to_string(pgid) + "\n");
}

void GroupWatchdog::Release(int pgid) {
  base::MutexLock l(mu_);
  if (process_) (void)process_->Stdin()->Write("-" + std::to_string(pgid) + "\n");
}

int GroupWatchdog::Pid() {
  base::MutexLock l(mu_);
  return process_ ? process_->Pid() : 0;
}

int RunGroupWatchdog(int fd) {
  // In a group of its own already; a hang-up or interrupt meant for the runner is not for it.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  std::set<int> held;
  std::string pending;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string_view line(pending.data(), nl);
      int pgid = 0;
      if (line.size() > 1) {
        auto [ptr, ec] = std::from_chars(line.data() + 1, line.data() + line.size(), pgid);
        if (ec == std::errc() && ptr == line.data() + line.size() && pgid > 1) {
          if (line[0] == '+') held.insert(pgid);
          if (line[0] == '-') held.erase(pgid);
        }
      }
      pending.erase(0, nl + 1);
    }
  }
  for (int pgid : held) ::kill(-pgid, SIGKILL);
  return 0;
}

}  // namespace platform
