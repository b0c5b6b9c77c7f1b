// Test filters: predicates that select the test cases of a suite task, by group id or by
// test case id (exact, case-sensitive comparison).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vetra/device/types.h"
#include "vetra/suite/types.h"

namespace filter {

struct FilterContext {
  const suite::TestCase& TestCase;
  const device::DevicePool* DevicePool;  // null when the task has no pool
};

class TestFilter {
 public:
  virtual ~TestFilter() = default;
  virtual bool Filter(const FilterContext& context) const = 0;
};

// Accepts a test case whose GroupId is one of `groupIds`.
std::shared_ptr<TestFilter> NewGroupFilter(std::vector<std::string> groupIds);
// Accepts a test case whose Id is one of `testIds`.
std::shared_ptr<TestFilter> NewTestCaseFilter(std::vector<std::string> testIds);

}  // namespace filter
