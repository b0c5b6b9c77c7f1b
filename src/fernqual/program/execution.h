// One test-case process from start to end: the command line, bootstrap of the inputs, the
// test's set-up, run and result, and the run-once clean-up that a cancellation notice, an
// interrupt or the normal end may start; or, asked by the runner, a killed run's sweep.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "fernqual/program/sweep.h"
#include "fernqual/program/test_context.h"

namespace fernqual {

// Seams for tests; the defaults are the real client, handle factory, tests and process exit.
struct ExecutionOptions {
  EnvLookup env = ProcessEnv;
  std::function<base::Result<std::shared_ptr<vetraclient::Client>>()> newClient;
  std::function<base::Result<std::shared_ptr<device::CliActionsI>>(const std::string&,
                                                                    std::shared_ptr<vetraclient::Client>)>
      getHandle;
  std::function<base::Result<std::unique_ptr<Test>>(const std::string&, TestCaseExecutionContext&)> newTest;
  std::chrono::milliseconds pollPeriod{200};
  std::function<void(int)> exit;  // ends the process after a cancellation or an interrupt
  bool handleInterrupt = true;
  SweepDeps sweep{};
};

class TestExecution {
 public:
  // Parses the command line (an unknown flag prints the usage and exits with code 2).
  static std::unique_ptr<TestExecution> NewExecution(const std::vector<std::string>& args,
                                                     ExecutionOptions options = {});
  ~TestExecution();

  base::Status Execute();
  // Runs the test's, the device's and the cloud clean-up once to completion; a later call
  // waits for a running one and then does nothing.
  base::Status TestCleanup();

  TestCaseExecutionContext& Context() { return ctx_; }

 private:
  explicit TestExecution(ExecutionOptions options);
  // In sweep mode the inputs only: no test, no poller.
  base::Status Bootstrap(bool sweepOnly);
  base::Status RunTest();
  base::Status SendResult(vetraclient::TestResult result);
  void StartPoller();
  void StartInterruptHandler();
  void CleanUpAndExit();

  ExecutionOptions options_;
  TestCaseExecutionContext ctx_;
  std::unique_ptr<Test> test_;
  std::mutex mu_;  // guards the clean-up
  bool cleanUpCompleted_ = false;
  // Set once a cancellation or interrupt has begun the clean-up: no result goes out after it.
  std::atomic<bool> cancelled_{false};
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fernqual
