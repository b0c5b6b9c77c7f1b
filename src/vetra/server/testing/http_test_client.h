// A bare HTTP/1.1 client for tests of the server: any method, any body, one connection per
// request, and the raw status, headers and body of the reply.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace server::testing {

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

base::Result<HttpResult> SendHttp(int port, std::string_view method, std::string_view path, std::string_view body);

}  // namespace server::testing
