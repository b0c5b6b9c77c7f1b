// executeOnDevice, copyToDevice, readFromDevice and getDeviceList: the endpoints that act on
// the devices of a test run through the device connections.
#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "platform/file_info.h"
#include "vetra/server/codec.h"
#include "vetra/server/device_api.h"
#include "vetra/server/handlers/handlers.h"
#include "vetra/server/server_config.h"

// The runners' replies as "data"; in the records' namespace, where the reply wrapper finds them.
namespace device {

// Each overload writes its record's fields under the JSON keys shown. Byte fields go through
// EncodeBytes, so their form on the wire is whatever that codec produces.
void EncodeJson(server::OrderedJson& j, const ExecuteOnDeviceResponse& r);
void EncodeJson(server::OrderedJson& j, const ReadFromDeviceResponse& r);

// The exit code and time-out flag are copied unchanged. executeOnDevice builds its ErrorMessage
// from these same two fields, so the reply carries both the raw values and the text.
void EncodeJson(server::OrderedJson& j, const ExecuteOnDeviceResponse& r) {
  j["stdout"] = server::EncodeBytes(r.StdOut);
  j["stderr"] = server::EncodeBytes(r.StdErr);
  j["exitCode"] = r.ExitCode;
  j["timedOut"] = r.TimedOut;
}

// eof travels next to the bytes, so one reply can carry data and the end flag together.
void EncodeJson(server::OrderedJson& j, const ReadFromDeviceResponse& r) {
  j["bytes"] = server::EncodeBytes(r.Bytes);
  j["eof"] = r.Eof;
}

}  // namespace device

namespace server {

namespace {

// copyToDevice has no payload. The empty struct and its no-op encoder let it use the same
// ResponseWrapper as the other endpoints, with Data set but no keys written.
struct CopyToDeviceResponse {};
void EncodeJson(OrderedJson&, const CopyToDeviceResponse&) {}

struct ResourceFeature {
  std::string Name, Version;
};
struct ResourceDeviceInfo {
  // Left unset when the connection lists no features, so the resource encodes "features" as null
  // rather than as an empty array.
  std::optional<std::vector<ResourceFeature>> Features;
  std::string DeviceId;
};
struct GetDeviceListResponseData {
  std::optional<std::string> DeviceUnderTestId;
  std::vector<ResourceDeviceInfo> Resources;
};

// "deviceUnderTest" is always written, either as an object holding only deviceId or as null. Each
// resource becomes an object with "features" and then "deviceId". For example, a resource "r1"
// with no features encodes as {"features":null,"deviceId":"r1"}, and one with feature "wifi"/"2"
// gives {"features":[{"name":"wifi","version":"2"}],"deviceId":"r1"}.
void EncodeJson(OrderedJson& j, const GetDeviceListResponseData& d) {
  if (d.DeviceUnderTestId) {
    j["deviceUnderTest"] = OrderedJson{{"deviceId", *d.DeviceUnderTestId}};
  } else {
    j["deviceUnderTest"] = nullptr;
  }
  OrderedJson resources = OrderedJson::array();
  for (const auto& r : d.Resources) {
    OrderedJson item = OrderedJson::object();
    if (r.Features) {
      OrderedJson features = OrderedJson::array();
      for (const auto& f : *r.Features) features.push_back(OrderedJson{{"name", f.Name}, {"version", f.Version}});
      item["features"] = std::move(features);
    } else {
      item["features"] = nullptr;
    }
    item["deviceId"] = r.DeviceId;
    resources.push_back(std::move(item));
  }
  j["resources"] = std::move(resources);
}

// Shared by every handler in this file for the case where the configuration supplied no device
// connection manager.
base::Error MissingConnections() { return base::Error("no device connections are configured for this run"); }

// The handlers' shared start: the configuration and its device connections.
class DeviceHandlerBase {
 protected:
  // The manager pointer is copied once, at construction. If it was null then, every request to
  // this handler fails with MissingConnections.
  explicit DeviceHandlerBase(const std::shared_ptr<ServerConfig>& config) : connections_(config->ConnectableManager()) {}

  // Looks up the shell runner for the named device of the run identified by uniqueId. An error
  // from GetShellRunner is passed through unchanged.
  base::Result<std::shared_ptr<ShellRunner>> ShellRunnerFor(const std::string& uniqueId,
                                                            const std::string& deviceName) const {
    if (!connections_) return std::unexpected(MissingConnections());
    return connections_->GetShellRunner(uniqueId, deviceName);
  }

  // May be null. ShellRunnerFor, readFromDevice's ValidateRequest and getDeviceList's
  // ProcessRequest each check it before use.
  std::shared_ptr<DeviceConnections> connections_;
};

// Carries the runner found during validation into ProcessRequest, which dereferences it without a
// null check.
struct ShellSession : HttpSessionBase {
  std::shared_ptr<ShellRunner> runner;
};

class executeOnDeviceHandler : public Endpoint<ShellSession, ExecuteOnDeviceHttpRequest>, DeviceHandlerBase {
 public:
  explicit executeOnDeviceHandler(std::shared_ptr<ServerConfig> config)
      : Endpoint(config), DeviceHandlerBase(config) {}

 protected:
  // Fails the request before processing when the run or device has no shell runner.
  base::Status ValidateRequest(ShellSession& s, ExecuteOnDeviceHttpRequest& r) override {
    auto runner = ShellRunnerFor(r.UniqueId, r.DeviceName);
    if (!runner) return std::unexpected(runner.error());
    s.runner = std::move(*runner);
    return base::Ok();
  }

  // When ExecuteOnDevice itself fails, the endpoint returns no reply, only the error. A command
  // that ran always returns its output as Data, even when it timed out or exited non-zero; those
  // cases only add an ErrorMessage. The time-out check comes first, so a timed-out command with
  // exit code 1 gets only the time-out text.
  ProcessResult ProcessRequest(ShellSession& s, ExecuteOnDeviceHttpRequest& r) override {
    auto response = s.runner->ExecuteOnDevice(r, *GetLogger());
    if (!response) return {nullptr, response.error()};
    auto reply = std::make_unique<ResponseWrapper<ExecuteOnDeviceResponse>>();
    if (response->TimedOut) {
      reply->ErrorMessage = base::Sprintf("Command '%s' timed out.", r.Command.CommandLine);
    } else if (response->ExitCode != 0) {
      // When StdErr holds no value, an empty string is printed in its place.
      reply->ErrorMessage = base::Sprintf("Command '%s' exited with code %d. Error output: %s.", r.Command.CommandLine,
                                          response->ExitCode, response->StdErr.value_or(""));
    }
    reply->Data = std::move(*response);
    return {std::move(reply), std::nullopt};
  }
};

class copyToDeviceHandler : public Endpoint<ShellSession, CopyToDeviceHttpRequest>, DeviceHandlerBase {
 public:
  explicit copyToDeviceHandler(std::shared_ptr<ServerConfig> config) : Endpoint(config), DeviceHandlerBase(config) {}

 protected:
  // All path checks use only the local source path and run before any runner lookup. A bad path is
  // therefore rejected even when no connections are configured.
  base::Status ValidateRequest(ShellSession& s, CopyToDeviceHttpRequest& r) override {
    namespace fs = std::filesystem;
    if (!base::path::IsAbs(r.SourcePath))
      return base::Err(base::Sprintf("source path '%s' is not an absolute path", r.SourcePath));
    if (r.TargetPath.empty()) return base::Err("request target path cannot be empty");
    std::error_code ec;
    // A link is not followed: what would be copied is the link, which no transport supports.
    fs::file_status st = fs::symlink_status(r.SourcePath, ec);
    // This catches both a reported error and a status of "not found". With no error code set, or
    // one meaning the path or a parent component is absent, the message is "does not exist". Any
    // other error is reported with its system message.
    if (ec || !fs::exists(st)) {
      if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return base::Err(base::Sprintf("source path '%s' does not exist", r.SourcePath));
      return base::Err(base::Sprintf("lstat %s: %s", r.SourcePath, ec.message()));
    }
    // Anything other than a regular file or directory is refused, including a symlink, because of
    // symlink_status. Lstat is used only to print the mode, and "?" is printed if Lstat fails.
    if (st.type() != fs::file_type::regular && st.type() != fs::file_type::directory)
    {
      auto info = platform::Lstat(r.SourcePath);
      return base::Err(base::Sprintf("mode %v not supported for file path '%s'", info ? info->ModeString() : "?",
                                     r.SourcePath));
    }
    auto runner = ShellRunnerFor(r.UniqueId, r.DeviceName);
    if (!runner) return std::unexpected(runner.error());
    s.runner = std::move(*runner);
    return base::Ok();
  }

  // The copy itself is done by the runner. On success, Data is set to an empty value instead of
  // being left unset.
  ProcessResult ProcessRequest(ShellSession& s, CopyToDeviceHttpRequest& r) override {
    if (auto st = s.runner->CopyToDevice(r, *GetLogger()); !st) return {nullptr, st.error()};
    auto reply = std::make_unique<ResponseWrapper<CopyToDeviceResponse>>();
    reply->Data.emplace();
    return {std::move(reply), std::nullopt};
  }
};

// Same role as ShellSession, but for the serial runner used by readFromDevice.
struct SerialSession : HttpSessionBase {
  std::shared_ptr<SerialRunner> runner;
};

class readFromDeviceHandler : public Endpoint<SerialSession, ReadFromDeviceRequest>, DeviceHandlerBase {
 public:
  explicit readFromDeviceHandler(std::shared_ptr<ServerConfig> config) : Endpoint(config), DeviceHandlerBase(config) {}

 protected:
  // The command is checked first, so an unknown one is refused without touching the connections.
  // Only the exact strings "Open", "Read" and "Close" pass, and case matters.
  base::Status ValidateRequest(SerialSession& s, ReadFromDeviceRequest& r) override {
    if (r.Command != "Open" && r.Command != "Read" && r.Command != "Close")
      return base::Err(base::Sprintf("unknown command '%s'", r.Command));
    if (!connections_) return std::unexpected(MissingConnections());
    auto runner = connections_->GetSerialRunner(r.UniqueId, r.DeviceName);
    if (!runner) return std::unexpected(runner.error());
    s.runner = std::move(*runner);
    return base::Ok();
  }

  // Validation has already narrowed Command to three values, so anything other than "Read" here is
  // "Open" or "Close". Those two return only a status, and their reply carries a
  // default-constructed ReadFromDeviceResponse.
  ProcessResult ProcessRequest(SerialSession& s, ReadFromDeviceRequest& r) override {
    auto& logger = *GetLogger();
    auto reply = std::make_unique<ResponseWrapper<ReadFromDeviceResponse>>();
    if (r.Command == "Read") {
      auto read = s.runner->Read(logger);
      if (!read) return {nullptr, read.error()};
      reply->Data = std::move(*read);
    } else {
      auto st = r.Command == "Open" ? s.runner->Open(logger) : s.runner->Close(logger);
      if (!st) return {nullptr, st.error()};
      reply->Data.emplace();
    }
    return {std::move(reply), std::nullopt};
  }
};

// Needs only the uniqueId, so it uses the base session and request types. It overrides no
// ValidateRequest, so the missing-connections check happens in ProcessRequest instead.
class getDeviceListHandler : public Endpoint<HttpSessionBase, RequestBase>, DeviceHandlerBase {
 public:
  explicit getDeviceListHandler(std::shared_ptr<ServerConfig> config) : Endpoint(config), DeviceHandlerBase(config) {}

 protected:
  // Copies the listing into flat records that keep only ids and feature name/version pairs. A
  // resource whose feature list is empty gets no Features, which encodes as null, not [].
  ProcessResult ProcessRequest(HttpSessionBase&, RequestBase& r) override {
    if (!connections_) return {nullptr, MissingConnections()};
    auto listing = connections_->GetDeviceList(r.UniqueId);
    if (!listing) return {nullptr, listing.error()};
    GetDeviceListResponseData data;
    if (listing->DeviceUnderTest) data.DeviceUnderTestId = listing->DeviceUnderTest->Id;
    for (const auto& resource : listing->Resources) {
      ResourceDeviceInfo info;
      info.DeviceId = resource->Id;
      if (!resource->Features.empty()) {
        info.Features.emplace();
        for (const auto& f : resource->Features) info.Features->push_back({f->Name, f->Version});
      }
      data.Resources.push_back(std::move(info));
    }
    auto reply = std::make_unique<ResponseWrapper<GetDeviceListResponseData>>();
    reply->Data = std::move(data);
    return {std::move(reply), std::nullopt};
  }
};

}  // namespace

// The handler classes live in an anonymous namespace, so these factories are the only way other
// files can create them.
std::shared_ptr<HttpHandler> NewExecuteOnDeviceHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<executeOnDeviceHandler>(std::move(config));
}
std::shared_ptr<HttpHandler> NewCopyToDeviceHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<copyToDeviceHandler>(std::move(config));
}
std::shared_ptr<HttpHandler> NewReadFromDeviceHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<readFromDeviceHandler>(std::move(config));
}
std::shared_ptr<HttpHandler> NewGetDeviceListHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<getDeviceListHandler>(std::move(config));
}

}  // namespace server
