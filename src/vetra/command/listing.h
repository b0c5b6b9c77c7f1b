// The listing commands' JSON output: suites, groups and test cases with 4-space indent,
// members in a fixed order and null for an empty list.
#pragma once

#include <string>
#include <vector>

#include "vetra/suite/types.h"

namespace command {

std::string SuitesListing(const std::vector<suite::Suite>& suites);
std::string GroupsListing(const std::string& suiteId, const std::vector<suite::TestGroup>& groups);
std::string TestCasesListing(const std::string& suiteId, const std::string& groupId,
                             const std::vector<suite::TestCase>& testCases);

}  // namespace command
