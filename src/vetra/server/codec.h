// JSON helpers of the server's .cc files: wire forms of bytes (Base64) and durations
// (nanoseconds), and the reply wrapper that adds an endpoint's "data". Pulls nlohmann.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "vetra/server/envelope.h"

namespace server {

using Json = base::json::Json;
using OrderedJson = base::json::OrderedJson;

// A byte array travels as Base64 text; null means no bytes.
base::Status DecodeBytes(const Json& j, std::optional<std::string>& out, std::string_view field);
OrderedJson EncodeBytes(const std::optional<std::string>& bytes);

// An integer field; floats count only when integral and in range.
base::Status DecodeInt64(const Json& j, int64_t& out, std::string_view field, std::string_view typeName = "int64");

// A duration travels as an integer count of nanoseconds.
base::Status DecodeDuration(const Json& j, std::chrono::nanoseconds& out, std::string_view field);

// Runs `decode` on the member that a field named `key` decodes from, when there is one.
template <typename F>
base::Status DecodeMember(const Json& j, std::string_view key, F&& decode) {
  if (const Json* m = base::json::FindMember(j, key)) return decode(*m);
  return base::Ok();
}

// The reply of one endpoint: the envelope plus "data", written by an
// `void EncodeJson(OrderedJson&, const D&)` found next to D.
template <typename D>
struct ResponseWrapper : HttpResponseBase {
  std::optional<D> Data;
  void EncodeData(OrderedJson& out) const override {
    if (!Data) return;
    OrderedJson j = OrderedJson::object();
    EncodeJson(j, *Data);
    out["data"] = std::move(j);
  }
};

}  // namespace server
