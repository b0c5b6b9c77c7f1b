#include "vetra/server/device_api.h"

#include "vetra/server/codec.h"

namespace server {

base::Status DecodeJson(const Json& j, ExecuteOnDeviceCommand& c);

base::Status DecodeJson(const Json& j, ExecuteOnDeviceCommand& c) {
  base::json::ObjectDecoder d(j);
  d.Field("commandLine", c.CommandLine).Field("envVars", c.EnvVars);
  if (!d.status()) return d.status();
  return DecodeMember(j, "timeout", [&](const Json& m) { return DecodeDuration(m, c.Timeout, "timeout"); });
}

base::Status ExecuteOnDeviceRequest::DecodeFrom(const Json& j) {
  if (auto s = DeviceRequest::DecodeFrom(j); !s) return s;
  if (auto s = base::json::ObjectDecoder(j).Field("command", Command).status(); !s) return s;
  return DecodeMember(j, "stdin", [&](const Json& m) { return DecodeBytes(m, StdIn, "stdin"); });
}

base::Status CopyToDeviceRequest::DecodeFrom(const Json& j) {
  if (auto s = DeviceRequest::DecodeFrom(j); !s) return s;
  return base::json::ObjectDecoder(j)
      .Field("sourcePath", SourcePath)
      .Field("targetPath", TargetPath)
      .Field("useSudo", UseSudo)
      .status();
}

base::Status ReadFromDeviceRequest::DecodeFrom(const Json& j) {
  if (auto s = DeviceRequest::DecodeFrom(j); !s) return s;
  return base::json::ObjectDecoder(j).Field("command", Command).status();
}

}  // namespace server
