/*
 * Runs one component version end to end. Start prepares directories and the log file, runs the
 * install script to completion under a timeout, then spawns the run script and hands it to a
 * watcher thread. The watcher reaps the run script, kills whatever is left in its process group,
 * and restarts it up to max_restarts times after failures. Stop asks the watcher to quit through
 * stopping_, signals the group, and waits on cv_ for exited_ before running the shutdown script.
 * mu_ guards state_, pid_, stopping_ and exited_ across the caller and the watcher.
 */
#include "component.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "thread_util.h"
#include "variables.h"

namespace standin {

// Returns the upper-case label for each enumerator, and "UNKNOWN" for a value outside the enum.
const char* StateName(ComponentState s) {
  switch (s) {
    case ComponentState::kNew: return "NEW";
    case ComponentState::kInstalled: return "INSTALLED";
    case ComponentState::kStarting: return "STARTING";
    case ComponentState::kRunning: return "RUNNING";
    case ComponentState::kStopping: return "STOPPING";
    case ComponentState::kFinished: return "FINISHED";
    case ComponentState::kErrored: return "ERRORED";
    case ComponentState::kBroken: return "BROKEN";
  }
  return "UNKNOWN";
}

Component::Component(ComponentEnv env, Recipe recipe, std::string configuration_json, std::string fingerprint,
                     std::string artifacts_dir, std::string decompressed_dir)
    : env_(std::move(env)),
      recipe_(std::move(recipe)),
      configuration_(std::move(configuration_json)),
      fingerprint_(std::move(fingerprint)),
      artifacts_dir_(std::move(artifacts_dir)),
      decompressed_dir_(std::move(decompressed_dir)) {
  // The work directory is per recipe name, so two versions of one component share it.
  work_dir_ = base::path::Join(env_.root, "work", recipe_.name);
  // 32 random bytes, hex-encoded into a 64-character token that the IPC server matches against
  // FLC_IPC_TOKEN.
  token_ = base::HexEncode(base::RandomBytes(32));
}

// Stop runs first so the watcher thread is joined and the run script is gone before the log
// descriptor it writes to is closed.
Component::~Component() {
  Stop();
  if (log_fd_ >= 0) ::close(log_fd_);
}

std::string Component::LogPath() const {
  // For example, root /r, an empty log_name and recipe "a" give /r/logs/a.log.
  return base::path::Join(env_.root, "logs", (env_.log_name.empty() ? recipe_.name : env_.log_name) + ".log");
}

ComponentState Component::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Component::Note(std::string_view msg) {
  // Before Prepare has opened the log, notes are silently dropped.
  if (log_fd_ < 0) return;
  std::string line = base::log::FormatLine(base::log::Level::kInfo, msg,
                                           {{"component", recipe_.name}, {"version", recipe_.version}});
  (void)!::write(log_fd_, line.data(), line.size());
}

base::Status Component::Prepare() {
  // Components always run as the configured component user, so a recipe that needs privilege is
  // refused before anything is created.
  if (recipe_.requires_privilege)
    return base::Err(base::Sprintf("%v asks for a privileged lifecycle step; components run only as %v",
                                   recipe_.name, env_.user.user_group));
  if (auto s = base::file::MkdirAll(base::path::Join(env_.root, "work"), 0755); !s) return s;
  if (auto s = base::file::MkdirAll(work_dir_, 0700); !s) return s;
  if (auto s = Chown(work_dir_, env_.user.uid, env_.user.gid); !s) return s;
  // The mode is set again after MkdirAll, so a directory that already existed or a umask cannot
  // leave it with other bits.
  if (auto s = Chmod(work_dir_, 0700); !s) return s;
  if (auto s = base::file::MkdirAll(decompressed_dir_, 0755); !s) return s;
  std::string logs = base::path::Join(env_.root, "logs");
  if (auto s = base::file::MkdirAll(logs, 0755); !s) return s;
  // The descriptor is opened once and reused across restarts and later Start calls. O_APPEND keeps
  // every run's output in one file, and O_NOFOLLOW refuses a symlink planted at the log path.
  if (log_fd_ < 0) {
    // Opened by the runtime and handed to the child, so the component cannot replace it.
    log_fd_ = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (log_fd_ < 0) return base::Err(base::Sprintf("open %v: %v", LogPath(), std::strerror(errno)));
  }
  return base::Ok();
}

std::vector<std::string> Component::ChildEnv() const {
  // HOME falls back to the work directory when the user has no home or it is not a directory.
  std::string home = env_.user.home.empty() || !base::file::IsDir(env_.user.home) ? work_dir_ : env_.user.home;
  std::vector<std::string> env = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + home,
      "USER=" + env_.user.name,
      "LOGNAME=" + env_.user.name,
      "FLC_COMPONENT_NAME=" + recipe_.name,
      "FLC_COMPONENT_VERSION=" + recipe_.version,
      "FLC_ROOT=" + env_.root,
  };
  // The three IPC variables are added only when the runtime has a messaging socket.
  if (!env_.ipc_socket.empty()) {
    env.push_back("FLC_IPC_SOCKET=" + env_.ipc_socket);
    env.push_back("FLC_IPC_TOKEN=" + token_);
    env.push_back("FLC_IPC_CLIENT=" + env_.ipc_client);
  }
  return env;
}

std::string Component::Expand(const std::string& script) const {
  VariableValues v;
  v.artifacts_path = artifacts_dir_;
  v.decompressed_path = decompressed_dir_;
  v.work_path = work_dir_;
  v.kernel_root = env_.root;
  v.thing_name = env_.thing_name;
  v.configuration_json = configuration_;
  // Each recipe variable is filled from this component's paths, the kernel root, the thing name
  // and the configuration JSON.
  return ExpandVariables(script, v);
}

base::Result<pid_t> Component::SpawnScript(const std::string& script) {
  SpawnOptions o;
  // The expanded script is passed as a single -c argument, so the shell does any further word
  // splitting.
  o.argv = {"/bin/sh", "-c", Expand(script)};
  o.env = ChildEnv();
  o.dir = work_dir_;
  // Standard output and standard error both go to the component log.
  o.stdout_fd = log_fd_;
  o.stderr_fd = log_fd_;
  o.user = env_.user;
  return Spawn(o);
}

base::Status Component::Start() {
  if (auto s = Prepare(); !s) return s;
  {
    std::lock_guard lock(mu_);
    // state_ is reset and stopping_ cleared, so an earlier Stop does not make the new watcher exit
    // at once.
    state_ = ComponentState::kNew;
    stopping_ = false;
  }
  if (!recipe_.install_script.empty()) {
    Note("Install started");
    auto pid = SpawnScript(recipe_.install_script);
    if (!pid) return base::Err(pid.error());
    auto status = WaitPid(*pid, env_.install_timeout);
    // An empty result means the install timeout passed; the group is killed and the child reaped
    // before reporting BROKEN.
    if (!status) {
      SignalGroup(*pid, SIGKILL);
      WaitPidBlocking(*pid);
      std::lock_guard lock(mu_);
      state_ = ComponentState::kBroken;
      return base::Err(base::Sprintf("install step of %v timed out", recipe_.name));
    }
    // Even after a clean exit, anything the install script left running in its group is killed.
    SignalGroup(*pid, SIGKILL);
    // Death by a signal counts as failure, the same as a nonzero exit code.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      std::lock_guard lock(mu_);
      state_ = ComponentState::kBroken;
      return base::Err(base::Sprintf("install step of %v failed: %v", recipe_.name, DescribeStatus(*status)));
    }
  }
  // The lock is held through the spawn and until the watcher is launched, so the watcher's first
  // read of pid_ blocks until pid_ holds the new child.
  std::lock_guard lock(mu_);
  state_ = ComponentState::kInstalled;
  if (recipe_.run_script.empty()) {
    state_ = ComponentState::kFinished;
    return base::Ok();
  }
  state_ = ComponentState::kStarting;
  auto pid = SpawnScript(recipe_.run_script);
  if (!pid) {
    state_ = ComponentState::kBroken;
    return base::Err(pid.error());
  }
  Note("Run started");
  env_.log->Info("component started", {{"component", recipe_.name}, {"version", recipe_.version}, {"pid", *pid}});
  pid_ = *pid;
  exited_ = false;
  state_ = ComponentState::kRunning;
  // A watcher from an earlier run has already returned once exited_ was set, so joining it here
  // does not block for long.
  if (watcher_.joinable()) watcher_.join();
  watcher_ = StartGuardedThread(env_.log, "component watcher", [this] { Watch(); });
  return base::Ok();
}

void Component::Watch() {
  // The count belongs to this watcher only. With max_restarts 3, the first run plus three restarts
  // may fail before the fourth failure marks the component BROKEN.
  int restarts = 0;
  while (true) {
    pid_t pid;
    {
      std::lock_guard lock(mu_);
      pid = pid_;
    }
    int status = WaitPidBlocking(pid);
    // Whatever the script left behind in its group goes with it.
    SignalGroup(pid, SIGKILL);
    std::lock_guard lock(mu_);
    // When Stop caused the exit, the state is left for Stop to set, and no restart or failure log
    // happens.
    if (stopping_) {
      exited_ = true;
      cv_.notify_all();
      return;
    }
    Note(base::Sprintf("Run ended: %v", DescribeStatus(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      state_ = ComponentState::kFinished;
      exited_ = true;
      cv_.notify_all();
      return;
    }
    state_ = ComponentState::kErrored;
    env_.log->Warn("component failed", {{"component", recipe_.name}, {"status", DescribeStatus(status)}});
    if (restarts >= env_.max_restarts) {
      state_ = ComponentState::kBroken;
      exited_ = true;
      cv_.notify_all();
      return;
    }
    ++restarts;
    // The restart runs on this thread while mu_ is held, and pid_ is updated before the lock
    // drops, so Stop always signals the current child.
    auto next = SpawnScript(recipe_.run_script);
    if (!next) {
      env_.log->Error("component restart failed", {{"component", recipe_.name}, {"err", next.error()}});
      state_ = ComponentState::kBroken;
      exited_ = true;
      cv_.notify_all();
      return;
    }
    pid_ = *next;
    state_ = ComponentState::kRunning;
  }
}

void Component::Stop() {
  pid_t pid = 0;
  bool running = false;
  {
    std::unique_lock lock(mu_);
    // exited_ starts true, so Stop on a component that was never started, or whose run already
    // ended, skips signalling and the shutdown script.
    stopping_ = true;
    running = !exited_;
    pid = pid_;
    if (running) state_ = ComponentState::kStopping;
  }
  if (running) {
    SignalGroup(pid, SIGTERM);
    std::unique_lock lock(mu_);
    // The watcher sets exited_ after it reaps the child. If that does not happen within the stop
    // timeout, the group is killed and the wait becomes unbounded.
    if (!cv_.wait_for(lock, env_.stop_timeout, [&] { return exited_; })) {
      env_.log->Warn("component did not stop in time, killing it", {{"component", recipe_.name}});
      // The lock is released around the kill so the watcher, which needs mu_ to set exited_, is
      // not held up.
      lock.unlock();
      SignalGroup(pid, SIGKILL);
      lock.lock();
      cv_.wait(lock, [&] { return exited_; });
    }
  }
  if (watcher_.joinable()) watcher_.join();
  if (running) {
    Note("Run stopped");
    env_.log->Info("component stopped", {{"component", recipe_.name}, {"version", recipe_.version}});
    if (!recipe_.shutdown_script.empty()) {
      if (auto pid2 = SpawnScript(recipe_.shutdown_script)) {
        // The shutdown script gets the same stop timeout. Afterwards its group is killed whether
        // or not it finished.
        if (!WaitPid(*pid2, env_.stop_timeout)) SignalGroup(*pid2, SIGKILL), WaitPidBlocking(*pid2);
        SignalGroup(*pid2, SIGKILL);
      }
    }
    std::lock_guard lock(mu_);
    state_ = ComponentState::kFinished;
  }
}

}  // namespace standin
