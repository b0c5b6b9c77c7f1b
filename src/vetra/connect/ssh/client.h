// One SSH client connection on libssh: a single attempt to connect and authenticate with
// host-key checking against the runner's own known-hosts file, then one I/O thread that owns
// the session and runs any number of commands at once, one channel each.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "platform/stream.h"
#include "vetra/connect/ssh/ssh_info.h"

namespace connectable::ssh {

struct ClientSettings {
  // Host keys are recorded here on first use; a different key later fails the connection.
  std::string knownHostsPath;
  // TCP set-up and handshake of one attempt.
  std::chrono::nanoseconds connectTimeout = std::chrono::seconds(2);
};

// How a command ended.
struct WaitResult {
  enum class Kind { kOk, kExit, kTimeout, kError };
  Kind kind = Kind::kOk;
  int exitCode = 0;   // kExit: the remote exit code (non-zero)
  base::Error error;  // its text for every kind but kOk
};

struct CommandSpec {
  std::string commandLine;
  std::vector<std::pair<std::string, std::string>> env;
  std::unique_ptr<platform::Reader> stdin;  // null: empty input
  base::log::Logger* logger = nullptr;  // for warnings about the session; may be null
};

class Command;

class Client {
 public:
  virtual ~Client() = default;
  // Opens a session channel and starts the command in it; failures to open the channel,
  // set a variable or start the command come back from Wait.
  virtual std::shared_ptr<Command> Start(CommandSpec cmdSpec) = 0;
  // Ends every running command and closes the connection. Later commands fail.
  virtual base::Status Close() = 0;
};

// A running command (one SSH session).
class Command {
 public:
  enum Status { kRunning = 0, kExited = 1, kExitedNonZero = 2, kKilled = 3 };
  virtual ~Command() = default;
  virtual WaitResult Wait() = 0;
  // After `timeout` the command gets the "KILL" signal and its session is closed.
  virtual WaitResult WaitWithTimeout(std::chrono::nanoseconds timeout) = 0;
  virtual base::Status Kill() = 0;
  virtual int Status() const = 0;
  // Everything the command wrote; complete once Wait has returned.
  virtual std::string Stdout() const = 0;
  virtual std::string Stderr() const = 0;
};

// One attempt: connect to info.Address:info.Port, check the host key, authenticate with the
// key when there is one, else the password.
base::Result<std::shared_ptr<Client>> Dial(const SshInfo& info, const ClientSettings& settings);

// "Process exited with status %d".
base::Error ExitStatusError(int code);
// "command timed out: exceeded duration of %v".
base::Error TimeoutError(std::chrono::nanoseconds limit);

}  // namespace connectable::ssh
