// A bare HTTP/1.1 client for tests of the server: any method, any body, one connection per
// request, and the raw status, headers and body of the reply.
#pragma once

#include <chrono>
#include <map>
#include <optional>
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

// A raw client connection to 127.0.0.1: what a hostile or broken client sends, byte for
// byte, is up to the test.
class RawConn {
 public:
  explicit RawConn(int port);
  RawConn(RawConn&& o) noexcept;
  ~RawConn();
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view data);
  // Everything until the server closes, or until `limit` has passed (nullopt then).
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit);
  // At least `bytes` bytes, or nullopt if they do not come within `limit`.
  std::optional<std::string> ReadBytes(size_t bytes, std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

}  // namespace server::testing
