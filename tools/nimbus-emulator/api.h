// What every JSON operation of the emulated cloud services shares: reading request members
// with their types checked, error replies (thrown as ApiError inside an operation), paging.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"

namespace emulator {

// An operation's error reply; thrown inside an operation and turned into the reply by Serve().
struct ApiError {
  int status;
  std::string code;
  std::string message;
};

[[noreturn]] void Fail(int status, std::string code, std::string message);
// 404 ResourceNotFoundException.
[[noreturn]] void NotFound(std::string message);
// 409 with the conflict's own code.
[[noreturn]] void Conflict(std::string code, std::string message);
// 400 InvalidRequestException: a member missing, empty or of the wrong type.
[[noreturn]] void Invalid(std::string message);

// The members of a JSON request body. `null` counts as absent.
class Args {
 public:
  explicit Args(const std::string& body);  // throws Invalid unless the body is a JSON object (or empty)

  const nlohmann::json* Find(const char* name) const;
  // A required, non-empty text.
  std::string Str(const char* name) const;
  std::optional<std::string> OptStr(const char* name) const;
  bool Bool(const char* name, bool fallback) const;
  std::optional<int64_t> OptInt(const char* name) const;
  // A required object (or, with `required` false, an absent one as nullptr).
  const nlohmann::json* Obj(const char* name, bool required) const;
  // A required Base64 member, decoded (may be empty).
  std::string Bytes(const char* name) const;
  const nlohmann::json& raw() const { return body_; }

 private:
  nlohmann::json body_;
};

// Base64 decoding of a member's text; throws Invalid naming `what` when it is not Base64.
std::string DecodeBase64Member(const std::string& text, const std::string& what);

// One page of `items` in `reply[member]` as `NextToken`/`MaxResults` ask (default 50, at most
// 250); `NextToken` is set when more remain. Returns the reply.
nlohmann::json Page(std::vector<nlohmann::json> items, const Args& args, const char* member,
                    nlohmann::json reply = nlohmann::json::object());

// Runs an operation, answering its result as JSON or its ApiError as an error reply.
EmuResponse RunOperation(const std::function<nlohmann::json()>& op);

int64_t NowSeconds();

// The account every emulated resource belongs to.
inline constexpr const char* kAccount = "123456789012";

// zid:nimbus:<service>:<region>:<account>:<kind>/<name>
std::string MakeZid(const std::string& service, const std::string& region, const std::string& resource,
                    bool with_account = true);

}  // namespace emulator
