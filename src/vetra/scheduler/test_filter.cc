/*
 * One list filter serves both factories: it holds the accepted ids and a pointer to the TestCase
 * string member it compares. The group and test case filters differ only in that member. Matching
 * is an exact linear search, so an empty list accepts nothing.
 */
#include "vetra/scheduler/test_filter.h"

#include <algorithm>

namespace filter {

namespace {

class listFilter : public TestFilter {
 public:
  listFilter(std::vector<std::string> ids, std::string suite::TestCase::*field) : ids_(std::move(ids)), field_(field) {}
  bool Filter(const FilterContext& c) const override {
    return std::find(ids_.begin(), ids_.end(), c.TestCase.*field_) != ids_.end();
  }

 private:
  std::vector<std::string> ids_;
  std::string suite::TestCase::*field_;
};

}  // namespace

std::shared_ptr<TestFilter> NewGroupFilter(std::vector<std::string> groupIds) {
  return std::make_shared<listFilter>(std::move(groupIds), &suite::TestCase::GroupId);
}

std::shared_ptr<TestFilter> NewTestCaseFilter(std::vector<std::string> testIds) {
  return std::make_shared<listFilter>(std::move(testIds), &suite::TestCase::Id);
}

}  // namespace filter
