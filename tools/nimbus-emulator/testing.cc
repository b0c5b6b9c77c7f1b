/*
 * Runs the emulator as a child process for tests and talks to its admin interface over HTTP. Start
 * spawns the binary with its stdout on a pipe and reads the first line as the listening port.
 * Stop, or the destructor, ends the child with SIGTERM and reaps it. AdminClient sends each
 * request to the base URL, turns any non-200 reply into an error, and its convenience calls drop
 * the reply body.
 */
#include "testing.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "nimbus/http.h"

// The parent's environment is passed on unchanged to the child.
extern char** environ;

namespace emulator {

std::string DefaultEmulatorBinary() {
#ifdef NIMBUS_EMULATOR_BINARY
  return NIMBUS_EMULATOR_BINARY;
#else
  // posix_spawn does not search PATH, so this bare name is resolved against the working directory.
  return "nimbus-emulator";
#endif
}

base::Result<std::unique_ptr<EmulatorProcess>> EmulatorProcess::Start(const std::vector<std::string>& args,
                                                                       const std::string& binary) {
  int out[2];
  if (pipe(out) != 0) return base::Err("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout and both original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> argv_s = {binary, "--port", "0"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that a child exiting early gives end of file instead of a
  // wait until the deadline.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return base::Err("starting " + binary + " failed: " + std::to_string(rc));
  }
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls in 100 ms steps until a newline arrives, the 20-second deadline passes, or the pipe
  // closes.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int port = 0;
  try {
    // stoi reads the leading number and ignores the trailing newline; text that is not a number
    // leaves port 0.
    port = std::stoi(line);
  } catch (...) {
    port = 0;
  }
  if (port <= 0) {
    // A child that gave no port is killed and reaped so no process is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return base::Err("the emulator did not print its port (got \"" + line + "\")");
  }
  return std::unique_ptr<EmulatorProcess>(new EmulatorProcess(pid, port));
}

EmulatorProcess::~EmulatorProcess() { (void)Stop(); }

base::Status EmulatorProcess::Stop() {
  // pid_ is zeroed after the first stop, so later calls and the destructor do nothing.
  if (pid_ <= 0) return base::Ok();
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
  // A child ended by a signal, rather than by exiting with 0, counts as an error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::Err("the emulator did not exit cleanly");
  return base::Ok();
}

base::Result<std::string> AdminClient::Send(const std::string& method, const std::string& path,
                                            const std::string& body) const {
  // Built once, on the first call, and shared by every AdminClient.
  static auto client = nimbus::NewHttpClient(std::chrono::seconds(10));
  nimbus::Request req;
  req.method = method;
  req.url = base_url_ + path;
  req.body = body;
  // Content-Type is set only with a body; Reset posts none.
  if (!body.empty()) req.headers.Set("Content-Type", "application/json");
  auto resp = client->Do(req);
  if (!resp) return base::Err(resp.error());
  if (resp->status != 200) return base::Err(method + " " + path + ": " + resp->status_text + ": " + resp->body);
  return resp->body;
}

base::Result<std::string> AdminClient::Get(const std::string& path) const { return Send("GET", path, ""); }
base::Result<std::string> AdminClient::Post(const std::string& path, const std::string& json) const {
  return Send("POST", path, json);
}
base::Result<std::string> AdminClient::Delete(const std::string& path) const { return Send("DELETE", path, ""); }

base::Status AdminClient::Script(const std::string& json) const {
  auto r = Post("/_emu/faults", json);
  if (!r) return base::Err(r.error());
  return base::Ok();
}

base::Status AdminClient::SetTestSuiteReply(const std::string& json) const {
  auto r = Post("/_emu/testsuite/replies", json);
  if (!r) return base::Err(r.error());
  return base::Ok();
}

base::Status AdminClient::Reset() const {
  auto r = Post("/_emu/reset", "");
  if (!r) return base::Err(r.error());
  return base::Ok();
}

}  // namespace emulator
