/*
 * Wraps the POSIX calls the runtime needs to run component processes. ResolvePosixUser turns a
 * "user[:group]" text into ids and supplementary groups, refusing root, and Spawn uses that
 * PosixUser to drop privileges in the forked child. Spawn learns of a failure in the child through
 * a close-on-exec pipe: a successful exec closes it empty, while a failure writes a step number
 * and errno. The signal and wait helpers then act on the pid, or on the process group Spawn
 * created.
 */
#include "os_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/strings.h"

namespace standin {
namespace {

// Only plain decimal digits count, so "", "+5", "-1" and "0x10" give nullopt; a digit string too
// long for unsigned long makes stoul throw, which also gives nullopt.
std::optional<unsigned long> Number(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoul(s);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

base::Result<PosixUser> ResolvePosixUser(const std::string& user_group) {
  auto parts = base::SplitN2(user_group, ":");
  const std::string& user = parts[0];
  if (user.empty()) return base::Err(base::Sprintf("posix user %q names no user", user_group));
  PosixUser u;
  u.user_group = user_group;
  std::vector<char> buf(16384);
  struct passwd pw{}, *pwp = nullptr;
  // A numeric user with no passwd entry is still accepted: uid is the number and gid defaults to
  // the same value, so "1234" gives 1234:1234 with name "1234", no home and no supplementary
  // groups.
  if (auto n = Number(user)) {
    getpwuid_r(static_cast<uid_t>(*n), &pw, buf.data(), buf.size(), &pwp);
    if (!pwp) {
      u.uid = static_cast<uid_t>(*n);
      u.gid = u.uid;
    }
  } else {
    // A named user must exist in the passwd database; there is no fallback for names.
    getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &pwp);
    if (!pwp) return base::Err(base::Sprintf("posix user %q does not exist", user));
  }
  if (pwp) {
    u.uid = pwp->pw_uid;
    u.gid = pwp->pw_gid;
    u.name = pwp->pw_name;
    u.home = pwp->pw_dir;
  } else {
    u.name = user;
  }
  // An explicit group replaces the user's primary gid. A numeric group is taken without lookup,
  // while a named group must exist.
  if (parts.size() > 1 && !parts[1].empty()) {
    const std::string& group = parts[1];
    if (auto n = Number(group)) {
      u.gid = static_cast<gid_t>(*n);
    } else {
      struct group gr{}, *grp = nullptr;
      getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &grp);
      if (!grp) return base::Err(base::Sprintf("posix group %q does not exist", group));
      u.gid = grp->gr_gid;
    }
  }
  // Checked after the group is applied, so "0", "root" and "alice:0" are all refused.
  if (u.uid == 0 || u.gid == 0)
    return base::Err(base::Sprintf("posix user %q is root; components never run as root", user_group));
  // The primary gid always comes first in groups, so setgroups in Spawn keeps it.
  u.groups.push_back(u.gid);
  if (pwp) {
    // getgrouplist returns -1 when 64 entries are too few and sets n to the count it needs; the
    // buffer is then resized and the call repeated.
    int n = 64;
    std::vector<gid_t> gs(n);
    if (getgrouplist(u.name.c_str(), u.gid, gs.data(), &n) < 0) {
      gs.resize(n);
      getgrouplist(u.name.c_str(), u.gid, gs.data(), &n);
    }
    gs.resize(n);
    // Group 0 and a repeat of the primary gid are left out, so the primary gid appears only once.
    for (gid_t g : gs)
      if (g != 0 && g != u.gid) u.groups.push_back(g);
  }
  return u;
}

base::Result<pid_t> Spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return base::Err("nothing to start");
  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::vector<char*> argv, envp;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Stands in for any stream the caller leaves at -1. Its close-on-exec flag does not carry over,
  // because dup2 clears that flag on the copy at 0, 1 or 2.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return base::Err(base::Sprintf("open /dev/null: %v", std::strerror(errno)));
  int err_pipe[2];
  // Close-on-exec on both ends: a successful execve closes the child's write end, so the parent
  // reads zero bytes.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(devnull);
    return base::Err(base::Sprintf("pipe: %v", std::strerror(errno)));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(devnull);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return base::Err(base::Sprintf("fork: %v", std::strerror(e)));
  }
  if (pid == 0) {
    // Sends two ints, the step (an index into the steps table below) and errno, then exits with
    // 127 without running any exit handlers.
    auto fail = [&](int step) {
      int e[2] = {step, errno};
      (void)!::write(err_pipe[1], e, sizeof e);
      ::_exit(127);
    };
    // Resets every handler and clears the mask inherited from main, where SIGTERM, SIGINT and
    // SIGHUP are blocked and SIGPIPE is ignored, so the component starts with default signal
    // behaviour.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (o.new_session && ::setsid() < 0) fail(1);
    if (::dup2(o.stdin_fd >= 0 ? o.stdin_fd : devnull, 0) < 0) fail(2);
    if (::dup2(o.stdout_fd >= 0 ? o.stdout_fd : devnull, 1) < 0) fail(2);
    if (::dup2(o.stderr_fd >= 0 ? o.stderr_fd : devnull, 2) < 0) fail(2);
    ::syscall(SYS_close_range, 3, ~0U, 4 /* CLOSE_RANGE_CLOEXEC */);
    if (o.user) {
      // setgroups and setgid need root privilege, so they must come before setuid gives it up.
      if (::setgroups(o.user->groups.size(), o.user->groups.data()) != 0) fail(3);
      if (::setgid(o.user->gid) != 0) fail(3);
      if (::setuid(o.user->uid) != 0) fail(3);
      // Dropping must stick: a process that could become root again is not started.
      if (::setuid(0) == 0 || ::getuid() == 0) fail(3);
    }
    // chdir runs after the drop, so the folder must be reachable by the component user.
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) fail(4);
    ::execve(argv[0], argv.data(), envp.data());
    fail(5);
  }
  ::close(err_pipe[1]);
  ::close(devnull);
  int e[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(err_pipe[0], e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  // Exactly eight bytes means the child reported a failure; waitpid reaps it so it does not stay a
  // zombie. A zero-byte read means exec succeeded.
  if (n == static_cast<ssize_t>(sizeof e)) {
    ::waitpid(pid, nullptr, 0);
    static const char* steps[] = {"", "new session", "standard streams", "switching to the component user",
                                  "working folder", "exec"};
    return base::Err(base::Sprintf("starting %v failed at %v: %v", o.argv[0], steps[e[0]], std::strerror(e[1])));
  }
  return pid;
}

// Guards against kill(0) and kill(-1), which would signal the caller's own group or every process
// it may signal.
void SignalGroup(pid_t pgid, int sig) {
  if (pgid > 1) ::kill(-pgid, sig);
}

void SignalProcess(pid_t pid, int sig) {
  if (pid > 1) ::kill(pid, sig);
}

// Polls with WNOHANG every 20 ms until the deadline, so a zero timeout checks once. A waitpid
// error other than EINTR, such as a pid that was already reaped, returns 0, which reads as exit
// status 0.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int WaitPidBlocking(pid_t pid) {
  int status = 0;
  // A failure other than EINTR ends the wait with status 0.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return base::Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return base::Sprintf("signal %d", WTERMSIG(status));
  return "unknown status";
}

// lchown changes a symbolic link itself and does not follow it to its target.
base::Status Chown(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0)
    return base::Err(base::Sprintf("chown %v: %v", path, std::strerror(errno)));
  return base::Ok();
}

base::Status Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), mode) != 0) return base::Err(base::Sprintf("chmod %v: %v", path, std::strerror(errno)));
  return base::Ok();
}

void DieWithParent(int sig) { ::prctl(PR_SET_PDEATHSIG, sig); }

}  // namespace standin
