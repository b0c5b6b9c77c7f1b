/*
 * Adapts an SSH Client to the runner's Connection and ShellRunner interfaces and builds such
 * connections from device entries. The creator parses the device entry and calls NewSshClient,
 * which retries Dial (or a replacement from the options) until the deadline passes. The resulting
 * connection hands every command and copy to Execute and CopyToDevice over its single shared
 * client. It turns the wait outcome into a response or an error, and Disconnect closes the client,
 * so any later call fails.
 */
#include "vetra/connect/ssh/ssh.h"

#include "base/format.h"

namespace connectable::ssh {

namespace {

// shared_from_this needs the object to be owned by a shared_ptr, which Connect ensures by building
// it with make_shared.
class connection : public Connection, public ShellRunner, public std::enable_shared_from_this<connection> {
 public:
  explicit connection(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  std::shared_ptr<SerialRunner> AsSerialRunner() override { return nullptr; }
  // The returned runner shares ownership of this connection, so it keeps working after the caller
  // drops the Connection pointer; after Disconnect its commands fail instead.
  std::shared_ptr<ShellRunner> AsShellRunner() override { return shared_from_this(); }

  base::Status Disconnect() override {
    // The two prefixes nest, giving "failed to close remote executor: failed to close SSH client
    // connection: <cause>".
    if (auto s = client_->Close(); !s) {
      return base::Err(base::Sprintf("failed to close remote executor: %s",
                                     base::Sprintf("failed to close SSH client connection: %s", s.error())));
    }
    return base::Ok();
  }

  base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                        base::log::Logger& logger) override {
    const auto& cmd = request.Command;
    // A missing StdIn passes null, which Execute replaces with empty input; Timeout of 0 or less
    // means no limit.
    auto r = Execute(*client_, cmd.CommandLine, cmd.EnvVars, request.StdIn ? StringReader(*request.StdIn) : nullptr,
                     cmd.Timeout, &logger);
    ExecuteOnDeviceResponse resp;
    resp.StdOut = std::move(r.StdOut);
    resp.StdErr = std::move(r.StdErr);
    // Only kError becomes an error result, and its output is dropped. For kExit the exit code is
    // kept, but the error text that Execute built is not. A timeout keeps whatever output arrived
    // before the kill, with ExitCode left at its default.
    switch (r.wait.kind) {
      case WaitResult::Kind::kOk:
        break;
      case WaitResult::Kind::kExit:
        resp.ExitCode = r.wait.exitCode;
        break;
      case WaitResult::Kind::kTimeout:
        resp.TimedOut = true;
        break;
      case WaitResult::Kind::kError:
        return base::Err(base::Sprintf("failed to execute on device: %v", r.wait.error));
    }
    return resp;
  }

  base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger& logger) override {
    return ssh::CopyToDevice(*client_, request, &logger);
  }

 private:
  std::shared_ptr<Client> client_;
};

class creator : public ConnectionCreator {
 public:
  explicit creator(SshOptions o) : options_(std::move(o)) {}

  // Parsing already reads the private key file, so an unreadable key fails here before any network
  // traffic.
  base::Status Validate(const device::Connectivity& c) override {
    if (auto info = ParseSshInfo(c); !info) return base::Err(base::Sprintf("failed to parse ssh info: %v", info.error()));
    return base::Ok();
  }

  base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity& c) override {
    auto info = ParseSshInfo(c);
    if (!info) {
      return base::Err(base::Sprintf("failed to setup ssh connection: %s",
                                     base::Sprintf("failed to parse ssh info: %v", info.error())));
    }
    // Retries until the options' deadline, so a device that is still booting can take the whole
    // deadline before this returns.
    auto client = NewSshClient(*info, options_);
    if (!client) return base::Err(base::Sprintf("failed to setup ssh connection: %s", client.error()));
    return std::shared_ptr<Connection>(std::make_shared<connection>(std::move(*client)));
  }

 private:
  SshOptions options_;
};

}  // namespace

base::Result<std::shared_ptr<Client>> NewSshClient(const SshInfo& info, const SshOptions& o) {
  // Tests replace dial to count attempts without a network.
  const auto dial = o.dial ? o.dial : Dial;
  const ClientSettings settings{o.knownHostsPath, o.attemptTimeout};
  const auto deadline = o.time.now() + o.connectDeadline;
  std::string last;
  // The deadline is checked before each attempt and the pause follows every failure. With a 60 s
  // deadline and 10 s pause, attempts run at 0, 10, … 60 s; after the seventh the clock reads 70 s
  // and the loop ends. A zero deadline still gets one attempt.
  while (!(o.time.now() > deadline)) {
    auto c = dial(info, settings);
    if (c) return c;
    // Only the last failure is kept for the final message.
    last = base::Sprintf("error creating ssh client with error %s", c.error());
    o.time.Sleep(o.attemptPause);
  }
  // The trailing space is part of the message; callers and tests compare against it.
  return base::Err(base::Sprintf("timed out initializing remote executor at %s@%s with error %s ", info.User,
                                 info.Address, last));
}

std::shared_ptr<ConnectionCreator> NewConnectionCreator(SshOptions options) {
  return std::make_shared<creator>(std::move(options));
}

}  // namespace connectable::ssh
