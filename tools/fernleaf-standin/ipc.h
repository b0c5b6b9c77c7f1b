// The local control channel between fernleaf-cli and the running runtime: a unix socket in a
// folder only root can enter, one JSON request line and one JSON reply line per connection,
// and a peer check so that only root (or the runtime's own user) is served.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/log.h"

namespace standin {

// Where the socket of the runtime installed at `root` lives.
std::string ControlSocketPath(const std::string& root);

class IpcServer {
 public:
  using Handler = std::function<std::string(const std::string& request_line)>;
  IpcServer(std::shared_ptr<base::log::Logger> log, Handler handler);
  ~IpcServer();

  // Creates the socket (replacing a stale one), mode 0600 in a 0700 folder.
  base::Status Listen(const std::string& path);
  // Stops accepting, waits for the requests being served and removes the socket.
  void Close();

 private:
  void Serve();
  void ServeOne(int fd);

  std::shared_ptr<base::log::Logger> log_;
  Handler handler_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;  // requests being served
  std::thread thread_;
};

// Sends one request line and reads the reply line.
base::Result<std::string> IpcCall(const std::string& path, const std::string& request_line,
                                  std::chrono::milliseconds timeout);

}  // namespace standin
