// The component side of the runtime's messaging socket (component_ipc.h): one connection per
// request, a Publish answered once, or a Subscribe followed by one line per message. Used by
// fernleaf-ipc and by the Flit function host.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace standin {

struct ComponentMessage {
  std::string topic;
  std::string payload;
};

class MessagingConnection {
 public:
  // Connects to the socket named by FLC_IPC_SOCKET.
  static base::Result<MessagingConnection> Open(const std::string& socket_path);
  MessagingConnection(MessagingConnection&& other) noexcept;
  MessagingConnection& operator=(MessagingConnection&&) = delete;
  ~MessagingConnection();

  // Both fail with the runtime's refusal ("unknown token", ...) or a broken connection.
  base::Status Publish(const std::string& token, const std::string& topic, const std::string& payload);
  base::Status Subscribe(const std::string& token, const std::string& filter);
  // The next message of a subscription; nullopt once the runtime closed the connection.
  std::optional<ComponentMessage> Next();

 private:
  explicit MessagingConnection(int fd) : fd_(fd) {}
  base::Status Request(const std::string& line);
  bool ReadLine(std::string& line);

  int fd_ = -1;
  std::string buf_;
};

}  // namespace standin
