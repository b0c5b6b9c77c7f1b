// The TestRunTracker: the registry of running test runs by unique id, through which the
// server's handlers find a request's run, with start/end hooks and the stop-all flag.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "vetra/testrun/testrun.h"

namespace testrun {

using TestRunEventHandler = std::function<base::Status(const std::string& uniqueId)>;

class TestRunTracker {
 public:
  virtual ~TestRunTracker() = default;
  virtual base::Status DeleteTestRun(const std::string& uniqueId) = 0;
  virtual base::Result<std::shared_ptr<Testrun>> GetTestRun(const std::string& uniqueId) = 0;
  virtual void RegisterTestRunEndHook(TestRunEventHandler hook, bool suppressErrors) = 0;
  virtual void RegisterTestRunStartHook(TestRunEventHandler hook, bool suppressErrors) = 0;
  virtual void SetShouldAllTestRunsStop() = 0;
  virtual bool ShouldAllTestRunsStop() const = 0;
  virtual base::Status StoreTestRun(const std::string& uniqueId, std::shared_ptr<Testrun> testRun) = 0;
};

std::shared_ptr<TestRunTracker> NewTestRunTracker(std::shared_ptr<base::log::Logger> logger);

}  // namespace testrun
