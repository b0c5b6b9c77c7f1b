#include "vetra/server/envelope.h"

#include <cmath>
#include <limits>

#include "base/crypto.h"
#include "base/format.h"
#include "vetra/server/codec.h"

namespace server {

namespace {

// Deeper documents are refused before parsing, as the reference JSON decoder of test-case
// SDKs does; it also keeps recursive copies of a decoded value off the stack's limit.
constexpr int kMaxNestingDepth = 10000;

base::Status CheckNesting(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNestingDepth) return base::Err("exceeded max depth");
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return base::Ok();
}

}  // namespace

base::Status HttpRequestBase::DecodeFrom(const Json& j) {
  return base::json::ObjectDecoder(j).Field("secret", Secret).status();
}

base::Status RequestBase::DecodeFrom(const Json& j) {
  if (auto s = HttpRequestBase::DecodeFrom(j); !s) return s;
  return base::json::ObjectDecoder(j).Field("uniqueId", UniqueId).status();
}

base::Status DeviceRequest::DecodeFrom(const Json& j) {
  if (auto s = RequestBase::DecodeFrom(j); !s) return s;
  return base::json::ObjectDecoder(j).Field("deviceName", DeviceName).status();
}

base::Status DecodeRequestBody(std::string_view body, HttpRequestBase& request) {
  if (body.empty()) body = "{}";
  if (auto s = CheckNesting(body); !s) return s;
  auto parsed = base::json::Parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  try {
    return request.DecodeFrom(*parsed);
  } catch (const std::exception& e) {
    // nlohmann throws on conversions a decoder did not foresee (an integer out of range).
    return base::Err(e.what());
  }
}

void HttpResponseBase::EncodeData(OrderedJson&) const {}

std::string EncodeReply(const HttpResponseBase& reply) {
  OrderedJson out = OrderedJson::object();
  if (reply.ErrorMessage) out["errorMessage"] = *reply.ErrorMessage;
  if (!reply.StackTrace.empty()) out["stackTrace"] = reply.StackTrace;
  reply.EncodeData(out);
  return base::json::Dump(out);
}

base::Status DecodeBytes(const Json& j, std::optional<std::string>& out, std::string_view field) {
  if (j.is_null()) return base::Ok();
  if (!j.is_string()) return base::json::TypeError(j, field, "[]uint8");
  auto decoded = base::Base64Decode(j.get_ref<const std::string&>());
  if (!decoded) return std::unexpected(decoded.error());
  out = std::move(*decoded);
  return base::Ok();
}

OrderedJson EncodeBytes(const std::optional<std::string>& bytes) {
  if (!bytes) return nullptr;
  return base::Base64Encode(*bytes);
}

base::Status DecodeInt64(const Json& j, int64_t& out, std::string_view field, std::string_view typeName) {
  if (j.is_null()) return base::Ok();
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return base::Ok();
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return base::json::TypeError(j, field, typeName);
    out = static_cast<int64_t>(u);
    return base::Ok();
  }
  if (j.is_number_float()) {
    // Only integral values inside the range convert; anything else would be undefined.
    double d = j.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
      return base::Ok();
    }
  }
  return base::json::TypeError(j, field, typeName);
}

base::Status DecodeDuration(const Json& j, std::chrono::nanoseconds& out, std::string_view field) {
  int64_t ns = out.count();
  if (auto s = DecodeInt64(j, ns, field, "time.Duration"); !s) return s;
  out = std::chrono::nanoseconds(ns);
  return base::Ok();
}

}  // namespace server
