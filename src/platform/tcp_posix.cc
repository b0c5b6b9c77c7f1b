/*
 * Resolves the host with getaddrinfo and tries each returned address in order, using a
 * non-blocking connect. All attempts share a single deadline. The first address that connects is
 * returned as a blocking socket with Nagle's algorithm turned off. If none connects, the error
 * from the last failed attempt is reported, and a time-out is worded as "i/o timeout".
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/tcp.h"

namespace platform {

namespace {
using Steady = std::chrono::steady_clock;

// Waits for a non-blocking connect to finish; returns 0 or an errno value.
int FinishConnect(int fd, Steady::time_point deadline) {
  // The loop repeats only on EINTR, and the remaining time is recomputed each pass, so interrupts
  // never extend the deadline.
  for (;;) {
    // Rounds down to whole milliseconds, so 0.9 ms left counts as a time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket may still have failed; SO_ERROR holds the outcome of the connect, 0
    // meaning success.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}
}  // namespace

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

base::Result<int> DialTcp(const std::string& host, int64_t port, std::chrono::nanoseconds timeout) {
  const std::string target = base::Sprintf("%s:%d", host, port);
  // The port is checked before any lookup; `target` is built first so that even this error names
  // host and port.
  if (port <= 0 || port > 65535) return base::Err(base::Sprintf("dial tcp %s: invalid port", target));
  addrinfo hints{};
  // AF_UNSPEC lets the lookup return both IPv4 and IPv6 addresses.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return base::Err(base::Sprintf("dial tcp %s: lookup %s: %s", target, host, gai_strerror(rc)));
  }
  // One deadline for all addresses: an address that uses up the whole time-out leaves no time for
  // the rest.
  const auto deadline = Steady::now() + timeout;
  // Reported only if no address ever set an error of its own.
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      // An immediate success leaves err at 0; only EINPROGRESS waits for completion.
      err = errno == EINPROGRESS ? FinishConnect(fd, deadline) : errno;
    }
    if (err == 0) {
      freeaddrinfo(list);
      int flags = fcntl(fd, F_GETFL);
      // A failure here is ignored and leaves the socket non-blocking.
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      int one = 1;
      // TCP_NODELAY sends small writes at once instead of holding them back to merge.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    ::close(fd);
    lastErr = err;
    // Remaining addresses are skipped once the shared deadline has passed.
    if (Steady::now() >= deadline) break;
  }
  freeaddrinfo(list);
  if (lastErr == ETIMEDOUT) return base::Err(base::Sprintf("dial tcp %s: i/o timeout", target));
  return base::Err(base::Sprintf("dial tcp %s: connect: %s", target, std::strerror(lastErr)));
}

}  // namespace platform
