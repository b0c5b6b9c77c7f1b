/*
 * Serves the messaging socket that components use to publish and subscribe. Listen binds a
 * world-writable Unix socket and starts an accept thread. Serve hands each connection to a
 * detached handler counted in active_. ServeOne reads one JSON line, resolves the token to a
 * component name through the TokenCheck, and then either publishes once or holds a subscription
 * open. Close sets stop_, joins the accept thread, and waits until active_ reaches zero before
 * removing the socket.
 */
#include "component_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "os_posix.h"
#include "thread_util.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL turns a hung-up peer into a false
// return instead of SIGPIPE.
bool SendLine(int fd, const std::string& line) {
  std::string data = line + "\n";
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(n);
  }
  return true;
}

// The first line of the connection, waiting at most 10 s.
std::optional<std::string> ReadRequest(int fd) {
  std::string buf;
  char chunk[4096];
  // Stops at the first newline, or at 1 MiB without one, which counts as failure. Each wait for
  // more data is limited separately.
  while (buf.find('\n') == std::string::npos && buf.size() < (1 << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, n);
  }
  auto nl = buf.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  // Any bytes received after the newline are dropped.
  return buf.substr(0, nl);
}

std::string Fail(const std::string& message) { return Json{{"ok", false}, {"error", message}}.dump(); }

}  // namespace

std::string ComponentSocketPath(const std::string& root) {
  return base::path::Join(root, "ipc-components", "messaging.socket");
}

ComponentIpcServer::ComponentIpcServer(std::shared_ptr<base::log::Logger> log, MessageBroker& broker, TokenCheck check)
    : log_(std::move(log)), broker_(broker), check_(std::move(check)) {}

ComponentIpcServer::~ComponentIpcServer() { Close(); }

base::Status ComponentIpcServer::Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path plus its terminating NUL must fit in sun_path.
  if (path.size() >= sizeof(addr.sun_path)) return base::Err(base::Sprintf("socket path %v is too long", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::string dir = base::path::Dir(path);
  if (auto s = base::file::MkdirAll(dir, 0755); !s) return s;
  if (auto s = Chmod(dir, 0755); !s) return s;
  ::unlink(path.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return base::Err(base::Sprintf("socket: %v", std::strerror(errno)));
  // Mode 0666 lets component users, who run as another account, connect; the token check is what
  // tells them apart.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0666) != 0 ||
      ::listen(fd_, 32) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    return base::Err(base::Sprintf("listen on %v: %v", path, std::strerror(e)));
  }
  path_ = path;
  thread_ = StartGuardedThread(log_, "component socket", [this] { Serve(); });
  return base::Ok();
}

void ComponentIpcServer::Close() {
  stop_ = true;
  // The accept loop notices stop_ within one 200 ms poll, so the join is short. After it returns,
  // no new handler can be counted.
  if (thread_.joinable()) thread_.join();
  {
    std::unique_lock lock(mu_);
    // Subscription handlers also poll stop_ every 200 ms, so this wait ends once each of them
    // notices it.
    idle_.wait(lock, [&] { return active_ == 0; });
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

void ComponentIpcServer::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The short poll timeout is what lets the loop see stop_ without another wakeup.
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    {
      std::lock_guard lock(mu_);
      // The count is raised before the thread starts, so Close cannot see zero while a handler is
      // still pending.
      ++active_;
    }
    std::thread t = StartGuardedThread(log_, "component request", [this, c] {
      ServeOne(c);
      ::close(c);
      std::lock_guard lock(mu_);
      if (--active_ == 0) idle_.notify_all();
    });
    t.detach();
  }
}

void ComponentIpcServer::ServeOne(int fd) {
  auto line = ReadRequest(fd);
  if (!line) return;
  // Parsing with exceptions off returns a discarded value for malformed input instead of throwing.
  Json req = Json::parse(*line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    SendLine(fd, Fail("request is not a JSON object"));
    return;
  }
  // A missing or non-string field reads as the empty string.
  auto text = [&](const char* key) { return req.contains(key) && req[key].is_string() ? req[key].get<std::string>() : ""; };
  auto component = check_(text("token"));
  if (!component) {
    log_->Warn("component request refused: unknown token");
    SendLine(fd, Fail("unknown component token"));
    return;
  }
  const std::string op = text("op"), topic = text("topic");
  if (op == "Publish") {
    auto payload = base::Base64Decode(text("payload"));
    if (!payload) {
      SendLine(fd, Fail("payload is not Base64"));
      return;
    }
    auto s = broker_.Publish(topic, *payload);
    log_->Debug("component published", {{"component", *component}, {"topic", topic}});
    SendLine(fd, s ? Json{{"ok", true}}.dump() : Fail(s.error().message()));
    return;
  }
  if (op != "Subscribe") {
    SendLine(fd, Fail(base::Sprintf("unknown request %q", op)));
    return;
  }
  // Shared with the deliveries, which may still run after the component hung up: once
  // closed, nothing writes to the descriptor again.
  struct Conn {
    std::mutex mu;
    int fd;
    bool open = true;
  };
  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  auto id = broker_.Subscribe(topic, [conn](const std::string& t, const std::string& payload) {
    std::lock_guard lock(conn->mu);
    // Returns false once the subscriber has gone or the send fails.
    return conn->open && SendLine(conn->fd, Json{{"topic", t}, {"payload", base::Base64Encode(payload)}}.dump());
  });
  if (!id) {
    SendLine(fd, Fail(id.error().message()));
    return;
  }
  {
    // Taking conn->mu keeps a delivery from writing its bytes into the middle of the
    // acknowledgement line.
    std::lock_guard lock(conn->mu);
    SendLine(fd, Json{{"ok", true}}.dump());
  }
  // Held open until the component hangs up or the runtime stops.
  char sink[256];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    // Anything the component sends is read and discarded; a read of zero or less means it hung up.
    if (r > 0 && ::read(fd, sink, sizeof sink) <= 0) break;
  }
  // After Unsubscribe, open is cleared under the lock, so a delivery already inside the callback
  // finishes first and later ones write nothing. The caller closes fd only after this returns.
  broker_.Unsubscribe(*id);
  std::lock_guard lock(conn->mu);
  conn->open = false;
}

}  // namespace standin
