// A scripted transport for tests of the store and the manager: each connectivity's "ip"
// picks a behaviour (delay, failures, which runners it offers).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vetra/connect/connection.h"

namespace connectable::testing {

// The defaults connect at once, connect and disconnect both succeed, and only a shell runner is
// offered.
struct Behavior {
  std::chrono::milliseconds delay{0};
  std::string connectError;
  std::string disconnectError;
  bool shell = true;
  bool serial = false;
};

inline Behavior Slow(std::chrono::milliseconds delay) {
  Behavior b;
  b.delay = delay;
  return b;
}
// The delay comes before the failure, so a test can make a connect that is both slow and failing.
inline Behavior ConnectFails(std::string error, std::chrono::milliseconds delay = {}) {
  Behavior b;
  b.connectError = std::move(error);
  b.delay = delay;
  return b;
}
inline Behavior DisconnectFails(std::string error) {
  Behavior b;
  b.disconnectError = std::move(error);
  return b;
}

// One object serves as the connection and as both runners. The As* methods hand out shared
// pointers to itself, so the object must already be owned by a shared_ptr for shared_from_this to
// work; FakeCreator creates it with make_shared.
class FakeConnection : public Connection,
                       public ShellRunner,
                       public SerialRunner,
                       public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(std::string ip, Behavior b, std::atomic<int>* disconnects)
      : ip(std::move(ip)), behavior_(std::move(b)), disconnects_(disconnects) {}
  std::shared_ptr<SerialRunner> AsSerialRunner() override {
    return behavior_.serial ? std::shared_ptr<SerialRunner>(shared_from_this()) : nullptr;
  }
  std::shared_ptr<ShellRunner> AsShellRunner() override {
    return behavior_.shell ? std::shared_ptr<ShellRunner>(shared_from_this()) : nullptr;
  }
  base::Status Disconnect() override {
    // Counted before the error check, so failed disconnects are counted too.
    ++*disconnects_;
    if (!behavior_.disconnectError.empty()) return base::Err(behavior_.disconnectError);
    return base::Ok();
  }
  base::Status CopyToDevice(const CopyToDeviceRequest&, base::log::Logger&) override { return base::Ok(); }
  base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest&, base::log::Logger&) override {
    ExecuteOnDeviceResponse r;
    r.StdOut = ip;  // tells the test which device answered
    return r;
  }
  base::Status Close(base::log::Logger&) override { return base::Ok(); }
  base::Status Open(base::log::Logger&) override { return base::Ok(); }
  // Answers with the ip, as ExecuteOnDevice does.
  base::Result<ReadFromDeviceResponse> Read(base::log::Logger&) override { return ReadFromDeviceResponse{ip, false}; }

  const std::string ip;

 private:
  Behavior behavior_;
  std::atomic<int>* disconnects_;
};

class FakeCreator : public ConnectionCreator {
 public:
  // Looks up the behaviour by ip under the lock; an unknown ip gets the defaults. It sleeps
  // outside the lock so concurrent connects overlap, and it counts every attempt, failures
  // included.
  base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity& c) override {
    Behavior b;
    {
      std::lock_guard lock(mu_);
      if (behaviors.count(c.Ip)) b = behaviors[c.Ip];
    }
    std::this_thread::sleep_for(b.delay);
    ++connects;
    if (!b.connectError.empty()) return base::Err(b.connectError);
    // Each connection points at the creator's disconnects counter, so the creator must outlive its
    // connections.
    return std::shared_ptr<Connection>(std::make_shared<FakeConnection>(c.Ip, b, &disconnects));
  }
  base::Status Validate(const device::Connectivity& c) override {
    if (c.Ip == "invalid") return base::Err("address is invalid");
    return base::Ok();
  }

  // Connect reads this under mu_, but writes take no lock, so the map must be filled before any
  // Connect runs.
  std::map<std::string, Behavior> behaviors;  // set before use
  std::atomic<int> connects{0}, disconnects{0};

 private:
  std::mutex mu_;
};

}  // namespace connectable::testing
