/*
 * Runs commands over SSH using libssh, with one non-blocking session driven by a single I/O
 * thread. Dial opens TCP, does the handshake, checks the host key against the configured
 * known-hosts file and authenticates with a key or password. It then hands the session to
 * clientImpl, whose Init starts the thread. Start creates a CommandState shared between a
 * commandImpl handle and the thread; Submit queues it under mu_ and wakes the loop through an
 * eventfd. The loop moves each command through channel open, environment, exec and running, pumps
 * standard input, and collects output through callbacks. It finishes commands under the state's
 * mutex and condition variable, which Wait and Kill block on. Close or a lost connection ends the
 * loop, and Teardown fails everything still outstanding.
 */
#include "vetra/connect/ssh/client.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "platform/tcp.h"
#include "platform/thread.h"

namespace connectable::ssh {

namespace {

// The handshake and authentication of one attempt may take this long once TCP is up.
constexpr long kHandshakeTimeoutSeconds = 30;
// Standard input goes out in pieces of this size.
constexpr size_t kStdinChunk = 32 * 1024;
// How much standard input one pass writes before the other channels get their turn.
constexpr size_t kStdinPerPass = 256 * 1024;

// Every connection of the process shares one known-hosts file.
std::mutex& KnownHostsMutex() {
  // A function-local static, so every Dial in the process locks the same mutex while it reads or
  // writes the known-hosts file.
  static std::mutex m;
  return m;
}

// Maps a signal name as it arrives in an exit-signal message, without the "SIG" prefix, to its
// number. Unknown names give 0, so FinishNaturally reports exit code 128 for them. For example,
// "TERM" gives SIGTERM, which is 15 on Linux, so the reported code is 143.
int SignalNumber(const std::string& name) {
  static const struct {
    const char* name;
    int number;
  } kSignals[] = {{"ABRT", SIGABRT}, {"ALRM", SIGALRM}, {"FPE", SIGFPE},   {"HUP", SIGHUP},   {"ILL", SIGILL},
                  {"INT", SIGINT},   {"KILL", SIGKILL}, {"PIPE", SIGPIPE}, {"QUIT", SIGQUIT}, {"SEGV", SIGSEGV},
                  {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
  for (const auto& s : kSignals)
    if (name == s.name) return s.number;
  return 0;
}

class clientImpl;

// One command's channel and everything the I/O thread and the waiting caller share.
struct CommandState {
  // Also carries the logger and the standard-input source, which the I/O thread reads from.
  CommandSpec cmdSpec;

  // Touched by the I/O thread only.
  clientImpl* owner = nullptr;
  // Null before the channel is created and again after Release or Teardown, so freeing twice is
  // skipped.
  ssh_channel ch = nullptr;
  // Registered with libssh by address, with userdata pointing at this state. It is removed before
  // the channel is freed, so no callback reaches a state that is gone.
  ssh_channel_callbacks_struct cb{};
  enum class Phase { kOpen, kEnv, kExec, kRunning } phase = Phase::kOpen;
  // Index of the next environment variable to send; it survives an SSH_AGAIN, so the next pass
  // resumes where the last one stopped.
  size_t envIndex = 0;
  // The current piece of standard input; inOff counts how much of it has been written to the
  // channel.
  std::string inBuf;
  size_t inOff = 0;
  bool inDone = false;
  // Set by OnClose; Step finishes the command naturally once it sees this.
  bool remoteClosed = false;
  std::optional<int> exitStatus;
  std::optional<std::string> exitSignal;
  std::string out, err;  // handed to the caller once finished

  // Set by the caller's thread in Kill and read by the I/O thread, which is why it's atomic rather
  // than guarded by mu.
  std::atomic<bool> killRequested{false};

  // Guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  WaitResult result;
  // Stays kRunning on errors and on a missing exit status; it becomes kExited, kExitedNonZero or
  // kKilled only in the matching finish path.
  int status = Command::kRunning;
  bool killed = false;
  std::optional<base::Error> killError;
};

// Shared ownership is needed because every commandImpl keeps the client alive through
// shared_from_this.
class clientImpl : public Client, public std::enable_shared_from_this<clientImpl> {
 public:
  clientImpl(ssh_session session, std::string address) : session_(session), address_(std::move(address)) {}

  // Close joins the I/O thread first. If Init never started it, the session is still owned here
  // and is freed here; otherwise Teardown has already freed it.
  ~clientImpl() override {
    (void)Close();
    if (!started_) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // The eventfd lets other threads interrupt ssh_event_dopoll. The session is made non-blocking so
  // library calls return SSH_AGAIN instead of stalling the one loop. started_ is set before the
  // thread starts, so the destructor leaves the session to Teardown.
  base::Status Init() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return base::Err(base::Sprintf("eventfd: %s", std::strerror(errno)));
    event_ = ssh_event_new();
    if (!event_) return base::Err("cannot create the event loop");
    if (ssh_event_add_session(event_, session_) != SSH_OK ||
        ssh_event_add_fd(event_, wakeFd_, POLLIN, &clientImpl::OnWake, this) != SSH_OK) {
      ssh_event_free(event_);
      event_ = nullptr;
      return base::Err("cannot set up the event loop");
    }
    ssh_set_blocking(session_, 0);
    started_ = true;
    io_ = platform::StartThread("ssh-io", [this] { Loop(); });
    return base::Ok();
  }

  std::shared_ptr<Command> Start(CommandSpec cmdSpec) override;

  // Joining is skipped when called from the I/O thread itself, which couldn't join itself. A
  // second call finds the thread no longer joinable and just returns Ok.
  base::Status Close() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    Wake();
    if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
    return base::Ok();
  }

  // An eventfd adds to a counter, so several wakes before the loop runs become one readable event.
  void Wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  // Queues `st`, or fails it at once when the connection is gone.
  void Submit(const std::shared_ptr<CommandState>& st) {
    std::optional<base::Error> refused;
    {
      std::lock_guard lock(mu_);
      if (down_) {
        refused = *down_;
      } else if (closing_) {
        refused = base::Error("ssh connection closed");
      } else {
        incoming_.push_back(st);
      }
    }
    if (refused) {
      Complete(*st, {WaitResult::Kind::kError, 0,
                     base::Errorf("couldn't connect a remote session with error: %v\n", *refused)},
               Command::kRunning);
      return;
    }
    Wake();
  }

 private:
  // Reads until the non-blocking eventfd returns nothing, so the counter is cleared and the poll
  // doesn't fire again.
  static int OnWake(socket_t fd, int, void*) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
    return 0;
  }
  // Returning len tells libssh that all of the data was consumed. Output builds up in memory until
  // the command finishes.
  static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* ud) {
    auto* st = static_cast<CommandState*>(ud);
    (is_stderr ? st->err : st->out).append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  // These callbacks run inside library calls on the I/O thread. Setting dirty_ makes Loop do one
  // more pass instead of blocking in poll.
  static void OnClose(ssh_session, ssh_channel, void* ud) {
    auto* st = static_cast<CommandState*>(ud);
    st->remoteClosed = true;
    st->owner->dirty_ = true;
  }
  static void OnExitStatus(ssh_session, ssh_channel, int status, void* ud) {
    auto* st = static_cast<CommandState*>(ud);
    st->exitStatus = status;
    st->owner->dirty_ = true;
  }
  static void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* ud) {
    auto* st = static_cast<CommandState*>(ud);
    st->exitSignal = signal ? signal : "";
    st->owner->dirty_ = true;
  }
  static int OnWontBlock(ssh_session, ssh_channel, uint32_t, void* ud) {
    static_cast<CommandState*>(ud)->owner->dirty_ = true;
    return 0;
  }

  // Fields are set under the lock before notifying, so a waiter that wakes sees all of them
  // together.
  static void Complete(CommandState& st, WaitResult r, int status) {
    {
      std::lock_guard lock(st.mu);
      st.finished = true;
      st.result = std::move(r);
      st.status = status;
    }
    st.cv.notify_all();
  }

  std::string SessionError() const { return ssh_get_error(session_); }

  // The connection counts as alive only while libssh reports it connected and the session status
  // has neither closed flag.
  bool Alive() const {
    return ssh_is_connected(session_) != 0 && (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
  }

  // Detaches our callbacks (the channel may outlive this command inside the library until
  // the server's close arrives), closes the session and frees the channel.
  void Release(CommandState& st) {
    // Returns at once when the channel is already gone, so Fail after Release does nothing twice.
    if (!st.ch) return;
    ssh_remove_channel_callbacks(st.ch, &st.cb);
    if (ssh_channel_is_open(st.ch) && ssh_channel_close(st.ch) == SSH_ERROR && st.cmdSpec.logger) {
      st.cmdSpec.logger->Warn(base::Sprintf("failed to close session: %s", SessionError()));
    }
    ssh_channel_free(st.ch);
    st.ch = nullptr;
  }

  void Fail(CommandState& st, base::Error e) {
    Release(st);
    Complete(st, {WaitResult::Kind::kError, 0, std::move(e)}, Command::kRunning);
  }

  // Exit 0 gives kExited with a default WaitResult. A nonzero exit gives kExitedNonZero with an
  // exit-status error. A signal also gives kExitedNonZero, with code 128 plus the signal number.
  // With neither, the result is an error and the status stays kRunning.
  void FinishNaturally(CommandState& st) {
    Release(st);
    WaitResult r;
    int status = Command::kExitedNonZero;
    if (st.exitStatus) {
      if (*st.exitStatus == 0) {
        status = Command::kExited;
      } else {
        r = {WaitResult::Kind::kExit, *st.exitStatus, ExitStatusError(*st.exitStatus)};
      }
    } else if (st.exitSignal) {
      int code = 128 + SignalNumber(*st.exitSignal);
      r = {WaitResult::Kind::kExit, code,
           base::Errorf("Process exited with status %d from signal %s", code, *st.exitSignal)};
    } else {
      r = {WaitResult::Kind::kError, 0, base::Error("remote command exited without exit status or exit signal")};
      status = Command::kRunning;
    }
    Complete(st, std::move(r), status);
  }

  // signal is false while environment variables are still being sent, because no remote command
  // exists yet to signal. No result is stored here: Outcome reports a timeout from killed, or the
  // kill error.
  void FinishKilled(CommandState& st, bool signal) {
    std::optional<base::Error> killError;
    if (signal && ssh_channel_request_send_signal(st.ch, "KILL") == SSH_ERROR) {
      killError = base::Errorf("failed to kill command %v after timeout: %v", st.cmdSpec.commandLine, SessionError());
    }
    Release(st);
    {
      std::lock_guard lock(st.mu);
      st.finished = true;
      st.killed = true;
      st.killError = killError;
      st.status = Command::kKilled;
    }
    st.cv.notify_all();
  }

  // Moves the command on as far as it can without waiting; true when anything changed.
  bool Step(CommandState& st) {
    bool progress = false;
    // The channel is created only once; after SSH_AGAIN the same channel is opened again on a
    // later pass.
    if (st.phase == CommandState::Phase::kOpen) {
      if (!st.ch) {
        st.ch = ssh_channel_new(session_);
        if (!st.ch) {
          Fail(st, base::Errorf("couldn't connect a remote session with error: %v\n", SessionError()));
          return true;
        }
        st.cb = {};
        ssh_callbacks_init(&st.cb);
        st.cb.userdata = &st;
        st.cb.channel_data_function = &clientImpl::OnData;
        st.cb.channel_close_function = &clientImpl::OnClose;
        st.cb.channel_exit_status_function = &clientImpl::OnExitStatus;
        st.cb.channel_exit_signal_function = &clientImpl::OnExitSignal;
        st.cb.channel_write_wontblock_function = &clientImpl::OnWontBlock;
        ssh_set_channel_callbacks(st.ch, &st.cb);
      }
      int rc = ssh_channel_open_session(st.ch);
      // Nothing has changed yet; the loop waits for packets and calls Step again.
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) {
        Fail(st, base::Errorf("couldn't connect a remote session with error: %v\n", SessionError()));
        return true;
      }
      st.phase = CommandState::Phase::kEnv;
      progress = true;
    }
    if (st.phase == CommandState::Phase::kEnv) {
      // A kill is checked between environment requests, so a kill during setup stops before exec.
      while (st.envIndex < st.cmdSpec.env.size()) {
        if (st.killRequested.load()) {
          FinishKilled(st, false);
          return true;
        }
        const auto& [name, value] = st.cmdSpec.env[st.envIndex];
        int rc = ssh_channel_request_env(st.ch, name.c_str(), value.c_str());
        // Returns the progress made so far, so the loop keeps going when the channel open just
        // succeeded.
        if (rc == SSH_AGAIN) return progress;
        if (rc != SSH_OK) {
          Fail(st, base::Errorf("failed to set environment variable '%s': %s", name, SessionError()));
          return true;
        }
        ++st.envIndex;
        progress = true;
      }
      if (st.killRequested.load()) {
        FinishKilled(st, false);
        return true;
      }
      st.phase = CommandState::Phase::kExec;
    }
    if (st.phase == CommandState::Phase::kExec) {
      int rc = ssh_channel_request_exec(st.ch, st.cmdSpec.commandLine.c_str());
      if (rc == SSH_AGAIN) return progress;
      if (rc != SSH_OK) {
        Fail(st, base::Errorf("failed to run command: %s",
                              base::Sprintf("command on remote host failed to start with error: %v\n", SessionError())));
        return true;
      }
      st.phase = CommandState::Phase::kRunning;
      progress = true;
    }
    // Running.
    if (st.remoteClosed) {
      FinishNaturally(st);
      return true;
    }
    if (st.killRequested.load()) {
      FinishKilled(st, true);
      return true;
    }
    return PumpStdin(st) || progress;
  }

  // Writes at most kStdinPerPass bytes per call, reading the source in kStdinChunk pieces and
  // never more than the channel window. For example, 1 MiB of input takes at least four calls,
  // with other channels served between them. Returns true when anything was written or the input
  // ended.
  bool PumpStdin(CommandState& st) {
    if (st.inDone) return false;
    size_t sent = 0;
    while (sent < kStdinPerPass) {
      if (st.inOff == st.inBuf.size()) {
        // With no standard-input source, EOF is sent on the first running step.
        bool end = !st.cmdSpec.stdin;
        if (!end) {
          st.inBuf.resize(kStdinChunk);
          auto n = st.cmdSpec.stdin->Read(st.inBuf.data(), st.inBuf.size());
          if (!n) {
            Fail(st, base::Errorf("failed to read standard input: %s", n.error()));
            return true;
          }
          st.inBuf.resize(*n);
          st.inOff = 0;
          end = *n == 0;
        }
        if (end) {
          st.inDone = true;
          // Dropping the source lets it be released as soon as input ends, rather than when the
          // command finishes.
          st.cmdSpec.stdin.reset();
          if (ssh_channel_is_open(st.ch)) ssh_channel_send_eof(st.ch);
          return true;
        }
      }
      uint32_t window = ssh_channel_window_size(st.ch);
      // With a full window, writing stops until the server grows it; OnWontBlock then marks the
      // loop dirty.
      if (window == 0) break;
      size_t chunk = std::min<size_t>(window, st.inBuf.size() - st.inOff);
      int n = ssh_channel_write(st.ch, st.inBuf.data() + st.inOff, static_cast<uint32_t>(chunk));
      if (n == SSH_ERROR) {
        // The command stopped reading (it may have ended); its end tells the rest.
        st.inDone = true;
        st.cmdSpec.stdin.reset();
        return true;
      }
      // SSH_AGAIN or a zero-length write ends this call; the remaining bytes stay in inBuf for the
      // next pass.
      if (n <= 0) break;
      st.inOff += static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
    }
    return sent > 0;
  }

  // Each round moves newly submitted commands into active_ under mu_, then steps all of them until
  // nothing moves. Finished commands are dropped, and the loop polls the session and the eventfd.
  // Closing is checked only at the start of a round.
  void Loop() {
    std::optional<base::Error> lost;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        for (auto& st : incoming_) {
          st->owner = this;
          active_.push_back(std::move(st));
        }
        incoming_.clear();
        if (closing_) break;
      }
      // Any library call may handle packets of other channels, so passes repeat while
      // anything moves.
      bool again = true;
      // Capping passes at 64 bounds one round, so new submissions and Close are noticed even while
      // channels keep making progress.
      for (int pass = 0; again && pass < 64; ++pass) {
        dirty_ = false;
        again = false;
        for (size_t i = 0; i < active_.size(); ++i) again = Step(*active_[i]) || again;
        active_.erase(std::remove_if(active_.begin(), active_.end(),
                                     [](const std::shared_ptr<CommandState>& st) { return Finished(*st); }),
                      active_.end());
        again = again || dirty_;
        if (!Alive()) break;
      }
      if (!Alive()) {
        lost = base::Errorf("ssh connection to %s lost: %s", address_, SessionError());
        break;
      }
      // A request's reply may have been handled inside another channel's call: look again soon.
      bool requesting = std::any_of(active_.begin(), active_.end(), [](const std::shared_ptr<CommandState>& st) {
        return st->phase != CommandState::Phase::kRunning;
      });
      // Polls without waiting while work remains, and every 1 ms while a command waits for a
      // request reply. Otherwise it blocks until the socket or the eventfd wakes it.
      int timeout = again ? 0 : (requesting ? 1 : -1);
      // A poll error ends the loop only when the connection is actually down.
      if (ssh_event_dopoll(event_, timeout) == SSH_ERROR && !Alive()) {
        lost = base::Errorf("ssh connection to %s lost: %s", address_, SessionError());
        break;
      }
    }
    Teardown(lost);
  }

  static bool Finished(CommandState& st) {
    std::lock_guard lock(st.mu);
    return st.finished;
  }

  // Sets down_ first so any later Submit fails at once. Channels are freed with their callbacks
  // detached, and each active and queued command is completed with the reason. Only then are the
  // event and session freed, and session_ is cleared.
  void Teardown(const std::optional<base::Error>& lost) {
    base::Error reason = lost ? *lost : base::Error("ssh connection closed");
    std::vector<std::shared_ptr<CommandState>> pending;
    {
      std::lock_guard lock(mu_);
      down_ = reason;
      pending.swap(incoming_);
    }
    for (auto& st : active_) {
      if (st->ch) {
        ssh_remove_channel_callbacks(st->ch, &st->cb);
        ssh_channel_free(st->ch);
        st->ch = nullptr;
      }
      Complete(*st, {WaitResult::Kind::kError, 0, reason}, Command::kRunning);
    }
    active_.clear();
    for (auto& st : pending) {
      // Queued commands never got a channel, so they get the same wording as a refused submit.
      Complete(*st, {WaitResult::Kind::kError, 0, base::Errorf("couldn't connect a remote session with error: %v\n", reason)},
               Command::kRunning);
    }
    ssh_event_remove_fd(event_, wakeFd_);
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }

  ssh_session session_;
  const std::string address_;
  ssh_event event_ = nullptr;
  int wakeFd_ = -1;
  bool started_ = false;
  std::thread io_;

  // Guards incoming_, closing_ and down_, which other threads touch through Submit and Close.
  std::mutex mu_;
  std::vector<std::shared_ptr<CommandState>> incoming_;
  bool closing_ = false;
  std::optional<base::Error> down_;

  std::vector<std::shared_ptr<CommandState>> active_;  // I/O thread only
  bool dirty_ = false;                                  // set by callbacks on the I/O thread
};

// Keeps the client alive, so the I/O thread and session outlive any command handle still in use.
class commandImpl : public Command {
 public:
  commandImpl(std::shared_ptr<CommandState> st, std::shared_ptr<clientImpl> client)
      : st_(std::move(st)), client_(std::move(client)) {}

  WaitResult Wait() override {
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->finished; });
    return Outcome(std::chrono::nanoseconds(0));
  }

  // A timeout of zero or less means no limit. When the time runs out, Kill requests the end and
  // blocks until the I/O thread finishes the command. If the command had already ended naturally,
  // Outcome returns its real result, because killed stays false.
  WaitResult WaitWithTimeout(std::chrono::nanoseconds timeout) override {
    if (timeout <= std::chrono::nanoseconds(0)) return Wait();
    {
      std::unique_lock lock(st_->mu);
      if (st_->cv.wait_for(lock, timeout, [&] { return st_->finished; })) return Outcome(timeout);
    }
    (void)Kill();
    // Outcome must be called with the state's mutex held, so it is taken again after Kill.
    std::unique_lock lock(st_->mu);
    return Outcome(timeout);
  }

  // Blocks until the command is finished, also when it had already finished before the request;
  // then killError stays empty and Ok is returned.
  base::Status Kill() override {
    st_->killRequested.store(true);
    client_->Wake();
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->finished; });
    if (st_->killError) return std::unexpected(*st_->killError);
    return base::Ok();
  }

  int Status() const override {
    std::lock_guard lock(st_->mu);
    return st_->status;
  }
  // out and err are written by the I/O thread without mu, so they're only handed out once finished
  // is set under it.
  std::string Stdout() const override {
    std::lock_guard lock(st_->mu);
    return st_->finished ? st_->out : std::string();
  }
  std::string Stderr() const override {
    std::lock_guard lock(st_->mu);
    return st_->finished ? st_->err : std::string();
  }

 private:
  // With st_->mu held and the command finished.
  WaitResult Outcome(std::chrono::nanoseconds limit) {
    // A failed kill signal is reported ahead of the timeout.
    if (st_->killError) return {WaitResult::Kind::kError, 0, *st_->killError};
    if (st_->killed) return {WaitResult::Kind::kTimeout, 0, TimeoutError(limit)};
    return st_->result;
  }

  std::shared_ptr<CommandState> st_;
  std::shared_ptr<clientImpl> client_;
};

// The handle is made before Submit, so a refused command still returns a handle whose Wait returns
// at once with the error.
std::shared_ptr<Command> clientImpl::Start(CommandSpec cmdSpec) {
  auto st = std::make_shared<CommandState>();
  st->cmdSpec = std::move(cmdSpec);
  auto cmd = std::make_shared<commandImpl>(st, shared_from_this());
  Submit(st);
  return cmd;
}

// Frees the imported private key on every return path of Dial.
struct KeyGuard {
  ssh_key key = nullptr;
  ~KeyGuard() {
    if (key) ssh_key_free(key);
  }
};

// Accepts a key met for the first time (and records it), or the recorded one.
base::Status CheckHostKey(ssh_session s, const SshInfo& info, const std::string& knownHosts) {
  // Held across both the check and the update, so two concurrent dials can't both append the same
  // host.
  std::lock_guard lock(KnownHostsMutex());
  const std::string where = base::Sprintf("[%s]:%d", info.Address, info.Port);
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return base::Ok();
    // A key that differs from the recorded one, or a recorded key of another type, is refused.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return base::Err(base::Sprintf(
          "host key mismatch for %s: the device's key differs from the one recorded in %s (if the device was "
          "reinstalled, remove its line from that file)",
          where, knownHosts));
    // A host met for the first time, or a known-hosts file that doesn't exist yet, is accepted and
    // its key is written to the file.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      if (ssh_session_update_known_hosts(s) != SSH_OK) {
        return base::Err(base::Sprintf("failed to record the host key of %s in %s: %s", where, knownHosts,
                                       ssh_get_error(s)));
      }
      return base::Ok();
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return base::Err(base::Sprintf("failed to check the host key of %s: %s", where, ssh_get_error(s)));
  }
}

}  // namespace

base::Error ExitStatusError(int code) { return base::Errorf("Process exited with status %d", code); }

base::Error TimeoutError(std::chrono::nanoseconds limit) {
  return base::Errorf("command timed out: exceeded duration of %v", base::DurationString(limit));
}

// A private key takes priority over a password. The TCP connect uses settings.connectTimeout, and
// the handshake and authentication have a separate 30-second limit.
base::Result<std::shared_ptr<Client>> Dial(const SshInfo& info, const ClientSettings& settings) {
  KeyGuard key;
  if (!info.KeyPem.empty()) {
    // The key is imported without a passphrase, so an encrypted key fails here.
    if (ssh_pki_import_privkey_base64(info.KeyPem.c_str(), nullptr, nullptr, nullptr, &key.key) != SSH_OK) {
      return base::Err(base::Sprintf("fail to parse private key for the target host with error %v",
                                     "the key is not an unencrypted private key in a supported format"));
    }
  } else if (info.Password.empty()) {
    return base::Err("either password or private key is required for target");
  }
  auto connectFailed = [&](const std::string& why) {
    return base::Err(base::Sprintf("failed to connect to target host <%s> with error %v", info.Address, why));
  };
  if (settings.knownHostsPath.empty()) return connectFailed("no known-hosts file is configured");
  // The known-hosts directory is created with mode 0700 before any network traffic.
  if (auto s = base::file::MkdirAll(base::path::Dir(settings.knownHostsPath), 0700); !s) {
    return connectFailed(s.error().message());
  }

  auto fd = platform::DialTcp(info.Address, info.Port, settings.connectTimeout);
  if (!fd) return connectFailed(fd.error().message());

  ssh_session s = ssh_new();
  if (!s) {
    // The socket is closed here by hand, because no session exists yet to take ownership of it.
    platform::CloseSocket(*fd);
    return connectFailed("cannot allocate an ssh session");
  }
  // The session owns the socket from here on; the client owns the session once made.
  auto fail = [&](const std::string& why) {
    ssh_disconnect(s);
    ssh_free(s);
    return connectFailed(why);
  };
  int verbosity = SSH_LOG_NOLOG;
  int port = static_cast<int>(info.Port);
  long timeout = kHandshakeTimeoutSeconds;
  int off = 0, on = 1;
  socket_t sock = *fd;
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // The runner's own files only: no ~/.ssh/config, no user or system known hosts.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  if (ssh_options_set(s, SSH_OPTIONS_HOST, info.Address.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, info.User.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, settings.knownHostsPath.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, settings.knownHostsPath.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_NODELAY, &on) != SSH_OK) {
    return fail(ssh_get_error(s));
  }
  if (ssh_connect(s) != SSH_OK) return fail(ssh_get_error(s));
  if (auto hk = CheckHostKey(s, info, settings.knownHostsPath); !hk) return fail(hk.error().message());
  int rc = key.key ? ssh_userauth_publickey(s, nullptr, key.key) : ssh_userauth_password(s, nullptr, info.Password.c_str());
  if (rc != SSH_AUTH_SUCCESS) {
    return fail(base::Sprintf("ssh: unable to authenticate with %s: %s", key.key ? "public key" : "password",
                              rc == SSH_AUTH_DENIED ? "access denied" : ssh_get_error(s)));
  }
  auto client = std::make_shared<clientImpl>(s, info.Address);
  // A failed Init leaves started_ false, and the client's destructor then frees the session. That
  // is why this path uses connectFailed instead of fail.
  if (auto init = client->Init(); !init) return connectFailed(init.error().message());
  return std::shared_ptr<Client>(client);
}

}  // namespace connectable::ssh
