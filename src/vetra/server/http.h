// One HTTP exchange as the handler framework sees it: the request's method, path and body,
// and the writer of its single reply. Keeps the network library out of handler code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace server {

struct HttpRequest {
  std::string Method;
  std::string Path;  // without the query
  std::string Body;
  // Set when the body could not be read completely.
  std::optional<base::Error> BodyError;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Sends status, headers and body; called once per request.
  virtual base::Status WriteResponse(int status, std::string_view body) = 0;
};

}  // namespace server
