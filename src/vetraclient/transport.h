// The HTTP side of the test client: POSTs a JSON body and returns the status and the whole
// reply body. Connections are kept open and reused; each call has one to itself.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace vetraclient {

struct HttpReply {
  int status = 0;
  std::string body;
};

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Waits as long as the server takes: command time-outs are the server's.
  base::Result<HttpReply> Post(const std::string& url, const std::string& body);

 private:
  void* Acquire();
  void Release(void* handle);

  std::mutex mu_;
  std::vector<void*> idle_;  // libcurl easy handles, each holding its live connection
};

}  // namespace vetraclient
