// The envelope every request and reply of the local API carries: the secret, the unique id
// and the device name on the way in; "errorMessage", "stackTrace" and "data" on the way out.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace server {

// Decoding: members match fields by key in any letter case, unknown members are ignored, a
// member of the wrong JSON type fails. Each record decodes its own fields after its base's.
struct HttpRequestBase {
  virtual ~HttpRequestBase() = default;
  std::string Secret;
  virtual base::Status DecodeFrom(const nlohmann::json& j);
};

struct RequestBase : HttpRequestBase {
  std::string UniqueId;
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct DeviceRequest : RequestBase {
  std::string DeviceName;
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

// Parses a request body ("" counts as "{}") and decodes it into `request`. The error is the
// cause that the framework puts into "malformed request body (%v)", cut to a short prefix.
base::Status DecodeRequestBody(std::string_view body, HttpRequestBase& request);

// The first look at a body, before any document is built: its syntax, and the secret it
// carries (decoded into `secretOnly`). Fails exactly where DecodeRequestBody would fail on
// the body's syntax or its secret, with the same cause; other members are not looked at.
base::Status ProbeRequestBody(std::string_view body, HttpRequestBase& secretOnly);

// The framework's decoding of one body in two steps, the secret first. A small body is
// parsed once for both; a larger one is only walked for the secret (ProbeRequestBody) until
// the caller has shown it. Either way each step fails exactly as its function above does.
class RequestBodyDecoder {
 public:
  explicit RequestBodyDecoder(std::string_view body);
  ~RequestBodyDecoder();
  RequestBodyDecoder(const RequestBodyDecoder&) = delete;
  RequestBodyDecoder& operator=(const RequestBodyDecoder&) = delete;

  // As ProbeRequestBody.
  base::Status DecodeSecret(HttpRequestBase& secretOnly);
  // As DecodeRequestBody.
  base::Status Decode(HttpRequestBase& request);

 private:
  std::string_view body_;
  std::unique_ptr<nlohmann::json> doc_;  // the small body, once parsed
};

struct HttpResponseBase {
  virtual ~HttpResponseBase() = default;
  std::optional<std::string> ErrorMessage;
  std::vector<std::string> StackTrace;
  // Adds the endpoint's "data" member, when it has one.
  virtual void EncodeData(nlohmann::ordered_json& out) const;
};

// The reply body: "errorMessage", "stackTrace", "data" in this order, absent members left
// out, invalid UTF-8 replaced.
std::string EncodeReply(const HttpResponseBase& reply);

}  // namespace server
