// Errors of cloud operations: the HTTP status, the service's error code and message, and
// the request id, turned into the runner's plain error value where only the text matters.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "nimbus/http.h"

namespace nimbus {

struct ApiError {
  int status = 0;          // 0: no HTTP reply at all (transport failure)
  std::string code;        // "Throttling", "AccessDeniedException", ...
  std::string message;
  std::string request_id;  // X-Nimbus-Request-Id of the reply

  // "<code>: <message>" (the message alone without a code), then the status and request id.
  base::Error ToError() const;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// Reads {"Code": ..., "Message": ...}; a body that is not such an object becomes the message.
ApiError ApiErrorFromResponse(const Response& response);
ApiError ApiErrorFromTransport(const base::Error& error);

}  // namespace nimbus
