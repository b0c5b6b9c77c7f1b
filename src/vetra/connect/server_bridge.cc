/*
 * Adapts the connection Manager and its runners to the server's device interfaces. Each wrapper
 * holds the connectable object by shared pointer and forwards every call, copying request and
 * response fields between the two record types. Errors from the inner call are passed on
 * unchanged, without wrapping. NewDeviceConnections is the only way out of this file: the server
 * receives a deviceConnections, and each runner it asks for is wrapped freshly around what the
 * Manager returns.
 */
#include "vetra/connect/server_bridge.h"

namespace connectable {

namespace {

// Holds the inner runner by shared pointer, so the connection's runner stays alive as long as the
// server keeps this wrapper.
class shellRunner : public server::ShellRunner {
 public:
  explicit shellRunner(std::shared_ptr<connectable::ShellRunner> inner) : inner_(std::move(inner)) {}

  base::Status CopyToDevice(const server::CopyToDeviceRequest& r, base::log::Logger& logger) override {
    // The request is rebuilt field by field; the connectable request takes DeviceName, SourcePath,
    // TargetPath and UseSudo in that positional order.
    return inner_->CopyToDevice(connectable::CopyToDeviceRequest{r.DeviceName, r.SourcePath, r.TargetPath, r.UseSudo}, logger);
  }

  base::Result<server::ExecuteOnDeviceResponse> ExecuteOnDevice(const server::ExecuteOnDeviceRequest& r,
                                                                base::log::Logger& logger) override {
    connectable::ExecuteOnDeviceRequest req;
    req.DeviceName = r.DeviceName;
    // The command is copied as command line, environment variables and timeout, in the inner
    // command type's member order.
    req.Command = {r.Command.CommandLine, r.Command.EnvVars, r.Command.Timeout};
    req.StdIn = r.StdIn;
    auto out = inner_->ExecuteOnDevice(req, logger);
    // Inner errors are passed on as they are, so the server sees the connection layer's own
    // message.
    if (!out) return std::unexpected(out.error());
    server::ExecuteOnDeviceResponse resp;
    // Output strings are moved out of the inner response, which is discarded after this.
    resp.StdOut = std::move(out->StdOut);
    resp.StdErr = std::move(out->StdErr);
    resp.ExitCode = out->ExitCode;
    resp.TimedOut = out->TimedOut;
    return resp;
  }

 private:
  std::shared_ptr<connectable::ShellRunner> inner_;
};

// Open, Close and Read are forwarded in whatever order the server calls them; the inner runner
// itself decides what a read before Open returns.
class serialRunner : public server::SerialRunner {
 public:
  explicit serialRunner(std::shared_ptr<connectable::SerialRunner> inner) : inner_(std::move(inner)) {}
  base::Status Close(base::log::Logger& logger) override { return inner_->Close(logger); }
  base::Status Open(base::log::Logger& logger) override { return inner_->Open(logger); }
  base::Result<server::ReadFromDeviceResponse> Read(base::log::Logger& logger) override {
    auto r = inner_->Read(logger);
    if (!r) return std::unexpected(r.error());
    // Bytes are moved; Eof is copied as it is, so an empty read at end of data reaches the server
    // unchanged.
    return server::ReadFromDeviceResponse{std::move(r->Bytes), r->Eof};
  }

 private:
  std::shared_ptr<connectable::SerialRunner> inner_;
};

// Every lookup is keyed by the caller's unique id, which is passed to the Manager untouched.
class deviceConnections : public server::DeviceConnections {
 public:
  explicit deviceConnections(std::shared_ptr<Manager> m) : manager_(std::move(m)) {}

  base::Result<std::shared_ptr<server::ShellRunner>> GetShellRunner(const std::string& uniqueId,
                                                                    const std::string& deviceName) override {
    auto r = manager_->GetShellRunner(uniqueId, deviceName);
    if (!r) return std::unexpected(r.error());
    // A new wrapper is made on each call, so two lookups of the same device give two server
    // objects around the same inner runner.
    return std::shared_ptr<server::ShellRunner>(std::make_shared<shellRunner>(std::move(*r)));
  }

  base::Result<std::shared_ptr<server::SerialRunner>> GetSerialRunner(const std::string& uniqueId,
                                                                      const std::string& deviceName) override {
    auto r = manager_->GetSerialRunner(uniqueId, deviceName);
    if (!r) return std::unexpected(r.error());
    return std::shared_ptr<server::SerialRunner>(std::make_shared<serialRunner>(std::move(*r)));
  }

  base::Result<server::DeviceListing> ListDevices(const std::string& uniqueId) override {
    auto list = manager_->ListDevices(uniqueId);
    if (!list) return std::unexpected(list.error());
    server::DeviceListing out;
    // DeviceUnderTest is left at its default when the Manager's listing has no device.
    if (list->Device) out.DeviceUnderTest = list->Device->DeviceInfo();
    for (const auto& r : list->Resources) {
      // Each resource's info is copied into a new const object, so later changes on the connection
      // side don't show in the listing.
      out.Resources.push_back(std::make_shared<const device::GlobalResourceDevice>(r->ResourceDeviceInfo()));
    }
    return out;
  }

 private:
  std::shared_ptr<Manager> manager_;
};

}  // namespace

// The returned object shares ownership of the Manager with the caller.
std::shared_ptr<server::DeviceConnections> NewDeviceConnections(std::shared_ptr<Manager> manager) {
  return std::make_shared<deviceConnections>(std::move(manager));
}

}  // namespace connectable
