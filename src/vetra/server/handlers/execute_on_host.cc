// executeOnHost: runs a program on the host for a test case, appends its standard output
// and standard error to files, and reports its exit code; a time-out kills its process group.
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/queue.h"
#include "base/time.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "vetra/context/context.h"
#include "vetra/server/codec.h"
#include "vetra/server/handlers/handlers.h"
#include "vetra/server/server_config.h"
#include "vetra/testrun/tracker.h"

namespace server {

namespace {

// A Timeout of zero or less means no timer is started for the process.
struct ExecuteOnHostCommand {
  std::chrono::nanoseconds Timeout{0};
  std::string Cmd;
  std::vector<std::string> Args;
  std::map<std::string, std::string> EnvVars;
};

// "cmd", "args" and "envVars" are decoded first. "timeout" is decoded only if those succeed, so
// their errors are reported before any timeout error.
base::Status DecodeJson(const Json& j, ExecuteOnHostCommand& c) {
  base::json::ObjectDecoder d(j);
  d.Field("cmd", c.Cmd).Field("args", c.Args).Field("envVars", c.EnvVars);
  if (!d.status()) return d.status();
  return DecodeMember(j, "timeout", [&](const Json& m) { return DecodeDuration(m, c.Timeout, "timeout"); });
}

struct ExecuteOnHostRequest : RequestBase {
  ExecuteOnHostCommand Command;
  std::string StdOutFile, StdErrFile;
  base::Status DecodeFrom(const Json& j) override {
    if (auto s = RequestBase::DecodeFrom(j); !s) return s;
    return base::json::ObjectDecoder(j)
        .Field("command", Command)
        .Field("stdOutFile", StdOutFile)
        .Field("stdErrFile", StdErrFile)
        .status();
  }
};

// -1 is also the exit code reported whenever the end of the process was not observed, for example
// when starting or collecting failed.
struct ExecuteOnHostResponse {
  int ExitCode = -1;
  bool TimedOut = false;
  std::string StdOutFile, StdErrFile;
};

void EncodeJson(OrderedJson& j, const ExecuteOnHostResponse& r) {
  j["exitCode"] = r.ExitCode;
  j["timedOut"] = r.TimedOut;
  j["stdOutFile"] = r.StdOutFile;
  j["stdErrFile"] = r.StdErrFile;
}

// After the program has ended, output that a leftover grandchild keeps writing is read
// only this long, so the reply is never held up by it.
constexpr std::chrono::milliseconds kDrainGrace{500};

// One channel per output pipe. Index 0 is stdout and 1 is stderr, which matches the order of the
// pipes in Collect and of the file fields in the request and response. Only the channel's copier
// thread writes to file.
struct OutputChannel {
  std::string name;  // "stdout", "stderr"
  std::string path;  // absolute, cleaned
  std::ofstream file;
  std::thread copier;
};

struct ExecuteOnHostSession : HttpSessionBase {
  // The timer is stopped before the copiers are joined, so no thread started for this session
  // still refers to it after it is destroyed.
  ~ExecuteOnHostSession() override {
    StopTimer();
    JoinCopiers();
  }

  // The flag is set under timerMu before notifying. A timer that has not yet started waiting then
  // sees it in its predicate and returns at once. The join also waits out a timer that has already
  // passed its wait and is killing the process.
  void StopTimer() {
    {
      base::MutexLock l(timerMu);
      timerStopped = true;
    }
    timerCv.NotifyAll();
    if (timer.joinable()) timer.join();
  }

  // Joins only threads that are still joinable, so Run and the destructor can both call it.
  void JoinCopiers() {
    for (auto& c : channels)
      if (c.copier.joinable()) c.copier.join();
  }

  base::Mutex mu;  // orders the timer's kill against the finishing step
  std::string testDir;
  std::string testArtifactsDir;
  OutputChannel channels[2] = {{"stdout", "", {}, {}}, {"stderr", "", {}, {}}};
  std::string executableAbsFilePath;
  base::Mutex timerMu;
  base::CondVar timerCv;
  bool timerStopped GUARDED_BY(timerMu) = false;
  std::thread timer;
  // Set by the timer thread and read by ProcessRequest after StopTimer has joined that thread.
  std::atomic<bool> timedOut{false};
  std::unique_ptr<platform::Process> process GUARDED_BY(mu);  // cleared when finishing
  std::optional<int> exitCode GUARDED_BY(mu);                 // set once the end was observed
};

class executeOnHostHandler : public Endpoint<ExecuteOnHostSession, ExecuteOnHostRequest> {
 public:
  explicit executeOnHostHandler(std::shared_ptr<ServerConfig> config)
      : Endpoint(config), config_(std::move(config)) {}

 protected:
  // In debug mode the artifacts directory comes from the debug context and testDir stays empty.
  // Otherwise both come from the test run, and testDir is empty when the run has no test case.
  base::Status ValidateRequest(ExecuteOnHostSession& s, ExecuteOnHostRequest& r) override {
    s.timedOut = false;
    bool debug = config_->IsDebugMode();
    if (debug) {
      auto dir = DebugArtifactsDir();
      if (!dir) return std::unexpected(dir.error());
      s.testArtifactsDir = *dir;
    } else {
      auto run = config_->TestRunTracker()->GetTestRun(r.UniqueId);
      if (!run) return base::Err(base::Sprintf("the uniqueId %s is not valid", r.UniqueId));
      if ((*run)->TestCase) s.testDir = (*run)->TestCase->DirPath;
      s.testArtifactsDir = (*run)->TestArtifactsPath;
    }

    // Resolution order is: an absolute path as given, then LookPath, then (outside debug mode) a
    // path joined to the test directory. For example, cmd "run.sh" not found by LookPath, with
    // testDir "/t", becomes "/t/run.sh".
    std::string program;
    if (base::path::IsAbs(r.Command.Cmd)) {
      program = r.Command.Cmd;
    } else if (auto found = platform::LookPath(r.Command.Cmd)) {
      program = *found;
    } else if (debug) {
      return base::Err("relative paths are not supported in debug mode");
    } else {
      program = base::path::Join(s.testDir, r.Command.Cmd);
    }
    program = base::path::Clean(program);
    // Only a missing path or a directory is rejected here; execute permission is not checked.
    if (!base::file::Exists(program) || base::file::IsDir(program))
      return base::Err(base::Sprintf("failed to locate executable file %v", program));
    s.executableAbsFilePath = Absolute(program);

    // Files not named in the request share one timestamp with a ".stdout" or ".stderr" suffix.
    // Relative names, whether given or generated, are placed under the artifacts directory.
    std::string stamp = base::FormatLocal(base::Clock::now(), "%Y-%m-%d_%H.%M.%S.%L");
    const std::string* names[2] = {&r.StdOutFile, &r.StdErrFile};
    for (int i = 0; i < 2; ++i) {
      std::string name = *names[i];
      if (name.empty()) name = base::Sprintf("%v.%v", stamp, s.channels[i].name);
      if (!base::path::IsAbs(name)) name = base::path::Join(s.testArtifactsDir, name);
      s.channels[i].path = Absolute(base::path::Clean(name));
    }
    return base::Ok();
  }

  // Whatever Run returned, the process handle and any observed exit code are taken out under mu.
  // From then on the timer finds no process and cannot kill anything.
  ProcessResult ProcessRequest(ExecuteOnHostSession& s, ExecuteOnHostRequest& r) override {
    base::Status run = Run(s, r);

    std::unique_ptr<platform::Process> process;
    int exitCode;
    {
      base::MutexLock l(s.mu);
      exitCode = s.exitCode.value_or(-1);
      process = std::move(s.process);
    }
    s.StopTimer();
    // The handle is destroyed only after StopTimer has joined the timer, so the timer never works
    // on a released process.
    process.reset();

    auto reply = std::make_unique<ResponseWrapper<ExecuteOnHostResponse>>();
    ExecuteOnHostResponse data;
    data.ExitCode = exitCode;
    data.TimedOut = s.timedOut.load();
    data.StdOutFile = s.channels[0].path;
    data.StdErrFile = s.channels[1].path;
    // A timed-out run is reported as a time-out, whatever exit code it left.
    if (data.TimedOut) {
      reply->ErrorMessage = base::Sprintf("Command '%s' timed out.", r.Command.Cmd);
    } else if (exitCode != 0) {
      reply->ErrorMessage = base::Sprintf("Command '%s' exited with code %d.", r.Command.Cmd, exitCode);
    }
    reply->Data = std::move(data);
    if (!run) {
      // The reply carries only the exit-code note, so the cause goes to the log.
      GetLogger()->Error(base::Sprintf("failed to run command '%s' on the host: %v", r.Command.Cmd, run.error()));
      // The reply still goes out with the error, carrying the file paths and exit code -1, because
      // Run fails only before an exit code is recorded.
      return {std::move(reply), run.error()};
    }
    return {std::move(reply), std::nullopt};
  }

 private:
  // Reads the artifacts path from the debug context. A missing value or a non-string value is an
  // error.
  base::Result<std::string> DebugArtifactsDir() const {
    auto ctx = config_->DebugContext();
    if (!ctx) return base::Err("no debug context is available");
    vetracontext::GetValueResult found;
    if (auto st = ctx->GetValue("$.testData.testArtifactsPath", &found); !st) return std::unexpected(st.error());
    if (!found.Value || !found.Value->is_string())
      return base::Err("the test artifacts path of the debug context is not a text");
    return found.Value->get<std::string>();
  }

  // Falls back to the input when Abs fails, so the result can still be relative.
  static std::string Absolute(const std::string& p) {
    if (base::path::IsAbs(p)) return p;
    auto abs = base::path::Abs(p);
    return abs ? *abs : p;
  }

  base::Status Run(ExecuteOnHostSession& s, const ExecuteOnHostRequest& r) {
    platform::ProcessOptions opts;
    opts.program = s.executableAbsFilePath;
    opts.args = r.Command.Args;
    // The request's variables are appended as NAME=value after the inherited environment, so an
    // inherited entry with the same name is not removed.
    opts.env = platform::Environ();
    for (const auto& [name, value] : r.Command.EnvVars) opts.env->push_back(base::Sprintf("%v=%v", name, value));
    opts.dir = s.testDir;
    opts.stdin_mode = platform::Stdio::kNull;
    opts.drain_grace = kDrainGrace;
    opts.record_group = true;  // run for a test case: ended with it should the runner die
    auto started = platform::StartProcess(opts);
    if (!started) return std::unexpected(started.error());
    // This raw alias is used after ownership moves into the session. It stays valid because the
    // handle is released only in ProcessRequest, after Run has returned.
    platform::Process* proc = started->get();
    {
      base::MutexLock l(s.mu);
      s.process = std::move(*started);
    }
    // The timer starts only after the process is stored under mu, so a timer that fires always
    // finds it.
    if (r.Command.Timeout > std::chrono::nanoseconds(0)) StartTimer(s, r.Command.Timeout);

    // Collect can return while one copier is still reading. Killing the process lets that pipe
    // reach its end, so the join that follows can finish.
    if (auto collected = Collect(s, proc); !collected) {
      if (auto k = proc->Kill(); !k)
        GetLogger()->Warn(base::Sprintf("failed to kill child process post collection (%v)", k.error()));
      s.JoinCopiers();
      // Reaped here so that no zombie is left; the end counts as not observed.
      (void)proc->Wait();
      return collected;
    }
    s.JoinCopiers();
    // Waiting happens only after both copiers are joined, so both pipes have been read to their
    // end first.
    auto waited = proc->Wait();
    // A failed wait leaves exitCode unset, so the reply shows -1 while Run still reports success.
    if (!waited) {
      GetLogger()->Warn(base::Sprintf("failed to wait for child process termination (%v)", waited.error()));
      return base::Ok();
    }
    // A process that did not succeed still has its exit code recorded below; the log line is the
    // only other effect.
    if (!waited->Success())
      GetLogger()->Warn(base::Sprintf("failed to wait for child process termination (%v)", waited->String()));
    base::MutexLock l(s.mu);
    s.exitCode = waited->exit_code;
    return base::Ok();
  }

  void StartTimer(ExecuteOnHostSession& s, std::chrono::nanoseconds timeout) {
    auto logger = GetLogger();
    // The thread holds the session by reference, which is why the session stops and joins it
    // before it goes away. WaitFor returns true when StopTimer ran before the time-out, and then
    // nothing is killed. Otherwise timedOut is set under mu before the kill, and only if the
    // process is still in the session.
    s.timer = platform::StartThread("host-timer", [&s, timeout, logger] {
      {
        base::MutexLock l(s.timerMu);
        if (s.timerCv.WaitFor(s.timerMu, timeout, [&] {
              s.timerMu.AssertHeld();
              return s.timerStopped;
            }))
          return;
      }
      base::MutexLock l(s.mu);
      if (!s.process) return;
      s.timedOut = true;
      if (auto k = s.process->Kill(); !k)
        logger->Error(base::Sprintf("timeout handler failed to kill child process (%v)", k.error()));
    });
  }

  // Copies both output pipes into their files on two threads and waits until both are
  // done or one has failed.
  base::Status Collect(ExecuteOnHostSession& s, platform::Process* proc) {
    // A failure to create the directory or open a file returns before any copier starts, so
    // neither thread needs joining on this path.
    for (auto& c : s.channels) {
      if (auto st = base::file::MkdirAll(base::path::Dir(c.path), 0755); !st) return st;
      // Created with its mode here; the stream then only appends.
      if (auto st = base::file::AppendFile(c.path, "", 0644); !st) return st;
      c.file.open(c.path, std::ios::binary | std::ios::app);
      if (!c.file) return base::Err(base::Sprintf("open %s: cannot open for appending", c.path));
    }
    // Each copier puts exactly one status, and the queue is shared so it outlives Collect for a
    // thread still running.
    auto done = std::make_shared<base::BlockingQueue<base::Status>>();
    platform::Reader* pipes[2] = {proc->Stdout(), proc->Stderr()};
    for (int i = 0; i < 2; ++i) {
      OutputChannel* c = &s.channels[i];
      platform::Reader* pipe = pipes[i];
      c->copier = platform::StartThread("host-output", [c, pipe, done, logger = GetLogger()] {
        base::Status result = base::Ok();
        try {
          result = Copy(*pipe, c->file, c->path);
        } catch (const std::exception& e) {
          result = base::Err(e.what());
        }
        if (!result) logger->Error(base::Sprintf("copying %s of child process failed: %v", c->name, result.error()));
        done->Put(result);
      });
    }
    // Two statuses are expected, but the loop returns at the first failure while the other copier
    // may still be running.
    for (int i = 0; i < 2; ++i)
      if (!done->Take()) return base::Err("unexpected exception encountered while collecting output from child process");
    return base::Ok();
  }

  // Copy reads 4096-byte chunks until Read returns 0 or fails. It always flushes and closes the
  // file. A flush failure is reported only when no earlier error was recorded.
  static base::Status Copy(platform::Reader& pipe, std::ofstream& file, const std::string& path) {
    char buf[4096];
    base::Status status = base::Ok();
    for (;;) {
      auto n = pipe.Read(buf, sizeof buf);
      if (!n) {
        status = std::unexpected(n.error());
        break;
      }
      if (*n == 0) break;
      file.write(buf, static_cast<std::streamsize>(*n));
      if (!file) {
        status = base::Err(base::Sprintf("write %s: failed", path));
        break;
      }
    }
    file.flush();
    if (!file && status) status = base::Err(base::Sprintf("write %s: failed", path));
    file.close();
    return status;
  }

  std::shared_ptr<ServerConfig> config_;
};

}  // namespace

std::shared_ptr<HttpHandler> NewExecuteOnHostHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<executeOnHostHandler>(std::move(config));
}

}  // namespace server
