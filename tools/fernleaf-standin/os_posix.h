// The operating-system calls of the runtime that the shared platform layer lacks: resolving
// the component user, starting a child as that user in its own session, signalling a
// process group, and owning files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace standin {

struct PosixUser {
  std::string user_group;  // as configured, "user:group"
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups of the user, the group included
  std::string name;
  std::string home;
};

// Resolves "user[:group]" (names or numbers). The runtime never runs components as root, so
// a "user:group" that resolves to uid 0 or gid 0 is refused.
base::Result<PosixUser> ResolvePosixUser(const std::string& user_group);

struct SpawnOptions {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value, the whole environment
  std::string dir;
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: /dev/null
  int stderr_fd = -1;
  // False keeps the child in the caller's process group, so signals to that group reach it.
  bool new_session = true;
  std::optional<PosixUser> user;  // nullopt keeps the runtime's identity
};

// Starts the child, by default in a new session (its pid is then its process group id).
base::Result<pid_t> Spawn(const SpawnOptions& options);

// Signals the whole group `pgid`; a group that is gone is not an error.
void SignalGroup(pid_t pgid, int sig);
// Signals one process; one that is gone is not an error.
void SignalProcess(pid_t pid, int sig);

// Waits for `pid` up to `timeout`; the exit status (waitpid form) when it ended.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout);
// Blocks until `pid` ends; its waitpid status.
int WaitPidBlocking(pid_t pid);
// "exit status 3", "signal 15".
std::string DescribeStatus(int status);

base::Status Chown(const std::string& path, uid_t uid, gid_t gid);
base::Status Chmod(const std::string& path, int mode);

// The child of the loader or launcher gets `sig` when its parent dies, so a killed parent
// never leaves the runtime behind. Call in the child.
void DieWithParent(int sig);

}  // namespace standin
