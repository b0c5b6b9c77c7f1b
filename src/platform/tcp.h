// Outgoing TCP connections with a time limit on the set-up alone, so that a protocol on top
// (the SSH handshake) keeps its own limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace platform {

// A connected, blocking socket; the caller owns it. Errors read "dial tcp <host>:<port>: ...".
base::Result<int> DialTcp(const std::string& host, int64_t port, std::chrono::nanoseconds timeout);
void CloseSocket(int fd);

}  // namespace platform
