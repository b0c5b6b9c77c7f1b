// One running version of a user component: its install step, its long-running Run step as
// the component user in a process group of its own (restarted a few times after a failure),
// its output in logs/<name>.log, and stopping it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "os_posix.h"
#include "recipe.h"

namespace standin {

enum class ComponentState { kNew, kInstalled, kStarting, kRunning, kStopping, kFinished, kErrored, kBroken };
const char* StateName(ComponentState s);

struct ComponentEnv {
  std::string root;
  std::string thing_name;
  PosixUser user;
  std::shared_ptr<base::log::Logger> log;  // the runtime's own log
  std::chrono::milliseconds stop_timeout{5000};
  std::chrono::milliseconds install_timeout{120000};
  int max_restarts = 3;
  // Messaging socket and its client tool, handed to the component in its environment; empty
  // when the runtime has no messaging.
  std::string ipc_socket;
  std::string ipc_client;
  // Name of the log under logs/ (without ".log"); empty: the component's name.
  std::string log_name;
};

class Component {
 public:
  Component(ComponentEnv env, Recipe recipe, std::string configuration_json, std::string fingerprint,
            std::string artifacts_dir, std::string decompressed_dir);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // Runs the install step (which must succeed) and starts Run; without Run the component is
  // FINISHED once installed.
  base::Status Start();
  // Ends Run (terminate, then kill after the stop timeout) and runs the shutdown step.
  void Stop();

  ComponentState state() const;
  const Recipe& recipe() const { return recipe_; }
  const std::string& configuration() const { return configuration_; }
  const std::string& fingerprint() const { return fingerprint_; }
  // The secret that identifies this component on the messaging socket.
  const std::string& token() const { return token_; }
  std::string LogPath() const;

 private:
  base::Status Prepare();
  std::vector<std::string> ChildEnv() const;
  std::string Expand(const std::string& script) const;
  base::Result<pid_t> SpawnScript(const std::string& script);
  void Note(std::string_view msg);
  void Watch();

  ComponentEnv env_;
  Recipe recipe_;
  std::string configuration_;
  std::string fingerprint_;
  std::string artifacts_dir_;
  std::string decompressed_dir_;
  std::string work_dir_;
  std::string token_;
  int log_fd_ = -1;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  ComponentState state_ = ComponentState::kNew;
  pid_t pid_ = 0;
  bool stopping_ = false;
  bool exited_ = true;
  std::thread watcher_;
};

}  // namespace standin
