// The "docker" transport: the device is a container on the host, reached by running the
// docker command-line program; each command is one `docker exec`, copies use `docker cp`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/connect/connection.h"

namespace connectable::docker {

struct ExecOutput {
  std::string StdOut, StdErr;
  bool TimedOut = false;
  int ExitCode = 0;  // -1 when the program ended without an exit status
};

class DockerCommandWrapper {
 public:
  virtual ~DockerCommandWrapper() = default;
  // A failure to run at all is an error; a non-zero exit or a time-out is in the output.
  virtual base::Result<ExecOutput> Execute(base::log::Logger& logger, const std::string& commandLine,
                                           const std::string& stdin, const std::map<std::string, std::string>& envVars,
                                           std::chrono::nanoseconds timeout) = 0;
  virtual base::Status CopyToContainer(const std::string& sourcePath, const std::string& destPath) = 0;
};

struct DockerOptions {
  std::string program = "docker";  // looked up on the host's search path
  // How long stopping a timed-out command inside the container may take.
  std::chrono::nanoseconds stopTimeout = std::chrono::seconds(10);
};

class DockerUtils {
 public:
  virtual ~DockerUtils() = default;
  virtual std::shared_ptr<DockerCommandWrapper> NewDockerCommandWrapper(const std::string& containerId,
                                                                        const std::string& containerUser) = 0;
};

std::shared_ptr<DockerUtils> NewDockerUtils(DockerOptions options = {});

// The argument list of `docker exec` for one command (without the program name). A command
// with a time limit also carries `marker` as an environment entry, by which it is found
// and stopped inside the container once the limit passes.
std::vector<std::string> ExecArgs(const std::string& containerId, const std::string& containerUser,
                                  const std::map<std::string, std::string>& envVars, const std::string& commandLine,
                                  const std::string& marker);

std::shared_ptr<ConnectionCreator> NewConnectionCreator(std::shared_ptr<DockerUtils> utils = NewDockerUtils());

}  // namespace connectable::docker
