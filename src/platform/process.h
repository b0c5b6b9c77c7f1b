// Child processes: program look-up, start without a shell in a process group of their own
// whose leader dies with the runner, output pipes drained for a short grace after the child
// ends, wait with a time-out, group kill, and a journal of the groups still running.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process_group.h"
#include "platform/stream.h"

namespace platform {

// Where a standard stream of the child goes.
enum class Stdio { kPipe, kNull, kInherit };

struct ProcessOptions {
  // Looked up in PATH when it holds no "/"; a relative path with "/" is taken from `dir`.
  std::string program;
  // Arguments after the program name, passed as they are.
  std::vector<std::string> args;
  // NAME=value entries, a later entry replacing an earlier one of the same name;
  // nullopt inherits the runner's environment.
  std::optional<std::vector<std::string>> env;
  // Working folder; empty keeps the runner's.
  std::string dir;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  // After the child has ended, its pipes are read for this long at most (a grandchild that
  // keeps them open must not hold the reader), then they report their end and close.
  std::chrono::nanoseconds drain_grace = std::chrono::seconds(2);
  // Tell the group journal (below) of the child's group while it runs.
  bool record_group = false;
  // The child's leader gets SIGKILL when the starting thread ends; false for a child that
  // must outlive the runner (its watchdog).
  bool die_with_runner = true;
};

// Learns of the process groups started with `record_group`: when each starts and when its
// leader has been reaped, so that groups left behind by a runner that died can be found.
class GroupJournal {
 public:
  virtual ~GroupJournal() = default;
  virtual void Started(int pgid, const ProcessStamp& leader) = 0;
  virtual void Ended(int pgid) = 0;
};

// The process-wide journal; null for none.
void SetGroupJournal(std::shared_ptr<GroupJournal> journal);

struct ExitStatus {
  int exit_code = -1;  // -1 when the child was ended by a signal
  int signal = 0;      // the ending signal, 0 after a normal exit
  bool Success() const { return exit_code == 0; }
  // "exit status 3", "signal: killed".
  std::string String() const;
  // Ok after exit code 0, else an error carrying String().
  base::Status AsError() const;
};

// A started child. Its leader gets SIGKILL when the thread that started it ends (with the
// runner, or before it: start children from threads that outlive them; a set-user-ID
// program loses this). Each pipe is read (or written) by one thread at a time; Pid, WaitFor,
// Wait and Kill may be called from any thread. Destroying a child that has not been waited
// for kills its group if it still runs and reaps it, so no zombie is left behind.
class Process {
 public:
  virtual ~Process() = default;
  virtual int Pid() const = 0;
  // Null unless the stream was started as kPipe.
  virtual Reader* Stdout() = 0;
  virtual Reader* Stderr() = 0;
  virtual Writer* Stdin() = 0;
  // True once the child has ended (at once when it already has). Does not reap, so a
  // child that is still running afterwards can be killed and then waited for.
  virtual bool WaitFor(std::chrono::nanoseconds timeout) = 0;
  // Blocks until the child ends and reaps it; later calls return the same status.
  virtual base::Result<ExitStatus> Wait() = 0;
  // Kills the child's whole process group. An error once the child has been reaped.
  virtual base::Status Kill() = 0;
};

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& options);

// Finds a program by name in the runner's PATH, as a shell would.
base::Result<std::string> LookPath(std::string_view name);

// The runner's own environment as NAME=value entries.
std::vector<std::string> Environ();

// Keeps the last entry of each name, at the position of that last entry.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env);

}  // namespace platform
