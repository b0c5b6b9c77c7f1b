/*
 * Runs device commands in a docker container through the docker client program. The creator makes
 * a connection per container id and user, and the connection hands itself out as a shell runner.
 * Each command or copy starts a separate client process through Run and waits for it. A command
 * with a time limit carries a random marker in its environment. When the limit passes, a second
 * exec kills every process in the container holding that marker, then the client itself is killed.
 */
#include "vetra/connect/docker/docker.h"

#include <thread>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace connectable::docker {

namespace {

// Name of the environment variable that carries a timed command's marker.
constexpr const char* kMarkerName = "VETRA_EXEC_ID";

// Appends everything up to end of file in reads of at most 64 KiB; a read error stops it and is
// returned, with the text read so far kept in out.
base::Status ReadAll(platform::Reader* r, std::string* out) {
  char buf[65536];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return base::Ok();
    out->append(buf, *n);
  }
}

struct Captured {
  std::string out, err;
  bool timedOut = false;
  platform::ExitStatus status;
};

// Runs `program args` with `input` on standard input and both outputs captured. With a
// time limit, `onTimeout` runs once it has passed, then the process group is killed.
base::Result<Captured> Run(const std::string& program, std::vector<std::string> args, const std::string& input,
                           std::chrono::nanoseconds timeout, const std::function<void()>& onTimeout) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = std::move(args);
  o.stdin_mode = platform::Stdio::kPipe;
  auto p = platform::StartProcess(o);
  if (!p) return std::unexpected(p.error());
  auto& proc = **p;
  Captured c;
  // Input is written and both outputs drained on their own threads, so a full pipe on one side
  // cannot stall the process while this thread waits.
  auto writer = platform::StartThread("docker-stdin", [&] {
    // A command that never reads its input makes this fail; that is no error of the run.
    if (!input.empty()) (void)proc.Stdin()->Write(input);
    (void)proc.Stdin()->Close();
  });
  std::thread errReader = platform::StartThread("docker-stderr", [&] { (void)ReadAll(proc.Stderr(), &c.err); });
  std::thread outReader = platform::StartThread("docker-stdout", [&] { (void)ReadAll(proc.Stdout(), &c.out); });
  // A zero or negative timeout means waiting with no limit.
  if (timeout > std::chrono::nanoseconds(0) && !proc.WaitFor(timeout)) {
    c.timedOut = true;
    if (onTimeout) onTimeout();
    (void)proc.Kill();
  }
  // The wait comes before the joins because the readers only reach end of file once the process
  // has closed its outputs.
  auto st = proc.Wait();
  outReader.join();
  errReader.join();
  // The pipe is gone with the process, so a blocked write has returned by now.
  writer.join();
  // A failed wait discards the captured output and returns the error.
  if (!st) return std::unexpected(st.error());
  c.status = *st;
  return c;
}

class commandWrapper : public DockerCommandWrapper {
 public:
  commandWrapper(DockerOptions options, std::string containerId, std::string containerUser)
      : options_(std::move(options)), containerId_(std::move(containerId)), containerUser_(std::move(containerUser)) {}

  base::Result<ExecOutput> Execute(base::log::Logger& logger, const std::string& commandLine, const std::string& stdin,
                                   const std::map<std::string, std::string>& envVars,
                                   std::chrono::nanoseconds timeout) override {
    const bool limited = timeout > std::chrono::nanoseconds(0);
    // Without a limit there is nothing to stop later, so no marker is added.
    const std::string marker = limited ? base::NewUuidV4() : "";
    auto c = Run(options_.program, ExecArgs(containerId_, containerUser_, envVars, commandLine, marker), stdin, timeout,
                 [&] { StopInContainer(marker, logger); });
    if (!c) return std::unexpected(c.error());
    ExecOutput out;
    out.StdOut = std::move(c->out);
    out.StdErr = std::move(c->err);
    out.TimedOut = c->timedOut;
    // ExitCode keeps its default after a timeout, because the killed client's status is not used.
    if (!out.TimedOut) out.ExitCode = c->status.exit_code;
    return out;
  }

  base::Status CopyToContainer(const std::string& sourcePath, const std::string& destPath) override {
    // docker cp takes the destination as id:path; container c1 and /tmp/x give c1:/tmp/x. The copy
    // has no time limit.
    auto c = Run(options_.program, {"cp", sourcePath, base::Sprintf("%s%s%s", containerId_, ":", destPath)}, "",
                 std::chrono::nanoseconds(0), nullptr);
    if (!c) return std::unexpected(c.error());
    if (!c->status.Success()) {
      std::string detail = base::TrimSpace(c->err);
      // The error is the exit status text, followed by the trimmed standard error when there is
      // any.
      return base::Err(detail.empty() ? c->status.String() : c->status.String() + ": " + detail);
    }
    return base::Ok();
  }

 private:
  // Killing the host's docker client leaves the command running in the container, so every
  // process there that carries this command's marker is killed too.
  void StopInContainer(const std::string& marker, base::log::Logger& logger) {
    // Each process folder's environ has its NUL-separated variables turned into lines, matched
    // whole against NAME=marker. The scan runs three times to catch processes started during an
    // earlier pass, and the final true makes the script succeed whatever the last test returned.
    const std::string script = base::Sprintf(
        "t='%s=%s'; for i in 1 2 3; do for d in /proc/[0-9]*; do "
        "if tr '\\000' '\\n' < \"$d/environ\" 2>/dev/null | grep -qxF \"$t\"; then kill -9 \"${d#/proc/}\" 2>/dev/null; "
        "fi; done; done; true",
        kMarkerName, marker);
    std::vector<std::string> args = {"exec"};
    if (!containerUser_.empty()) args.insert(args.end(), {"--user", containerUser_});
    args.insert(args.end(), {containerId_, "sh", "-c", script});
    // The stop exec has its own limit from stopTimeout, so a hung container cannot hold up the
    // timed-out command for ever; any failure is only logged.
    auto c = Run(options_.program, std::move(args), "", options_.stopTimeout, nullptr);
    std::string problem;
    if (!c) {
      problem = c.error().message();
    } else if (c->timedOut) {
      problem = "timed out";
    } else if (!c->status.Success()) {
      problem = c->status.String() + ": " + base::TrimSpace(c->err);
    }
    if (!problem.empty()) {
      logger.Warn(base::Sprintf("failed to stop timed-out command in container %s: %s", containerId_, problem));
    }
  }

  const DockerOptions options_;
  const std::string containerId_, containerUser_;
};

class dockerUtils : public DockerUtils {
 public:
  explicit dockerUtils(DockerOptions o) : options_(std::move(o)) {}
  std::shared_ptr<DockerCommandWrapper> NewDockerCommandWrapper(const std::string& containerId,
                                                                const std::string& containerUser) override {
    return std::make_shared<commandWrapper>(options_, containerId, containerUser);
  }

 private:
  DockerOptions options_;
};

class connection : public Connection, public ShellRunner, public std::enable_shared_from_this<connection> {
 public:
  explicit connection(std::shared_ptr<DockerCommandWrapper> w) : wrapper_(std::move(w)) {}

  std::shared_ptr<SerialRunner> AsSerialRunner() override { return nullptr; }
  // shared_from_this needs the object to be owned by a shared pointer, which Connect provides
  // through make_shared.
  std::shared_ptr<ShellRunner> AsShellRunner() override { return shared_from_this(); }
  base::Status Disconnect() override { return base::Ok(); }

  base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                        base::log::Logger& logger) override {
    const auto& cmd = request.Command;
    auto out = wrapper_->Execute(logger, cmd.CommandLine, request.StdIn.value_or(""), cmd.EnvVars, cmd.Timeout);
    if (!out) return base::Err(base::Sprintf("failed to execute command in docker container: %v", out.error()));
    ExecuteOnDeviceResponse r;
    r.StdOut = std::move(out->StdOut);
    r.StdErr = std::move(out->StdErr);
    r.TimedOut = out->TimedOut;
    // A timed-out command reports exit code 0; callers tell the two cases apart by TimedOut.
    r.ExitCode = out->TimedOut ? 0 : out->ExitCode;
    return r;
  }

  base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger&) override {
    if (auto s = wrapper_->CopyToContainer(request.SourcePath, request.TargetPath); !s) {
      return base::Err(base::Sprintf("failed to copy to docker container: %v", s.error()));
    }
    return base::Ok();
  }

 private:
  std::shared_ptr<DockerCommandWrapper> wrapper_;
};

class creator : public ConnectionCreator {
 public:
  explicit creator(std::shared_ptr<DockerUtils> u) : utils_(std::move(u)) {}

  base::Status Validate(const device::Connectivity& c) override {
    // Only the container id is checked. Connect starts no process, so a missing container shows up
    // at the first command.
    if (c.ContainerId.empty()) return base::Err("container id cannot be an empty string");
    return base::Ok();
  }
  base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity& c) override {
    return std::shared_ptr<Connection>(
        std::make_shared<connection>(utils_->NewDockerCommandWrapper(c.ContainerId, c.ContainerUser)));
  }

 private:
  std::shared_ptr<DockerUtils> utils_;
};

}  // namespace

// Builds the docker exec arguments: the user, then each variable in map order (sorted by name),
// then the marker, then --interactive so standard input reaches the command. For example, id c1,
// no user, {A: 1}, "ls" and marker m give exec --env A=1 --env VETRA_EXEC_ID=m --interactive c1 sh
// -c ls.
std::vector<std::string> ExecArgs(const std::string& containerId, const std::string& containerUser,
                                  const std::map<std::string, std::string>& envVars, const std::string& commandLine,
                                  const std::string& marker) {
  std::vector<std::string> args = {"exec"};
  if (!containerUser.empty()) args.insert(args.end(), {"--user", containerUser});
  for (const auto& [name, value] : envVars) args.insert(args.end(), {"--env", base::Sprintf("%s=%s", name, value)});
  if (!marker.empty()) args.insert(args.end(), {"--env", base::Sprintf("%s=%s", kMarkerName, marker)});
  args.insert(args.end(), {"--interactive", containerId, "sh", "-c", commandLine});
  return args;
}

std::shared_ptr<DockerUtils> NewDockerUtils(DockerOptions options) {
  return std::make_shared<dockerUtils>(std::move(options));
}

std::shared_ptr<ConnectionCreator> NewConnectionCreator(std::shared_ptr<DockerUtils> utils) {
  return std::make_shared<creator>(std::move(utils));
}

}  // namespace connectable::docker
