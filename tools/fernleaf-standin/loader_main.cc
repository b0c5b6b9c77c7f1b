// loader: keeps the installed runtime running in the foreground. It starts
// `java -Droot=R -Dlog.store=FILE -jar R/alts/current/distro/lib/Fernleaf.jar`, passes
// SIGTERM, SIGINT and SIGHUP on to it, and ends when the runtime ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "os_posix.h"

namespace {

// The loader's own directory must end with this; stripping it gives the root, e.g.
// /opt/fl/alts/current/distro/bin gives /opt/fl.
constexpr std::string_view kSuffix = "/alts/current/distro/bin";

// Writes each line to the loader's log file when one is open and to stderr in every case; a
// descriptor of -1 means stderr only.
void Log(int fd, base::log::Level level, std::string_view msg, const base::log::Fields& fields = {}) {
  std::string line = base::log::FormatLine(level, msg, fields);
  if (fd >= 0) (void)!::write(fd, line.data(), line.size());
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

int main() {
  using base::log::Level;
  auto exe_dir = base::path::ExecutableDir();
  if (!exe_dir || !base::HasSuffix(*exe_dir, kSuffix)) {
    std::string where = exe_dir ? *exe_dir : exe_dir.error().message();
    Log(-1, Level::kError, "the loader must run from <root>/alts/current/distro/bin", {{"path", where}});
    return 1;
  }
  std::string root = exe_dir->substr(0, exe_dir->size() - kSuffix.size());
  std::string log_path = base::path::Join(root, "logs", "loader.log");
  // O_NOFOLLOW refuses a symbolic link at logs/loader.log; if the open fails, log_fd is -1 and Log
  // writes to stderr alone.
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);

  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  // Blocked before fork so that none of these is lost between starting the child and the first
  // sigwait, which then takes them one at a time, SIGCHLD included.
  sigprocmask(SIG_BLOCK, &set, nullptr);

  std::string jar = base::path::Join(root, "alts", "current", "distro", "lib", "Fernleaf.jar");
  std::string java = "java";
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) java = base::path::Join(home, "bin", "java");
  std::vector<std::string> args = {java, "-Droot=" + root, "-Dlog.store=FILE", "-jar", jar};

  pid_t child = ::fork();
  if (child < 0) {
    Log(log_fd, Level::kError, "cannot start the runtime", {{"err", std::strerror(errno)}});
    return 1;
  }
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the blocked mask, which exec would keep; clearing it lets the runtime
    // receive these signals normally.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A killed loader takes the runtime with it rather than leaving it unsupervised.
    standin::DieWithParent(SIGTERM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only when exec failed; 127 is the usual shell status for a command that could not be
    // run.
    _exit(127);
  }
  Log(log_fd, Level::kInfo, "runtime started", {{"pid", child}, {"command", base::Join(args, " ")}});

  bool forwarded = false;
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGCHLD) {
      int status = 0;
      // WNOHANG: a SIGCHLD that does not mean this child ended returns at once, and the loop goes
      // back to waiting.
      pid_t r = ::waitpid(child, &status, WNOHANG);
      if (r != child) continue;
      Log(log_fd, Level::kInfo, "runtime ended", {{"status", standin::DescribeStatus(status)}});
      // After a forwarded signal the runtime's end counts as success; otherwise its exit status is
      // passed on, and an end by signal gives 1.
      if (forwarded) return 0;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 1;
    }
    Log(log_fd, Level::kInfo, "passing signal to the runtime", {{"signal", sig}});
    forwarded = true;
    ::kill(child, sig);
  }
}
