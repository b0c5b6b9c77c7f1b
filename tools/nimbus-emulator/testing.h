// Test support for code that talks to the emulator: the emulator program as a child process
// (ready once it printed its port) and a client of the /_emu/ admin interface.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace emulator {

// The nimbus-emulator program built beside the tests.
std::string DefaultEmulatorBinary();

class EmulatorProcess {
 public:
  // Starts `binary --port 0 <args>` and waits (up to 20 s) for the port line.
  static base::Result<std::unique_ptr<EmulatorProcess>> Start(const std::vector<std::string>& args = {},
                                                               const std::string& binary = DefaultEmulatorBinary());
  ~EmulatorProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // SIGTERM, then waits; an exit other than 0 is an error.
  base::Status Stop();

 private:
  EmulatorProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

// Calls of the admin interface; bodies are JSON texts.
class AdminClient {
 public:
  explicit AdminClient(std::string base_url) : base_url_(std::move(base_url)) {}

  base::Result<std::string> Get(const std::string& path) const;
  base::Result<std::string> Post(const std::string& path, const std::string& json) const;
  base::Result<std::string> Delete(const std::string& path) const;

  // POST /_emu/faults with one entry or an array.
  base::Status Script(const std::string& json) const;
  // POST /_emu/testsuite/replies.
  base::Status SetTestSuiteReply(const std::string& json) const;
  base::Result<std::string> Log() const { return Get("/_emu/log"); }
  base::Result<std::string> MetricBatches() const { return Get("/_emu/metrics/batches"); }
  base::Status Reset() const;

 private:
  base::Result<std::string> Send(const std::string& method, const std::string& path, const std::string& body) const;
  std::string base_url_;
};

}  // namespace emulator
