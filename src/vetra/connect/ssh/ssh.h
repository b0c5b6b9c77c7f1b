// The "ssh" transport: the creator that parses and validates a device's SSH entry and opens
// its connection with the retry deadline, and the connection's shell runner (commands and
// file or folder copies streamed through "cat").
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "platform/stream.h"
#include "vetra/connect/connection.h"
#include "vetra/connect/ssh/client.h"
#include "vetra/connect/ssh/ssh_info.h"

namespace connectable::ssh {

struct SshOptions {
  // The runner's own known-hosts file (<installation>/internal/known_hosts).
  std::string knownHostsPath;
  std::chrono::nanoseconds connectDeadline = std::chrono::seconds(60);
  std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(2);
  std::chrono::nanoseconds attemptPause = std::chrono::seconds(10);
  base::TimeSource time;
  // One connection attempt; Dial unless replaced.
  std::function<base::Result<std::shared_ptr<Client>>(const SshInfo&, const ClientSettings&)> dial;
};

// Attempts until one succeeds or the deadline has passed, pausing after each failure.
base::Result<std::shared_ptr<Client>> NewSshClient(const SshInfo& info, const SshOptions& options);

// What a command produced and how it ended. A non-zero exit is kExit with the text
// "<exit text>. Error output: <stderr>".
struct ExecResult {
  std::string StdOut, StdErr;
  WaitResult wait;
};

// Standard input made of `data`.
std::unique_ptr<platform::Reader> StringReader(std::string data);

// Runs one command on its own session; `timeout` of 0 or less waits without limit.
ExecResult Execute(Client& client, const std::string& commandLine, const std::map<std::string, std::string>& envVars,
                   std::unique_ptr<platform::Reader> stdin, std::chrono::nanoseconds timeout, base::log::Logger* logger);

// The shell runner's copy of a host file or folder to a device path.
base::Status CopyToDevice(Client& client, const CopyToDeviceRequest& request, base::log::Logger* logger);

std::shared_ptr<ConnectionCreator> NewConnectionCreator(SshOptions options);

}  // namespace connectable::ssh
