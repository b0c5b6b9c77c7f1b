/*
 * Implements the control socket. IpcServer::Listen binds a unix stream socket with owner-only
 * permissions and starts Serve on a guarded thread. Serve polls with a 200 ms timeout so it
 * notices stop_, checks each caller's uid, and hands accepted connections to detached ServeOne
 * threads. active_, guarded by mu_, counts those threads, and Close waits on idle_ for it to reach
 * zero before closing the listening socket and unlinking the path. IpcCall is the client side: one
 * newline-terminated request out, one reply line back within a timeout.
 */
#include "ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "os_posix.h"
#include "thread_util.h"

namespace standin {
namespace {

// Cap on the bytes buffered for one message (1 MiB).
constexpr size_t kMaxLine = 1 << 20;

base::Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence >=; if it holds N bytes, paths of up to N-1
  // characters fit.
  if (path.size() >= sizeof(addr.sun_path))
    return base::Err(base::Sprintf("socket path %v is too long for a unix socket", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Reads up to the first line break, waiting at most `timeout` for each chunk.
base::Result<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string buf;
  char chunk[4096];
  // Bytes after the first newline are discarded, so each connection carries exactly one message.
  while (buf.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The timeout applies to each wait for data, not to the whole message.
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r == 0) return base::Err("timed out waiting for the other side");
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Err(base::Sprintf("poll: %v", std::strerror(errno)));
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(base::Sprintf("read: %v", std::strerror(errno)));
    }
    // End of stream; a buffer without a newline then becomes an error below.
    if (n == 0) break;
    buf.append(chunk, n);
    // Checked after appending, so the buffer can exceed the cap by up to one chunk before the
    // error.
    if (buf.size() > kMaxLine) return base::Err("message too long");
  }
  auto nl = buf.find('\n');
  if (nl == std::string::npos) return base::Err("connection closed before a full message");
  return buf.substr(0, nl);
}

base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer give EPIPE here instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(base::Sprintf("write: %v", std::strerror(errno)));
    }
    data.remove_prefix(n);
  }
  return base::Ok();
}

}  // namespace

std::string ControlSocketPath(const std::string& root) { return base::path::Join(root, "ipc", "cli.socket"); }

IpcServer::IpcServer(std::shared_ptr<base::log::Logger> log, Handler handler)
    : log_(std::move(log)), handler_(std::move(handler)) {}

IpcServer::~IpcServer() { Close(); }

base::Status IpcServer::Listen(const std::string& path) {
  auto addr = Address(path);
  if (!addr) return base::Err(addr.error());
  std::string dir = base::path::Dir(path);
  if (auto s = base::file::MkdirAll(dir, 0700); !s) return s;
  if (auto s = Chmod(dir, 0700); !s) return s;
  ::unlink(path.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return base::Err(base::Sprintf("socket: %v", std::strerror(errno)));
  // With umask 0177 the socket file bind creates has mode 0600; the old mask is restored right
  // after.
  mode_t old = ::umask(0177);
  int r = ::bind(fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr));
  ::umask(old);
  if (r != 0 || ::listen(fd_, 16) != 0) {
    // errno is saved before close can overwrite it.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    return base::Err(base::Sprintf("listen on %v: %v", path, std::strerror(e)));
  }
  path_ = path;
  // The serving thread starts only after fd_ and path_ are set, because Serve reads fd_.
  thread_ = StartGuardedThread(log_, "control socket", [this] { Serve(); });
  return base::Ok();
}

void IpcServer::Close() {
  // Serve sees stop_ within one 200 ms poll and returns, so join does not hang.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  {
    std::unique_lock lock(mu_);
    // Detached request threads use this object's handler_ and mu_, so Close must not return while
    // any is still running.
    idle_.wait(lock, [&] { return active_ == 0; });
  }
  // The fd_ check makes a second Close, such as the destructor's after an explicit one, skip the
  // close and unlink.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

void IpcServer::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    // Timeouts, EINTR and other poll failures just loop back to check stop_.
    if (r <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the uid the kernel recorded for the connecting process; only uid 0 or this
    // process's effective uid is served.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != ::geteuid())) {
      log_->Warn("control request refused: the caller is not root", {{"uid", static_cast<int64_t>(cred.uid)}});
      ::close(c);
      continue;
    }
    // Requests may take a while (a restart waits for the component to stop); serve each on
    // its own thread so that a status query is never stuck behind one.
    {
      std::lock_guard lock(mu_);
      ++active_;
    }
    std::thread t = StartGuardedThread(log_, "control request", [this, c] { ServeOne(c); });
    t.detach();
  }
}

void IpcServer::ServeOne(int fd) {
  // If no full line arrives, the handler is not called and the connection is just closed.
  auto line = ReadLine(fd, std::chrono::seconds(10));
  if (line) {
    std::string reply = handler_(*line);
    (void)WriteAll(fd, reply + "\n");
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // The last request to finish wakes a Close waiting for the server to go idle.
  if (--active_ == 0) idle_.notify_all();
}

base::Result<std::string> IpcCall(const std::string& path, const std::string& request_line,
                                  std::chrono::milliseconds timeout) {
  auto addr = Address(path);
  if (!addr) return base::Err(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Err(base::Sprintf("socket: %v", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    int e = errno;
    ::close(fd);
    return base::Err(base::Sprintf("the runtime is not reachable at %v: %v", path, std::strerror(e)));
  }
  auto s = WriteAll(fd, request_line + "\n");
  // The reply is read only if the whole request was written; the socket is closed on every path.
  base::Result<std::string> reply = s ? ReadLine(fd, timeout) : base::Result<std::string>(base::Err(s.error()));
  ::close(fd);
  return reply;
}

}  // namespace standin
