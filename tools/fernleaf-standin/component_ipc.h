// The socket through which components publish and subscribe. Components run as another user,
// so it is reachable by everyone and each request must carry the token that the runtime gave
// that component in its environment (FLC_IPC_TOKEN).
//
// One JSON request line per connection: {"token", "op": "Publish", "topic", "payload" (Base64)}
// answered {"ok": true} or {"ok": false, "error"}; or {"token", "op": "Subscribe", "topic"}
// answered {"ok": true}, then one line {"topic", "payload" (Base64)} per message until the
// component closes the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "message_broker.h"

namespace standin {

std::string ComponentSocketPath(const std::string& root);

class ComponentIpcServer {
 public:
  // `component_for_token` names the component a token belongs to.
  using TokenCheck = std::function<std::optional<std::string>(const std::string& token)>;
  ComponentIpcServer(std::shared_ptr<base::log::Logger> log, MessageBroker& broker, TokenCheck check);
  ~ComponentIpcServer();

  base::Status Listen(const std::string& path);
  void Close();

 private:
  void Serve();
  void ServeOne(int fd);

  std::shared_ptr<base::log::Logger> log_;
  MessageBroker& broker_;
  TokenCheck check_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
  std::thread thread_;
};

}  // namespace standin
