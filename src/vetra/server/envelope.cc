#include "vetra/server/envelope.h"

#include <cmath>
#include <limits>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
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

// Parse errors quote the input they stopped at, which may be the whole body: only a short
// prefix of any cause goes back to the client.
constexpr size_t kMaxCauseBytes = 200;

base::Error Shorten(const base::Error& e) {
  const std::string& m = e.message();
  if (m.size() <= kMaxCauseBytes) return e;
  size_t cut = kMaxCauseBytes;
  while (cut > 0 && (static_cast<unsigned char>(m[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return base::Error(m.substr(0, cut) + "...");
}

// Walks a body without building it: notes the type of the top-level value and keeps the
// top-level members whose key could name the secret (values of other types than text stand
// in as empty ones: only their type matters to the decoder).
class SecretProbe : public nlohmann::json_sax<Json> {
 public:
  Json::value_t top = Json::value_t::discarded;
  Json members = Json::object();
  std::string error;

  bool null() override { return Value(nullptr); }
  bool boolean(bool v) override { return Value(v); }
  bool number_integer(number_integer_t v) override { return Value(v); }
  bool number_unsigned(number_unsigned_t v) override { return Value(v); }
  bool number_float(number_float_t v, const string_t&) override { return Value(v); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return Value(nullptr); }
  bool start_object(std::size_t) override {
    Value(Json::object());
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    Value(Json::array());
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    key_.reset();
    if (depth_ == 1 && top == Json::value_t::object && base::EqualFold(k, "secret")) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  bool Value(Json v) {
    if (depth_ == 0) {
      top = v.type();
    } else if (depth_ == 1 && key_) {
      members[*key_] = std::move(v);
      key_.reset();
    }
    return true;
  }

  int depth_ = 0;
  std::optional<std::string> key_;
};

base::Result<Json> ParseBody(std::string_view body) {
  if (body.empty()) body = "{}";
  if (auto s = CheckNesting(body); !s) return std::unexpected(s.error());
  auto parsed = base::json::Parse(body);
  if (!parsed) return base::Err(Shorten(parsed.error()));
  return parsed;
}

base::Status DecodeParsed(const Json& doc, HttpRequestBase& request) {
  try {
    if (auto s = request.DecodeFrom(doc); !s) return base::Err(Shorten(s.error()));
    return base::Ok();
  } catch (const std::exception& e) {
    // nlohmann throws on conversions a decoder did not foresee (an integer out of range).
    return base::Err(Shorten(base::Error(e.what())));
  }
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
  auto parsed = ParseBody(body);
  if (!parsed) return std::unexpected(parsed.error());
  return DecodeParsed(*parsed, request);
}

base::Status ProbeRequestBody(std::string_view body, HttpRequestBase& secretOnly) {
  if (body.empty()) body = "{}";
  if (auto s = CheckNesting(body); !s) return s;
  SecretProbe probe;
  if (!Json::sax_parse(body, &probe)) return base::Err(Shorten(base::Error(probe.error)));
  // Any value other than an object (or null) fails the decoder for its type alone.
  Json decoded = probe.top == Json::value_t::object ? std::move(probe.members) : Json(probe.top);
  try {
    if (auto s = secretOnly.DecodeFrom(decoded); !s) return base::Err(Shorten(s.error()));
    return base::Ok();
  } catch (const std::exception& e) {
    return base::Err(Shorten(base::Error(e.what())));
  }
}

// Up to this size a body is parsed whole before its secret is checked: as cheap as the walk.
constexpr size_t kParseOnceBytes = 8 * 1024;

RequestBodyDecoder::RequestBodyDecoder(std::string_view body) : body_(body) {}

RequestBodyDecoder::~RequestBodyDecoder() = default;

base::Status RequestBodyDecoder::DecodeSecret(HttpRequestBase& secretOnly) {
  if (body_.size() > kParseOnceBytes) return ProbeRequestBody(body_, secretOnly);
  auto parsed = ParseBody(body_);
  if (!parsed) return std::unexpected(parsed.error());
  doc_ = std::make_unique<Json>(std::move(*parsed));
  // Only the secret is looked at, as in the walk: its members are those the walk keeps.
  return DecodeParsed(*doc_, secretOnly);
}

base::Status RequestBodyDecoder::Decode(HttpRequestBase& request) {
  if (!doc_) return DecodeRequestBody(body_, request);
  return DecodeParsed(*doc_, request);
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
