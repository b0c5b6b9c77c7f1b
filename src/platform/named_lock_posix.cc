// Named lock on Linux: a unix socket bound to a name in the abstract namespace. Binding is
// atomic, a second bind of the name fails with EADDRINUSE (the "held" answer), and the
// kernel frees the name the moment the holding process dies, with no file left behind to
// clean up and no folder that must be writable. The socket is close-on-exec, so children
// never inherit the lock. Processes in other network namespaces do not see the name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "platform/fd_posix.h"
#include "platform/named_lock.h"

namespace platform {

namespace {

constexpr char kNamePrefix[] = "vetra.lock.";

class SocketLock : public NamedLock {
 public:
  explicit SocketLock(std::string key) : key_(std::move(key)) {}

  const std::string& Key() const override { return key_; }

  base::Result<bool> TryLock() override {
    std::lock_guard lock(mu_);
    if (fd_.get() >= 0) return true;
    posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(posix::SysError("socket", errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = std::string(kNamePrefix) + key_;
    // sun_path[0] stays NUL: the abstract namespace.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      if (errno == EADDRINUSE) return false;
      return std::unexpected(posix::SysError("bind " + key_, errno));
    }
    fd_ = std::move(fd);
    return true;
  }

  base::Status Unlock() override {
    std::lock_guard lock(mu_);
    if (fd_.get() < 0) return base::Err(base::Sprintf("lock %q is not held", key_));
    int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(posix::SysError("close", errno));
    return base::Ok();
  }

 private:
  const std::string key_;
  std::mutex mu_;
  posix::UniqueFd fd_;
};

bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > 80) return false;
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

base::Result<std::unique_ptr<NamedLock>> NewNamedLock(const std::string& key) {
  if (!ValidKey(key)) return base::Err(base::Sprintf("invalid lock key %q", key));
  return std::make_unique<SocketLock>(key);
}

}  // namespace platform
