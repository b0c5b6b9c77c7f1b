// The suite manager: loads every suite folder under the test path once, skipping broken
// suites with a log line, and answers lookups by suite key, group and test case.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/suite/types.h"

namespace suite {

class SuiteManager {
 public:
  virtual ~SuiteManager() = default;
  virtual bool CompareTestSuiteVersionString(const std::string& a, const std::string& b) const = 0;
  virtual std::string FindLatestSuiteById(const std::string& suiteId) const = 0;
  virtual base::Result<std::vector<TestGroup>> ListGroups(const std::string& suiteKey) const = 0;
  virtual std::vector<Suite> ListSuites() const = 0;
  virtual base::Result<std::vector<TestCase>> ListTestCases(const std::string& suiteKey,
                                                            const std::string& groupId) const = 0;
  virtual base::Result<TestGroup> SearchGroup(const std::string& groupId, const std::string& suiteId,
                                              const std::string& suiteVersion) const = 0;
  virtual base::Result<std::shared_ptr<const Suite>> SearchSuites(const std::string& suiteId,
                                                                  const std::string& suiteVersion) const = 0;
};

base::Result<std::shared_ptr<SuiteManager>> NewSuiteManager(const std::string& root);

// The installed suite with the highest version (by CompareVersionString), as
// "<suiteId>_<version>"; empty when none is installed.
std::string LatestSuiteKey(const SuiteManager& manager);

// The command line of a test case for this host's operating system.
base::Result<Command> GetCmdLine(const TestCase& testCase);
base::Result<Command> GetCmdLineFor(const TestCase& testCase, const std::string& os);

}  // namespace suite
