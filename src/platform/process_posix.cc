// POSIX child processes: posix_spawn into a new process group, a pidfd to learn of the
// child's end without reaping it, and pipe readers that stop after the drain grace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/fd_posix.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

using posix::SysError;
using posix::UniqueFd;
using Steady = std::chrono::steady_clock;

std::string ExitStatus::String() const {
  if (signal != 0) {
    const char* d = sigdescr_np(signal);
    return "signal: " + (d ? base::ToLower(d) : base::Sprintf("%d", signal));
  }
  return base::Sprintf("exit status %d", exit_code);
}

base::Status ExitStatus::AsError() const {
  if (Success()) return base::Ok();
  return base::Err(String());
}

namespace {

// ppoll that restarts after EINTR with the time left; nullopt waits without limit.
int PollFor(pollfd* fds, nfds_t n, std::optional<std::chrono::nanoseconds> timeout) {
  const auto deadline = timeout ? Steady::now() + *timeout : Steady::time_point::max();
  for (;;) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout) {
      auto left = std::max(std::chrono::nanoseconds(0), deadline - Steady::now());
      ts.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
      ts.tv_nsec = (left - std::chrono::seconds(ts.tv_sec)).count();
      tsp = &ts;
    }
    int rc = ppoll(fds, n, tsp, nullptr);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

class PosixProcess;

// Reads one output pipe of a child. Once the child has ended, reading goes on until the
// pipe ends or the drain grace runs out; after that only what was already buffered is
// handed out, and the pipe is closed.
class PipeReader : public Reader {
 public:
  PipeReader(UniqueFd fd, PosixProcess* proc) : fd_(std::move(fd)), proc_(proc) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  UniqueFd fd_;
  PosixProcess* proc_;
  std::optional<size_t> late_budget_;
};

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, UniqueFd pidfd, std::chrono::nanoseconds grace)
      : pid_(pid), pidfd_(std::move(pidfd)), grace_(grace) {}

  ~PosixProcess() override {
    stdout_.reset();
    stderr_.reset();
    stdin_.reset();
    std::lock_guard lock(mu_);
    if (reaped_) return;
    if (!WaitFor(std::chrono::nanoseconds(0))) ::kill(-pid_, SIGKILL);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }

  void SetPipes(UniqueFd out, UniqueFd err, UniqueFd in) {
    if (out.get() >= 0) stdout_ = std::make_unique<PipeReader>(std::move(out), this);
    if (err.get() >= 0) stderr_ = std::make_unique<PipeReader>(std::move(err), this);
    if (in.get() >= 0) stdin_ = std::make_unique<posix::FdWriter>(in.release());
  }

  int Pid() const override { return pid_; }
  Reader* Stdout() override { return stdout_.get(); }
  Reader* Stderr() override { return stderr_.get(); }
  Writer* Stdin() override { return stdin_.get(); }

  bool WaitFor(std::chrono::nanoseconds timeout) override {
    if (exited_at_ns_.load() != 0) return true;
    pollfd p{pidfd_.get(), POLLIN, 0};
    int rc = PollFor(&p, 1, std::max(timeout, std::chrono::nanoseconds(0)));
    if (rc > 0) {
      NoteExit();
      return true;
    }
    return false;
  }

  base::Result<ExitStatus> Wait() override {
    {
      std::lock_guard lock(mu_);
      if (reaped_) return status_;
    }
    pollfd p{pidfd_.get(), POLLIN, 0};
    if (PollFor(&p, 1, std::nullopt) < 0) return std::unexpected(SysError("wait", errno));
    NoteExit();
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
    int st = 0;
    pid_t rc;
    while ((rc = waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;  // even on failure: the id may no longer be ours to signal
    if (rc < 0) return std::unexpected(SysError("wait", errno));
    if (WIFSIGNALED(st)) {
      status_.exit_code = -1;
      status_.signal = WTERMSIG(st);
    } else {
      status_.exit_code = WEXITSTATUS(st);
    }
    return status_;
  }

  base::Status Kill() override {
    std::lock_guard lock(mu_);
    // Before the reap the leader's id still names our group, so the group kill cannot
    // hit a stranger.
    if (reaped_) return base::Err("os: process already finished");
    if (::kill(-pid_, SIGKILL) == 0) return base::Ok();
    int err = errno;
    if (::kill(pid_, SIGKILL) == 0) return base::Ok();
    return std::unexpected(SysError("kill", err));
  }

  int pidfd() const { return pidfd_.get(); }

  // Records the first sighting of the child's end: the drain grace counts from there.
  void NoteExit() {
    int64_t zero = 0;
    int64_t now = Steady::now().time_since_epoch().count();
    exited_at_ns_.compare_exchange_strong(zero, now == 0 ? 1 : now);
  }

  std::optional<Steady::time_point> DrainDeadline() const {
    int64_t at = exited_at_ns_.load();
    if (at == 0) return std::nullopt;
    return Steady::time_point(Steady::duration(at)) + grace_;
  }

 private:
  const pid_t pid_;
  const UniqueFd pidfd_;
  const std::chrono::nanoseconds grace_;
  std::atomic<int64_t> exited_at_ns_{0};
  std::mutex mu_;
  bool reaped_ = false;
  ExitStatus status_;
  std::unique_ptr<PipeReader> stdout_, stderr_;
  std::unique_ptr<posix::FdWriter> stdin_;
};

base::Result<size_t> PipeReader::Read(char* buf, size_t n) {
  for (;;) {
    if (fd_.get() < 0 || n == 0) return 0;
    auto deadline = proc_->DrainDeadline();
    if (deadline && Steady::now() >= *deadline) {
      if (!late_budget_) {
        int avail = 0;
        if (ioctl(fd_.get(), FIONREAD, &avail) != 0) avail = 0;
        late_budget_ = static_cast<size_t>(std::max(avail, 0));
      }
      ssize_t r = 0;
      if (*late_budget_ > 0) r = ::read(fd_.get(), buf, std::min(n, *late_budget_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        fd_.reset();
        return 0;
      }
      *late_budget_ -= static_cast<size_t>(r);
      return static_cast<size_t>(r);
    }
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {proc_->pidfd(), POLLIN, 0}};
    std::optional<std::chrono::nanoseconds> timeout;
    if (deadline) timeout = *deadline - Steady::now();
    int rc = PollFor(fds, deadline ? 1 : 2, timeout);
    if (rc < 0) return std::unexpected(SysError("read", errno));
    if (!deadline && fds[1].revents != 0) proc_->NoteExit();
    if (fds[0].revents != 0) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(SysError("read", errno));
      }
      if (r == 0) fd_.reset();
      return static_cast<size_t>(r);
    }
  }
}

bool IsExecutable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Adds the file action that gives the child's descriptor `target` its stream.
base::Status AddStdio(posix_spawn_file_actions_t* fa, Stdio mode, int target, int child_end) {
  int rc = 0;
  switch (mode) {
    case Stdio::kPipe:
      rc = posix_spawn_file_actions_adddup2(fa, child_end, target);
      break;
    case Stdio::kNull:
      rc = posix_spawn_file_actions_addopen(fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::kInherit:
      break;
  }
  if (rc != 0) return std::unexpected(SysError("posix_spawn_file_actions", rc));
  return base::Ok();
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
};

}  // namespace

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::vector<std::string_view> seen;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    size_t eq = it->find('=');
    if (eq == std::string::npos) {
      if (!it->empty()) out.push_back(*it);
      continue;
    }
    std::string_view name(it->data(), eq);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

base::Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (IsExecutable(file)) return file;
    return base::Err(base::Sprintf("exec: %q: not an executable file", file));
  }
  const char* path_env = getenv("PATH");
  for (std::string dir : base::Split(path_env ? path_env : "", ":")) {
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    if (!IsExecutable(candidate)) continue;
    // A program found through "." would depend on where the runner happens to stand.
    if (!base::path::IsAbs(candidate)) {
      return base::Err(base::Sprintf("exec: %q: cannot run executable found relative to current directory", file));
    }
    return base::path::Clean(candidate);
  }
  return base::Err(base::Sprintf("exec: %q: executable file not found in $PATH", file));
}

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& o) {
  if (o.program.empty()) return base::Err("exec: no command");
  std::string path = o.program;
  if (path.find('/') == std::string::npos) {
    auto found = LookPath(path);
    if (!found) return std::unexpected(found.error());
    path = *found;
  }
  if (HasNul(path) || std::any_of(o.args.begin(), o.args.end(), HasNul)) {
    return base::Err(base::Sprintf("exec: %q: argument contains a NUL byte", o.program));
  }
  std::vector<std::string> env = DedupEnv(o.env ? *o.env : Environ());
  if (std::any_of(env.begin(), env.end(), HasNul)) {
    return base::Err(base::Sprintf("exec: %q: environment variable contains a NUL byte", o.program));
  }
  if (!o.dir.empty()) {
    struct stat st{};
    if (::stat(o.dir.c_str(), &st) != 0) return std::unexpected(SysError("chdir " + o.dir, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(SysError("chdir " + o.dir, ENOTDIR));
  }

  // Parent and child ends of each piped stream; all close-on-exec, so a concurrent start
  // elsewhere in the runner never inherits them.
  posix::Pipe in, out, err;
  using Stream = std::pair<Stdio, posix::Pipe*>;
  for (auto [mode, pipe] : {Stream{o.stdin_mode, &in}, Stream{o.stdout_mode, &out}, Stream{o.stderr_mode, &err}}) {
    if (mode != Stdio::kPipe) continue;
    auto p = posix::MakePipe();
    if (!p) return std::unexpected(p.error());
    *pipe = std::move(*p);
  }

  SpawnSetup s;
  for (auto st : {AddStdio(&s.fa, o.stdin_mode, 0, in.read_end.get()),
                  AddStdio(&s.fa, o.stdout_mode, 1, out.write_end.get()),
                  AddStdio(&s.fa, o.stderr_mode, 2, err.write_end.get())}) {
    if (!st) return std::unexpected(st.error());
  }
  if (!o.dir.empty() && posix_spawn_file_actions_addchdir_np(&s.fa, o.dir.c_str()) != 0) {
    return base::Err("posix_spawn: cannot set the working folder");
  }
  // Descriptors other modules opened without close-on-exec stay out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);

  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &s.fa, &s.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(SysError("fork/exec " + path, rc));

  // The child holds its own copies now.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();

  // Through syscall(): the C library's wrapper header lacks C linkage in some releases.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    ::kill(-pid, SIGKILL);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(SysError("pidfd_open", e));
  }
  auto proc = std::make_unique<PosixProcess>(pid, UniqueFd(pidfd), o.drain_grace);
  proc->SetPipes(std::move(out.read_end), std::move(err.read_end), std::move(in.write_end));
  return proc;
}

}  // namespace platform
