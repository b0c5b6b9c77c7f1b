/*
 * Renders suites, groups and test cases as indented JSON objects whose lists hold id, title and
 * details entries; an empty list becomes null. A suite's id is "<Id>_<Version>".
 */
#include "vetra/command/listing.h"

#include "base/json.h"

namespace command {

using base::json::OrderedJson;

namespace {

template <typename T, typename IdOf>
OrderedJson Items(const std::vector<T>& items, IdOf idOf) {
  // Null rather than an empty array when there are no items.
  if (items.empty()) return nullptr;
  OrderedJson arr = OrderedJson::array();
  for (const auto& it : items) arr.push_back(OrderedJson{{"id", idOf(it)}, {"title", it.Title}, {"details", it.Details}});
  return arr;
}

// 4-space indent, with a trailing newline.
std::string Print(const OrderedJson& j) { return base::json::Dump(j, 4) + "\n"; }

}  // namespace

std::string SuitesListing(const std::vector<suite::Suite>& suites) {
  return Print(OrderedJson{{"suites", Items(suites, [](const suite::Suite& s) { return s.Id + "_" + s.Version; })}});
}

std::string GroupsListing(const std::string& suiteId, const std::vector<suite::TestGroup>& groups) {
  return Print(OrderedJson{{"suiteId", suiteId}, {"groups", Items(groups, [](const auto& g) { return g.Id; })}});
}

std::string TestCasesListing(const std::string& suiteId, const std::string& groupId,
                             const std::vector<suite::TestCase>& testCases) {
  return Print(OrderedJson{
      {"suiteId", suiteId}, {"groupId", groupId}, {"testcases", Items(testCases, [](const auto& t) { return t.Id; })}});
}

}  // namespace command
