// The name of the test suite (id and version) for which the configuration files were last
// made, kept in the store for the suite auto-update.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace store {

inline constexpr char kExecutedTestSuiteVersionBucket[] = "executedTestSuiteVersion";
inline constexpr char kPreviousTestSuiteVersionKey[] = "previousTestSuiteVersion";

class ExecTestSuiteVersionInterface {
 public:
  virtual ~ExecTestSuiteVersionInterface() = default;
  // The stored name, or the store's not-found error when none was stored.
  virtual base::Result<std::string> StatPreviousTestSuiteVersion() = 0;
  virtual base::Status WriteTestSuiteVersion(const std::string& version) = 0;
};

base::Result<std::shared_ptr<ExecTestSuiteVersionInterface>> NewExecTestSuiteVersionDb(const std::string& storageDir);

}  // namespace store
