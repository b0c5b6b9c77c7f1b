/*
 * Decoders for the device endpoint requests. The command record's decoder sits in its own
 * namespace so that the generic field decoder finds it by argument-dependent lookup. Each request
 * decodes its envelope first, then its own fields, and stops at the first step that fails.
 * Optional members such as "timeout" and "stdin" are decoded only when present, so otherwise the
 * fields keep their defaults.
 */
#include "vetra/server/device_api.h"

#include "vetra/server/codec.h"

// In the record's namespace, where the decoder's lookup finds it.
namespace localapi {

base::Status DecodeJson(const server::Json& j, ExecuteOnDeviceCommand& c);

base::Status DecodeJson(const server::Json& j, ExecuteOnDeviceCommand& c) {
  base::json::ObjectDecoder d(j);
  d.Field("commandLine", c.CommandLine).Field("envVars", c.EnvVars);
  // Errors in the plain fields are returned before "timeout" is looked at.
  if (!d.status()) return d.status();
  // The timeout travels as integer nanoseconds; when the key is absent, c.Timeout keeps its
  // earlier value.
  return server::DecodeMember(j, "timeout",
                              [&](const server::Json& m) { return server::DecodeDuration(m, c.Timeout, "timeout"); });
}

}  // namespace localapi

namespace server {

// Both decode "deviceName" right after the envelope, as DeviceRequest does.
base::Status ExecuteOnDeviceHttpRequest::DecodeFrom(const Json& j) {
  if (auto s = RequestBase::DecodeFrom(j); !s) return s;
  if (auto s = base::json::ObjectDecoder(j).Field("deviceName", DeviceName).Field("command", Command).status(); !s)
    return s;
  // "stdin" arrives as Base64 text; when the key is absent, StdIn is left unset.
  return DecodeMember(j, "stdin", [&](const Json& m) { return DecodeBytes(m, StdIn, "stdin"); });
}

base::Status CopyToDeviceHttpRequest::DecodeFrom(const Json& j) {
  if (auto s = RequestBase::DecodeFrom(j); !s) return s;
  return base::json::ObjectDecoder(j)
      .Field("deviceName", DeviceName)
      .Field("sourcePath", SourcePath)
      .Field("targetPath", TargetPath)
      .Field("useSudo", UseSudo)
      .status();
}

base::Status ReadFromDeviceRequest::DecodeFrom(const Json& j) {
  if (auto s = DeviceRequest::DecodeFrom(j); !s) return s;
  // Only "command" is added here; the other fields come from DeviceRequest's decoding.
  return base::json::ObjectDecoder(j).Field("command", Command).status();
}

}  // namespace server
