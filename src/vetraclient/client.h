// The test-case side of the runner's local HTTP API: the request and reply records, the
// error kinds, and the Client that a test-case process builds from its environment. Every
// operation is one POST to the runner on the loopback interface; a Client may be used from
// several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "localapi/records.h"

namespace vetraclient {

// ---- Requests. Empty lists and maps, and unset optional members, are sent as null.

struct ExecuteOnHostCommand {
  std::chrono::nanoseconds Timeout{0};  // 0 or less: no limit
  std::string Cmd;                      // absolute, on the search path, or relative to the test folder
  std::vector<std::string> Args;
  std::map<std::string, std::string> EnvVars;
};

struct ExecuteOnHostRequest {
  ExecuteOnHostCommand Command;
  std::string StdOutFile;  // host file for standard output; empty for a default name
  std::string StdErrFile;
};

using localapi::CopyToDeviceRequest;
using localapi::ExecuteOnDeviceCommand;
using localapi::ExecuteOnDeviceRequest;

// "Open", "Read" or "Close".
using ReadFromDeviceCommand = std::string;
inline constexpr const char* kOpen = "Open";
inline constexpr const char* kRead = "Read";
inline constexpr const char* kClose = "Close";

struct ReadFromDeviceRequest {
  std::string DeviceName;
  ReadFromDeviceCommand Command;
};

using FailureMessage = localapi::JUnitFailureMessage;
using ErrorMessage = localapi::JUnitErrorMessage;
using SkippedMessage = localapi::JUnitSkippedMessage;
using localapi::TestResult;

struct SendResultRequest {
  localapi::TestResult TestResult;
};

// Extra definitions hold JSON texts: `{"n": "3", "s": JsonString("text")}`.
using JsonDefs = std::map<std::string, std::string>;
// The JSON text of a string value.
std::string JsonString(std::string_view text);

struct GetContextValueRequest {
  std::string JsonPath;
  JsonDefs ExtraDefs;
};

struct GetContextStringRequest {
  std::string InputString;  // text with {{path}} placeholders
  JsonDefs ExtraDefs;
};

// ---- Replies.

struct ExecuteOnHostResponse {
  int ExitCode = 0;
  bool TimedOut = false;
  std::string StdOutFile, StdErrFile;
};

struct CopyToDeviceResponse {};

struct ExecuteOnDeviceResponse {
  std::string StdOut, StdErr;  // bytes
  int ExitCode = 0;
  bool TimedOut = false;
};

struct ReadFromDeviceResponse {
  std::string Bytes;
  bool Eof = false;
};

struct SendResultResponse {};

struct PollForNotificationsResponse {
  bool CancellationRequested = false;
};

struct GetContextValueResponse {
  std::optional<std::string> Value;  // JSON text of the value; none when nothing was found
  std::vector<std::string> EncounteredJsonPaths;
  std::vector<std::string> UnresolvedJsonPaths;
};

struct GetContextStringResponse {
  std::string Value;
  std::vector<std::string> EncounteredJsonPaths;
  std::vector<std::string> UnresolvedJsonPaths;
};

// ---- Errors. Each kind keeps its message; callers tell them apart with Error::As.

struct Non2xxResponseError {
  std::string Message;
  int StatusCode = 0;
};
struct ExecuteOnHostCommandFailedError {
  std::string Message;
  ExecuteOnHostResponse Response;
};
struct ExecuteOnHostCommandTimedOutError {
  std::string Message;
  ExecuteOnHostResponse Response;
};
struct ExecuteOnDeviceCommandFailedError {
  std::string Message;
  ExecuteOnDeviceResponse Response;
};
struct ExecuteOnDeviceCommandTimedOutError {
  std::string Message;
  ExecuteOnDeviceResponse Response;
};
struct GetContextValueUnresolvedJsonPathsError {
  std::string Message;
  GetContextValueResponse Response;
};

class Error {
 public:
  // Transport, encoding and decoding failures: a message only.
  explicit Error(std::string message) : message_(std::move(message)) {}
  template <typename Kind>
    requires requires(Kind k) { k.Message; }
  Error(Kind kind) : message_(kind.Message), kind_(std::move(kind)) {}

  const std::string& message() const { return message_; }
  const std::string& str() const { return message_; }
  // The error of that kind, or null.
  template <typename Kind>
  const Kind* As() const {
    return std::get_if<Kind>(&kind_);
  }
  operator base::Error() const { return base::Error(message_); }

 private:
  std::string message_;
  std::variant<std::monostate, Non2xxResponseError, ExecuteOnHostCommandFailedError, ExecuteOnHostCommandTimedOutError,
               ExecuteOnDeviceCommandFailedError, ExecuteOnDeviceCommandTimedOutError,
               GetContextValueUnresolvedJsonPathsError>
      kind_;
};

template <typename T>
using Result = std::expected<T, Error>;

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<CopyToDeviceResponse> CopyToDevice(const CopyToDeviceRequest& request) = 0;
  // A non-zero exit code or a time-out is an error that carries the response.
  virtual Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request) = 0;
  virtual Result<ExecuteOnHostResponse> ExecuteOnHost(const ExecuteOnHostRequest& request) = 0;
  virtual Result<GetContextStringResponse> GetContextString(const GetContextStringRequest& request) = 0;
  // Unresolved paths are an error that carries the response.
  virtual Result<GetContextValueResponse> GetContextValue(const GetContextValueRequest& request) = 0;
  virtual Result<PollForNotificationsResponse> PollForNotifications() = 0;
  virtual Result<ReadFromDeviceResponse> ReadFromDevice(const ReadFromDeviceRequest& request) = 0;
  virtual Result<SendResultResponse> SendResult(const SendResultRequest& request) = 0;
};

// Reads VETRA_SERVER_PORT (required), VETRA_SECRET and VETRA_UNIQUE_ID.
Result<std::shared_ptr<Client>> NewClient();
// A client for "http://localhost:<port>" with the given secret and unique id.
std::shared_ptr<Client> NewClientFor(std::string port, std::string secret, std::string uniqueId);

}  // namespace vetraclient
