/*
 * Implements the client end of the component messaging socket. Open connects a Unix stream socket.
 * Publish and Subscribe each send one JSON request line through Request, which waits for the
 * single reply. After Subscribe succeeds, Next reads one message per line from the same
 * connection. ReadLine keeps bytes past a newline in buf_, so a reply and the first message that
 * arrive in one read are both kept.
 */
#include "component_ipc_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/format.h"

namespace standin {

using Json = nlohmann::json;

base::Result<MessagingConnection> MessagingConnection::Open(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An empty path, meaning FLC_IPC_SOCKET was unset, is rejected here instead of at connect.
  if (socket_path.empty() || socket_path.size() >= sizeof(addr.sun_path))
    return base::Err(base::Sprintf("unusable messaging socket path %q", socket_path));
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Err(base::Sprintf("socket: %v", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return base::Err(base::Sprintf("the runtime's messaging socket %v is not reachable: %v", socket_path,
                                   std::strerror(e)));
  }
  return MessagingConnection(fd);
}

MessagingConnection::MessagingConnection(MessagingConnection&& other) noexcept
    : fd_(other.fd_), buf_(std::move(other.buf_)) {
  // The moved-from object gives up the descriptor so only one destructor closes it.
  other.fd_ = -1;
}

MessagingConnection::~MessagingConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool MessagingConnection::ReadLine(std::string& line) {
  while (true) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of stream or a read error ends the line stream; a partial line left in buf_ is
    // discarded.
    if (n <= 0) return false;
    buf_.append(chunk, n);
  }
}

base::Status MessagingConnection::Request(const std::string& line) {
  std::string out = line + "\n";
  // A single send must write the whole line; a short write is reported as failure.
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    return base::Err(base::Sprintf("sending to the runtime failed: %v", std::strerror(errno)));
  std::string reply_line;
  if (!ReadLine(reply_line)) return base::Err("the runtime closed the messaging connection without a reply");
  Json reply = Json::parse(reply_line, nullptr, false);
  if (!reply.is_object()) return base::Err(base::Sprintf("the runtime's reply is not JSON: %v", reply_line));
  // A reply without a true "ok" is a refusal. Its "error" text is used when it is a string, and
  // otherwise the raw line.
  if (!reply.value("ok", false)) {
    const Json* e = reply.contains("error") ? &reply["error"] : nullptr;
    return base::Err(e && e->is_string() ? e->get<std::string>() : reply_line);
  }
  return base::Ok();
}

base::Status MessagingConnection::Publish(const std::string& token, const std::string& topic,
                                          const std::string& payload) {
  Json req = {{"token", token}, {"op", "Publish"}, {"topic", topic}, {"payload", base::Base64Encode(payload)}};
  return Request(req.dump());
}

base::Status MessagingConnection::Subscribe(const std::string& token, const std::string& filter) {
  Json req = {{"token", token}, {"op", "Subscribe"}, {"topic", filter}};
  return Request(req.dump());
}

std::optional<ComponentMessage> MessagingConnection::Next() {
  std::string line;
  while (ReadLine(line)) {
    Json m = Json::parse(line, nullptr, false);
    // Lines that are not objects with string topic and payload, or whose payload is not valid
    // Base64, are skipped instead of ending the subscription.
    if (!m.is_object() || !m["topic"].is_string() || !m["payload"].is_string()) continue;
    auto payload = base::Base64Decode(m["payload"].get<std::string>());
    if (!payload) continue;
    return ComponentMessage{m["topic"].get<std::string>(), std::move(*payload)};
  }
  return std::nullopt;
}

}  // namespace standin
