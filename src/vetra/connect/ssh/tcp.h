// TCP connection set-up with a time limit, separate from the SSH handshake, so that the
// per-attempt limit bounds exactly the connection set-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace connectable::ssh {

// A connected, blocking socket; the caller owns it. Errors read "dial tcp <host>:<port>: ...".
base::Result<int> DialTcp(const std::string& host, int64_t port, std::chrono::nanoseconds timeout);
void CloseSocket(int fd);

}  // namespace connectable::ssh
