// A small blocking HTTP/1.1 server on Boost.Beast: one thread per connection, any method,
// any body, every request handed to one handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http_types.h"

namespace emulator {

class HttpServer {
 public:
  using Handler = std::function<EmuResponse(const EmuRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();

  // Binds `address`:`port` (0: any free port) and starts accepting; returns the bound port.
  base::Result<int> Listen(const std::string& address, int port);
  // Stops accepting, ends open connections and waits for their threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
