// Which connectables belong to a unique id, under which connection id, and by which names a
// test case may address a resource: from the test-run tracker in a normal run, or fixed for
// a debug session.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/testrun/tracker.h"

namespace connectable {

struct ConnectableIds {
  std::string DeviceId;  // empty: no device under test
  std::vector<std::string> ResourceIds;
};

class Filter {
 public:
  virtual ~Filter() = default;
  virtual base::Result<ConnectableIds> GetConnectableIds(const std::string& uniqueId) const = 0;
  virtual std::string GetConnectionId(const std::string& uniqueId) const = 0;
  virtual base::Result<std::vector<std::string>> GetNamesForResource(const std::string& uniqueId,
                                                                     const std::string& resourceId) const = 0;
};

// The test run's device and matched resources; the connection id is the unique id.
std::shared_ptr<Filter> NewTestRunFilter(std::shared_ptr<testrun::TestRunTracker> testRunTracker);

// Fixed ids whatever the unique id; the connection id is empty. Every resource needs at least
// one name.
base::Result<std::shared_ptr<Filter>> NewStaticFilter(const std::string& deviceId,
                                                      const std::map<std::string, std::vector<std::string>>& resourceNamesById);

}  // namespace connectable
