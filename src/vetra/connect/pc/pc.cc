/*
 * Implements the "pc" transport: each Connect returns a new connection that offers a serial runner
 * but no shell runner. That runner's open and close always succeed, and each read returns a
 * default response. Validate accepts any connectivity.
 */
#include "vetra/connect/pc/pc.h"

namespace connectable::pc {

namespace {

class serialRunner : public SerialRunner {
 public:
  base::Status Close(base::log::Logger&) override { return base::Ok(); }
  base::Status Open(base::log::Logger&) override { return base::Ok(); }
  base::Result<ReadFromDeviceResponse> Read(base::log::Logger&) override { return ReadFromDeviceResponse{}; }
};

class connection : public Connection {
 public:
  std::shared_ptr<SerialRunner> AsSerialRunner() override { return runner_; }
  std::shared_ptr<ShellRunner> AsShellRunner() override { return nullptr; }
  base::Status Disconnect() override { return base::Ok(); }

 private:
  // One runner per connection; AsSerialRunner returns this same pointer on every call.
  std::shared_ptr<SerialRunner> runner_ = std::make_shared<serialRunner>();
};

class creator : public ConnectionCreator {
 public:
  base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity&) override {
    return std::shared_ptr<Connection>(std::make_shared<connection>());
  }
  base::Status Validate(const device::Connectivity&) override { return base::Ok(); }
};

}  // namespace

std::shared_ptr<ConnectionCreator> NewConnectionCreator() { return std::make_shared<creator>(); }

}  // namespace connectable::pc
