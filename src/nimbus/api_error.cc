/*
 * Turns cloud replies and transport failures into ApiError values, and those into base::Error. A
 * reply body that decodes as an object with a Code or a Message supplies those fields; any other
 * body becomes the message, trimmed, with the status text as the fallback.
 */
#include "nimbus/api_error.h"

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace nimbus {

base::Error ApiError::ToError() const {
  // Example: code "Throttling", message "Rate exceeded", status 400 gives "Throttling: Rate
  // exceeded (status code: 400, request id: <id>)".
  std::string text = code.empty() ? message : (message.empty() ? code : code + ": " + message);
  // Status 0 marks a transport failure, which has no status or request id to append.
  if (status != 0) {
    text += base::Sprintf(" (status code: %d, request id: %s)", status, request_id);
  }
  // The services answer 404 for a resource that is not there: a deletion can count it gone.
  return base::Error(text, status == 404 ? base::ErrorKind::kNotFound : base::ErrorKind::kOther);
}

ApiError ApiErrorFromResponse(const Response& response) {
  ApiError e;
  e.status = response.status;
  e.request_id = response.headers.Value("X-Nimbus-Request-Id");
  auto parsed = base::json::Parse(response.body);
  if (parsed && parsed->is_object()) {
    std::string code, message;
    base::json::ObjectDecoder d(*parsed);
    d.Field("Code", code).Field("Message", message);
    // An object that decodes but has both fields empty falls through to the raw-body path below.
    if (d.status() && (!code.empty() || !message.empty())) {
      e.code = code;
      e.message = message;
      return e;
    }
  }
  e.message = base::TrimSpace(response.body);
  if (e.message.empty()) e.message = response.status_text;
  return e;
}

ApiError ApiErrorFromTransport(const base::Error& error) {
  ApiError e;
  e.message = error.message();
  return e;
}

}  // namespace nimbus
