/*
 * Two Filter implementations stand behind these factories. The test-run filter asks the tracker,
 * on each call, for the run with the given unique id and derives the device id, resource ids and
 * resource names from it. The static filter ignores the unique id and answers from ids and names
 * fixed at construction. The factory rejects a resource with no names, so later lookups on a
 * static filter fail only for ids it does not hold.
 */
#include "vetra/connect/filter.h"

#include "base/format.h"

namespace connectable {

namespace {

class testRunFilter : public Filter {
 public:
  explicit testRunFilter(std::shared_ptr<testrun::TestRunTracker> tracker) : testRunTracker_(std::move(tracker)) {}

  // The device id stays empty when the run has no device, and null entries among the matched
  // devices are skipped.
  base::Result<ConnectableIds> GetConnectableIds(const std::string& uniqueId) const override {
    auto run = testRunTracker_->GetTestRun(uniqueId);
    if (!run) return base::Err(base::Sprintf("couldn't get test run: %s", run.error()));
    ConnectableIds ids;
    if (auto d = (*run)->Device()) ids.DeviceId = d->Id;
    if (auto m = (*run)->MatchedResources()) {
      for (const auto& r : m->Devices)
        if (r) ids.ResourceIds.push_back(r->Id);
    }
    return ids;
  }

  std::string GetConnectionId(const std::string& uniqueId) const override { return uniqueId; }

  // Collects the Name of each matched device whose Id equals resourceId, so two entries with one
  // id yield two names. It fails when the run has no resources at all or when none match.
  base::Result<std::vector<std::string>> GetNamesForResource(const std::string& uniqueId,
                                                             const std::string& resourceId) const override {
    auto run = testRunTracker_->GetTestRun(uniqueId);
    if (!run) return base::Err(base::Sprintf("couldn't get test run: %s", run.error()));
    auto m = (*run)->MatchedResources();
    if (!m || m->Devices.empty()) return base::Err("the test run does not have any resources");
    std::vector<std::string> names;
    bool found = false;
    for (const auto& r : m->Devices) {
      if (r && r->Id == resourceId) {
        found = true;
        names.push_back(r->Name);
      }
    }
    if (!found) return base::Err(base::Sprintf("no test run resources have id '%s'", resourceId));
    return names;
  }

 private:
  std::shared_ptr<testrun::TestRunTracker> testRunTracker_;
};

class staticFilter : public Filter {
 public:
  // Because the ids come from a map, resourceIds_ is sorted and free of duplicates.
  staticFilter(std::string deviceId, std::map<std::string, std::vector<std::string>> names)
      : deviceId_(std::move(deviceId)), resourceNamesById_(std::move(names)) {
    for (const auto& [id, _] : resourceNamesById_) resourceIds_.push_back(id);
  }

  base::Result<ConnectableIds> GetConnectableIds(const std::string&) const override {
    return ConnectableIds{deviceId_, resourceIds_};
  }
  // A debug session has a single shared connection, addressed by the empty id.
  std::string GetConnectionId(const std::string&) const override { return ""; }
  base::Result<std::vector<std::string>> GetNamesForResource(const std::string&,
                                                             const std::string& resourceId) const override {
    auto it = resourceNamesById_.find(resourceId);
    if (it == resourceNamesById_.end()) {
      return base::Err(base::Sprintf(
          "no resource with id '%s' is allocated for the debug session. Please check your VETRA command line arguments",
          resourceId));
    }
    return it->second;
  }

 private:
  std::string deviceId_;
  std::vector<std::string> resourceIds_;
  std::map<std::string, std::vector<std::string>> resourceNamesById_;
};

}  // namespace

std::shared_ptr<Filter> NewTestRunFilter(std::shared_ptr<testrun::TestRunTracker> testRunTracker) {
  return std::make_shared<testRunFilter>(std::move(testRunTracker));
}

base::Result<std::shared_ptr<Filter>> NewStaticFilter(
    const std::string& deviceId, const std::map<std::string, std::vector<std::string>>& resourceNamesById) {
  // Only a resource with an empty name list is rejected; an empty map is accepted and yields just
  // the device id.
  for (const auto& [id, names] : resourceNamesById) {
    if (names.empty()) {
      return base::Err(base::Sprintf(
          "no names are assigned to the resource with id '%s'. Please check your VETRA command line arguments", id));
    }
  }
  return std::shared_ptr<Filter>(std::make_shared<staticFilter>(deviceId, resourceNamesById));
}

}  // namespace connectable
