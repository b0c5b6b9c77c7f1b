/*
 * Supplies the building blocks shared by every emulated JSON operation. These are error helpers
 * that throw ApiError, Args for typed member reads, Page for token-based listing, and
 * RunOperation, which turns an operation's JSON result or its thrown ApiError into the reply. Args
 * and Page throw too, so they belong inside the function that RunOperation runs.
 */
#include "api.h"

#include <chrono>

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

void Fail(int status, std::string code, std::string message) {
  throw ApiError{status, std::move(code), std::move(message)};
}
void NotFound(std::string message) { Fail(404, "ResourceNotFoundException", std::move(message)); }
void Conflict(std::string code, std::string message) { Fail(409, std::move(code), std::move(message)); }
void Invalid(std::string message) { Fail(400, "InvalidRequestException", std::move(message)); }

// An empty body counts as an empty object. A body that parses to an array, number or text is
// rejected just like one that does not parse.
Args::Args(const std::string& body) {
  if (body.empty()) {
    body_ = json::object();
    return;
  }
  body_ = json::parse(body, nullptr, false);
  if (body_.is_discarded() || !body_.is_object()) Invalid("the request body is not a JSON object");
}

const json* Args::Find(const char* name) const {
  auto it = body_.find(name);
  if (it == body_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Empty text is rejected the same as a missing member.
std::string Args::Str(const char* name) const {
  auto v = OptStr(name);
  if (!v || v->empty()) Invalid(std::string("missing member ") + name);
  return *v;
}

std::optional<std::string> Args::OptStr(const char* name) const {
  const json* v = Find(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) Invalid(std::string("member ") + name + " must be a text");
  return v->get<std::string>();
}

bool Args::Bool(const char* name, bool fallback) const {
  const json* v = Find(name);
  if (!v) return fallback;
  if (!v->is_boolean()) Invalid(std::string("member ") + name + " must be true or false");
  return v->get<bool>();
}

std::optional<int64_t> Args::OptInt(const char* name) const {
  const json* v = Find(name);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) Invalid(std::string("member ") + name + " must be a whole number");
  return v->get<int64_t>();
}

const json* Args::Obj(const char* name, bool required) const {
  const json* v = Find(name);
  if (!v) {
    if (required) Invalid(std::string("missing member ") + name);
    return nullptr;
  }
  if (!v->is_object()) Invalid(std::string("member ") + name + " must be an object");
  return v;
}

// Unlike Str, empty text passes here and decodes to no bytes.
std::string Args::Bytes(const char* name) const {
  auto v = OptStr(name);
  if (!v) Invalid(std::string("missing member ") + name);
  return DecodeBase64Member(*v, name);
}

std::string DecodeBase64Member(const std::string& text, const std::string& what) {
  auto bytes = base::Base64Decode(text);
  if (!bytes) Invalid("member " + what + " is not Base64");
  return *bytes;
}

// Example with 120 items and MaxResults 50. The first call returns items 0 to 49 and NextToken
// Base64("page:50"), the next returns 50 to 99 with "page:100", and the last returns 100 to 119
// with no token. A token equal to the item count gives an empty page.
json Page(std::vector<json> items, const Args& args, const char* member, json reply) {
  int64_t max = args.OptInt("MaxResults").value_or(50);
  if (max < 1 || max > 250) Invalid("MaxResults must be between 1 and 250");
  size_t offset = 0;
  if (auto token = args.OptStr("NextToken"); token && !token->empty()) {
    auto raw = base::Base64Decode(*token);
    if (!raw || !raw->starts_with("page:")) Invalid("invalid NextToken");
    try {
      offset = std::stoul(raw->substr(5));
    } catch (...) {
      Invalid("invalid NextToken");
    }
    // Because offset never exceeds items.size(), the end computed below stays within the list.
    if (offset > items.size()) Invalid("invalid NextToken");
  }
  size_t end = std::min(items.size(), offset + static_cast<size_t>(max));
  json page = json::array();
  for (size_t i = offset; i < end; ++i) page.push_back(std::move(items[i]));
  reply[member] = std::move(page);
  if (end < items.size()) reply["NextToken"] = base::Base64Encode("page:" + std::to_string(end));
  return reply;
}

// Only ApiError becomes a reply; any other exception leaves this function.
EmuResponse RunOperation(const std::function<json()>& op) {
  try {
    json body = op();
    return EmuResponse::Json(200, body.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const ApiError& e) {
    return EmuResponse::Error(e.status, e.code, e.message);
  }
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// MakeZid("iot", "r", "thing/t") gives "zid:nimbus:iot:r:", then kAccount, then ":thing/t". With
// with_account false, the account segment is empty, leaving "::".
std::string MakeZid(const std::string& service, const std::string& region, const std::string& resource,
                    bool with_account) {
  return "zid:nimbus:" + service + ":" + region + ":" + (with_account ? kAccount : "") + ":" + resource;
}

}  // namespace emulator
