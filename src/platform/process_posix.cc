// POSIX child processes: a vfork-style clone (a plain fork under ThreadSanitizer) that puts
// the child into a new process group and arms its parent-death signal before the exec, a
// pidfd to learn of the child's end without reaping it, and pipe readers that stop after the
// drain grace.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// ThreadSanitizer cannot follow a child that runs on the runner's own memory (clone with
// CLONE_VM): its builds start children with fork, the child taking the same steps.
#if defined(__SANITIZE_THREAD__)
#define VETRA_SPAWN_WITH_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VETRA_SPAWN_WITH_FORK 1
#endif
#endif
#ifndef VETRA_SPAWN_WITH_FORK
#define VETRA_SPAWN_WITH_FORK 0
#endif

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

std::mutex g_journal_mu;
std::shared_ptr<GroupJournal> g_journal;

std::shared_ptr<GroupJournal> Journal() {
  std::lock_guard l(g_journal_mu);
  return g_journal;
}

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
  PosixProcess(pid_t pid, UniqueFd pidfd, std::chrono::nanoseconds grace, std::shared_ptr<GroupJournal> journal)
      : pid_(pid), pidfd_(std::move(pidfd)), grace_(grace), journal_(std::move(journal)) {}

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
    if (journal_) journal_->Ended(pid_);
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
    if (journal_) journal_->Ended(pid_);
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
    if (reaped_) return base::Err(base::ErrorKind::kNotFound, "os: process already finished");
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
  const std::shared_ptr<GroupJournal> journal_;  // null unless the group is recorded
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

// Everything the child needs, made ready before the clone: in the child, which shares the
// runner's memory until its exec, only plain system calls run.
struct ChildSetup {
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* dir = nullptr;  // null: keep the runner's
  Stdio modes[3] = {Stdio::kNull, Stdio::kNull, Stdio::kNull};
  int pipe_ends[3] = {-1, -1, -1};  // the child's end of each piped stream
  pid_t parent = 0;
  bool die_with_runner = true;
  // Written by the child when a step fails; read by the parent once the child has exec'd or
  // ended (the clone returns only then). A forked child has memory of its own and sends it
  // through `error_fd` instead, the close-on-exec write end of a pipe (-1 for the clone).
  int error = 0;
  int error_fd = -1;
};

[[noreturn]] void ChildFail(ChildSetup* s, int err) {
  s->error = err;
  if (s->error_fd >= 0) {
    while (write(s->error_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
  }
  _exit(127);
}

// Closes every descriptor from `from` on except `keep`.
void CloseFrom(int from, int keep) {
  auto close_span = [](int lo, unsigned hi) {
    if (lo < 0 || static_cast<unsigned>(lo) > hi) return;
    if (syscall(SYS_close_range, static_cast<unsigned>(lo), hi, 0U) == 0) return;
    rlimit rl{};
    unsigned top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<unsigned>(rl.rlim_cur) : 65536;
    for (unsigned fd = static_cast<unsigned>(lo); fd < top && fd <= hi; ++fd) close(static_cast<int>(fd));
  };
  if (keep >= from) {
    close_span(from, static_cast<unsigned>(keep) - 1);
    close_span(keep + 1, ~0U);
  } else {
    close_span(from, ~0U);
  }
}

int ChildMain(void* arg) {
  auto* s = static_cast<ChildSetup*>(arg);
  if (setpgid(0, 0) != 0) ChildFail(s, errno);
  // The leader dies with the runner; a runner already gone has missed its chance to tell.
  if (s->die_with_runner) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(s, errno);
    if (getppid() != s->parent) _exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    switch (s->modes[fd]) {
      case Stdio::kPipe:
        if (s->pipe_ends[fd] == fd) {
          // dup2 onto itself would keep close-on-exec.
          if (fcntl(fd, F_SETFD, 0) != 0) ChildFail(s, errno);
        } else if (dup2(s->pipe_ends[fd], fd) < 0) {
          ChildFail(s, errno);
        }
        break;
      case Stdio::kNull: {
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n < 0) ChildFail(s, errno);
        if (n != fd) {
          if (dup2(n, fd) < 0) ChildFail(s, errno);
          close(n);
        }
        break;
      }
      case Stdio::kInherit:
        // Clear close-on-exec, which the runner's own descriptors may carry.
        if (int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        break;
    }
  }
  if (s->dir && chdir(s->dir) != 0) ChildFail(s, errno);
  // Descriptors other modules opened without close-on-exec stay out of the child too; the
  // error pipe closes itself at the exec.
  CloseFrom(3, s->error_fd);
  // A handler of the runner must never run here, on memory the runner is using: back to the
  // defaults (SIGPIPE too, which the runner ignores) before signals are let through.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(s->path, s->argv, s->envp);
  ChildFail(s, errno);
}

// Starts the child on a stack of its own while this thread waits, as vfork does. Returns
// -1 with errno set when no child could be made.
pid_t CloneChild(ChildSetup& setup) {
  constexpr size_t kStack = 256 * 1024;
  std::unique_ptr<char[]> stack(new char[kStack]);
  return clone(ChildMain, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
}

// Starts the child with fork and waits, as the clone does, until it has exec'd (the error
// pipe closes) or failed a step (its errno arrives). Returns -1 with errno set when no child
// could be made.
pid_t ForkChild(ChildSetup& setup) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  setup.error_fd = write_end.get();
  pid_t pid = fork();
  if (pid == 0) ChildMain(&setup);  // never returns
  int fork_errno = errno;
  setup.error_fd = -1;
  write_end.reset();
  if (pid < 0) {
    errno = fork_errno;
    return -1;
  }
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    ssize_t r = read(read_end.get(), reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == sizeof err) setup.error = err;
  return pid;
}

// Starts the child with every signal blocked, so that none of the runner's handlers runs in
// it before it has put the defaults back; returns once the child has exec'd.
base::Result<pid_t> SpawnChild(ChildSetup& setup) {
  setup.parent = getpid();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = VETRA_SPAWN_WITH_FORK ? ForkChild(setup) : CloneChild(setup);
  int spawn_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(SysError("fork/exec " + std::string(setup.path), spawn_errno));
  if (setup.error != 0) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(SysError("fork/exec " + std::string(setup.path), setup.error));
  }
  return pid;
}

}  // namespace

void SetGroupJournal(std::shared_ptr<GroupJournal> journal) {
  std::lock_guard l(g_journal_mu);
  g_journal = std::move(journal);
}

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

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ChildSetup setup;
  setup.path = path.c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.dir = o.dir.empty() ? nullptr : o.dir.c_str();
  setup.die_with_runner = o.die_with_runner;
  setup.modes[0] = o.stdin_mode;
  setup.modes[1] = o.stdout_mode;
  setup.modes[2] = o.stderr_mode;
  setup.pipe_ends[0] = in.read_end.get();
  setup.pipe_ends[1] = out.write_end.get();
  setup.pipe_ends[2] = err.write_end.get();
  auto started = SpawnChild(setup);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;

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
  std::shared_ptr<GroupJournal> journal = o.record_group ? Journal() : nullptr;
  if (journal) {
    // The child has exec'd by now; its start time is what it was at the clone or fork.
    auto stamp = StampOf(pid);
    if (stamp) {
      journal->Started(pid, *stamp);
    } else {
      journal = nullptr;
    }
  }
  auto proc = std::make_unique<PosixProcess>(pid, UniqueFd(pidfd), o.drain_grace, std::move(journal));
  proc->SetPipes(std::move(out.read_end), std::move(err.read_end), std::move(in.write_end));
  return proc;
}

}  // namespace platform
