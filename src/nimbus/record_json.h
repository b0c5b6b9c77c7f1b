// The JSON codec of operation records and the typed call on top of ServiceClient. Include only
// from .cc files: it pulls nlohmann/json.
#pragma once

#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus {
namespace detail {

// Turns a record into a JSON object: the record's static Members(record, e) calls operator() once
// per member, and each call adds one named entry to out_.
class Encoder {
 public:
  // Members whose type has has_value() are left out while empty rather than written as null. The
  // Need argument is ignored when encoding, and a second member with the same name overwrites the
  // first.
  template <typename T>
  void operator()(const char* name, const T& value, Need = Need::kOptional) {
    if constexpr (requires { value.has_value(); }) {
      if (!value) return;
    }
    out_[name] = Value(value);
  }

  template <typename R>
  static base::json::Json Encode(const R& record) {
    Encoder e;
    // Starting from an empty object makes a record with no members, or only empty optionals,
    // encode as {} instead of null.
    e.out_ = base::json::Json::object();
    R::Members(record, e);
    return std::move(e.out_);
  }

 private:
  static base::json::Json Value(const std::string& s) { return s; }
  static base::json::Json Value(bool b) { return b; }
  static base::json::Json Value(int v) { return v; }
  static base::json::Json Value(int64_t v) { return v; }
  static base::json::Json Value(const Bytes& b) { return base::Base64Encode(b.data); }
  static base::json::Json Value(const Secret& s) { return s.value; }
  // Text that parses is embedded as JSON, so the text {"a":1} becomes a nested object; text that
  // does not parse, such as abc, becomes the JSON string "abc".
  static base::json::Json Value(const JsonText& j) {
    auto parsed = base::json::Parse(j.text);
    return parsed ? *parsed : base::json::Json(j.text);
  }
  template <typename T>
  static base::json::Json Value(const std::optional<T>& v) {
    return Value(*v);
  }
  template <typename T>
  static base::json::Json Value(const std::vector<T>& items) {
    auto a = base::json::Json::array();
    for (const auto& i : items) a.push_back(Value(i));
    return a;
  }
  template <typename T>
  static base::json::Json Value(const std::map<std::string, T>& items) {
    auto o = base::json::Json::object();
    for (const auto& [k, v] : items) o[k] = Value(v);
    return o;
  }
  template <Record R>
  static base::json::Json Value(const R& r) {
    return Encode(r);
  }

  base::json::Json out_;
};

// Decodes an object into a record; `path` names the member being decoded in error texts
// ("KeyPair.PrivateKey"). The first error sticks.
class Decoder {
 public:
  // Does nothing once status_ holds an error, so only the first failure is reported. An absent
  // member is an error only when it is required; otherwise value keeps what it had. Paths chain
  // with dots, so member PrivateKey under prefix KeyPair is reported as KeyPair.PrivateKey.
  template <typename T>
  void operator()(const char* name, T& value, Need need = Need::kOptional) {
    if (!status_) return;
    std::string path = prefix_.empty() ? std::string(name) : prefix_ + "." + name;
    const base::json::Json* m = base::json::FindMember(*obj_, name);
    if (!m) {
      if (need == Need::kRequired) status_ = base::Err(base::Sprintf("missing member %s", path));
      return;
    }
    status_ = Value(*m, value, path);
  }

  template <typename R>
  static base::Status Decode(const base::json::Json& j, R& record, const std::string& path = "") {
    // An empty path means the top-level reply, so its type error reads "the reply is ..., not an
    // object"; nested records name their member path instead.
    if (!j.is_object()) return base::Err(base::Sprintf("%s is %s, not an object", path.empty() ? "the reply" : path,
                                                       base::json::TypeName(j)));
    Decoder d;
    d.obj_ = &j;
    d.prefix_ = path;
    R::Members(record, d);
    return d.status_;
  }

 private:
  static base::Status Leaf(const base::json::Json& j, auto& out, const std::string& path) {
    return base::json::Decode(j, out, path);
  }
  static base::Status Value(const base::json::Json& j, std::string& out, const std::string& p) { return Leaf(j, out, p); }
  static base::Status Value(const base::json::Json& j, bool& out, const std::string& p) { return Leaf(j, out, p); }
  static base::Status Value(const base::json::Json& j, int& out, const std::string& p) { return Leaf(j, out, p); }
  static base::Status Value(const base::json::Json& j, int64_t& out, const std::string& p) { return Leaf(j, out, p); }
  static base::Status Value(const base::json::Json& j, Secret& out, const std::string& p) {
    return Leaf(j, out.value, p);
  }
  // The member must be a string holding valid Base64; on either failure out.data is left
  // unchanged.
  static base::Status Value(const base::json::Json& j, Bytes& out, const std::string& p) {
    std::string text;
    if (auto s = Leaf(j, text, p); !s) return s;
    auto raw = base::Base64Decode(text);
    if (!raw) return base::Err(base::Sprintf("%s is not Base64 text", p));
    out.data = std::move(*raw);
    return base::Ok();
  }
  // Accepts any JSON type and re-serializes it with Dump, so the stored text can differ in spacing
  // from the reply. This overload never fails.
  static base::Status Value(const base::json::Json& j, JsonText& out, const std::string&) {
    out.text = base::json::Dump(j);
    return base::Ok();
  }
  template <typename T>
  static base::Status Value(const base::json::Json& j, std::optional<T>& out, const std::string& p) {
    // Decoding into a temporary and assigning only on success leaves out untouched when the member
    // has the wrong type.
    T v{};
    if (auto s = Value(j, v, p); !s) return s;
    out = std::move(v);
    return base::Ok();
  }
  template <typename T>
  static base::Status Value(const base::json::Json& j, std::vector<T>& out, const std::string& p) {
    if (!j.is_array()) return base::json::TypeError(j, p, "array");
    // Clearing first makes a present member replace earlier contents. If an element fails, out
    // keeps the elements decoded before it. Element paths read like Items[2].
    out.clear();
    for (size_t i = 0; i < j.size(); ++i) {
      T v{};
      if (auto s = Value(j[i], v, base::Sprintf("%s[%d]", p, i)); !s) return s;
      out.push_back(std::move(v));
    }
    return base::Ok();
  }
  template <typename T>
  static base::Status Value(const base::json::Json& j, std::map<std::string, T>& out, const std::string& p) {
    if (!j.is_object()) return base::json::TypeError(j, p, "object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      T v{};
      // Entry paths append the key, e.g. Tags.Owner. As with arrays, a failing entry leaves the
      // earlier entries in out.
      if (auto s = Value(it.value(), v, p + "." + it.key()); !s) return s;
      out[it.key()] = std::move(v);
    }
    return base::Ok();
  }
  template <Record R>
  static base::Status Value(const base::json::Json& j, R& out, const std::string& p) {
    return Decode(j, out, p);
  }

  const base::json::Json* obj_ = nullptr;
  std::string prefix_;
  // operator() does work only while this tests true, so the first error stops the rest of Members.
  base::Status status_;
};

}  // namespace detail

template <typename R>
std::string EncodeRecord(const R& record) {
  return base::json::Dump(detail::Encoder::Encode(record));
}

template <typename R>
base::Status DecodeRecord(std::string_view text, R& record) {
  auto parsed = base::json::Parse(text);
  if (!parsed) return base::Err("the reply is not JSON: " + parsed.error().message());
  return detail::Decoder::Decode(*parsed, record);
}

// Sends `input` as operation `operation` and decodes the reply. A reply that does not decode
// (not JSON, a member of the wrong type, a member the callers read is absent) is an error
// with the code "SerializationError" and the reply's status and request id.
template <typename Out, typename In>
ApiResult<Out> CallOperation(const ServiceClient& client, std::string_view operation, const In& input) {
  // Failures from Invoke pass through unchanged, whether they are transport errors or non-2xx
  // replies left after retries.
  auto reply = client.Invoke(operation, EncodeRecord(input));
  if (!reply) return std::unexpected(reply.error());
  // Out starts default-constructed, so optional members missing from the reply keep their
  // defaults.
  Out out{};
  if (auto s = DecodeRecord(reply->body, out); !s) {
    ApiError e;
    e.status = reply->status;
    e.code = "SerializationError";
    // Example: a coffer PutObject reply lacking a required ETag reads "coffer/PutObject reply:
    // missing member ETag", with the 2xx status and the reply's request id.
    e.message = base::Sprintf("%s/%s reply: %s", client.service(), operation, s.error().message());
    e.request_id = reply->request_id;
    return std::unexpected(e);
  }
  return out;
}

}  // namespace nimbus
