// fernleaf-ipc: publish and subscribe from inside a component, through the runtime's
// messaging socket (FLC_IPC_SOCKET, FLC_IPC_TOKEN from the component's environment).
//
//   fernleaf-ipc publish TOPIC MESSAGE
//   fernleaf-ipc subscribe TOPIC        prints each message's payload on a line of its own
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/crypto.h"

namespace {

using Json = nlohmann::json;

int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one line; false at the end of the connection.
bool ReadLine(int fd, std::string& buf, std::string& line) {
  while (true) {
    auto nl = buf.find('\n');
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* socket_path = std::getenv("FLC_IPC_SOCKET");
  const char* token = std::getenv("FLC_IPC_TOKEN");
  std::string op = argc > 1 ? argv[1] : "";
  if (!socket_path || !token || !((op == "publish" && argc == 4) || (op == "subscribe" && argc == 3))) {
    std::cerr << "usage (inside a component): fernleaf-ipc publish TOPIC MESSAGE | fernleaf-ipc subscribe TOPIC\n";
    return 2;
  }
  int fd = Connect(socket_path);
  if (fd < 0) {
    std::cerr << "the runtime's messaging socket is not reachable: " << socket_path << "\n";
    return 1;
  }
  Json req = {{"token", token}, {"op", op == "publish" ? "Publish" : "Subscribe"}, {"topic", argv[2]}};
  if (op == "publish") req["payload"] = base::Base64Encode(argv[3]);
  std::string out = req.dump() + "\n";
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return 1;
  std::string buf, line;
  if (!ReadLine(fd, buf, line)) return 1;
  Json reply = Json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.value("ok", false)) {
    std::cerr << "Error: " << (reply.is_object() ? reply.value("error", line) : line) << "\n";
    return 1;
  }
  if (op == "publish") return 0;
  while (ReadLine(fd, buf, line)) {
    Json m = Json::parse(line, nullptr, false);
    if (!m.is_object()) continue;
    auto payload = base::Base64Decode(m.value("payload", ""));
    if (payload) std::cout << *payload << std::endl;
  }
  return 0;
}
