/*
 * Wraps each device and resource record with its own ConnectionManager, built from the creator
 * registered for the record's protocol, so that every connection call on a Device or
 * ResourceDevice goes to that manager. The record's Connectivity is passed along each time a
 * connection is created. NewStore looks up and validates a creator for each record through
 * CreatorFor and fills two maps keyed by id. The first record that fails ends the construction,
 * and the returned store only reads those maps afterwards.
 */
#include "vetra/connect/store.h"

#include "base/format.h"

namespace connectable {

namespace {

// Only CreateConnection adds the device id to the manager's error; CloseConnection and
// GetConnectionAsRunner pass the manager's errors through unchanged, as store_test expects with
// "no connection exists with id never".
class device_ : public Device {
 public:
  device_(device::Device info, std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger)
      : manager_(std::move(creator), std::move(logger)), deviceInfo_(std::move(info)) {}

  base::Status CreateConnection(const std::string& connectionId) override {
    if (auto s = manager_.CreateConnection(connectionId, deviceInfo_.Connectivity); !s) {
      return base::Err(base::Sprintf("failed to create connection to device with id %s: %s", deviceInfo_.Id, s.error()));
    }
    return base::Ok();
  }
  base::Status CloseConnection(const std::string& connectionId) override { return manager_.CloseConnection(connectionId); }
  base::Result<std::shared_ptr<RunnerConvertible>> GetConnectionAsRunner(const std::string& connectionId) override {
    return manager_.GetConnectionAsRunner(connectionId);
  }
  const device::Device& DeviceInfo() const override { return deviceInfo_; }

 private:
  ConnectionManager manager_;
  // Const, so every connection this device creates uses the Connectivity it was constructed with.
  const device::Device deviceInfo_;
};

// Mirrors device_, but its error text names a resource and it carries the global resource record.
class resourceDevice : public ResourceDevice {
 public:
  resourceDevice(device::GlobalResourceDevice info, std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger)
      : manager_(std::move(creator), std::move(logger)), resourceDeviceInfo_(std::move(info)) {}

  base::Status CreateConnection(const std::string& connectionId) override {
    if (auto s = manager_.CreateConnection(connectionId, resourceDeviceInfo_.Connectivity); !s) {
      return base::Err(
          base::Sprintf("failed to create connection to resource with id %s: %s", resourceDeviceInfo_.Id, s.error()));
    }
    return base::Ok();
  }
  base::Status CloseConnection(const std::string& connectionId) override { return manager_.CloseConnection(connectionId); }
  base::Result<std::shared_ptr<RunnerConvertible>> GetConnectionAsRunner(const std::string& connectionId) override {
    return manager_.GetConnectionAsRunner(connectionId);
  }
  const device::GlobalResourceDevice& ResourceDeviceInfo() const override { return resourceDeviceInfo_; }

 private:
  ConnectionManager manager_;
  const device::GlobalResourceDevice resourceDeviceInfo_;
};

class store : public Store {
 public:
  base::Result<std::shared_ptr<Device>> GetMatchingDevice(const std::string& deviceId) const override {
    auto it = devices.find(deviceId);
    if (it == devices.end()) return base::Err(base::Sprintf("no device exists with id '%s'", deviceId));
    return it->second;
  }

  // The result follows the order of resourceIds, and a repeated id yields the same shared pointer
  // twice. The first missing id returns an error, and the entries collected so far are dropped.
  base::Result<std::vector<std::shared_ptr<ResourceDevice>>> GetMatchingResourceDevices(
      const std::vector<std::string>& resourceIds) const override {
    std::vector<std::shared_ptr<ResourceDevice>> out;
    for (const auto& id : resourceIds) {
      auto it = resources.find(id);
      if (it == resources.end()) return base::Err(base::Sprintf("no resource exists with id '%s'", id));
      out.push_back(it->second);
    }
    return out;
  }

  // Filled only by NewStore; the lookups above are const and never change them.
  std::map<std::string, std::shared_ptr<Device>> devices;
  std::map<std::string, std::shared_ptr<ResourceDevice>> resources;
};

// The creator for `c`, validated; `kind` is "device" or "resource" for the messages.
base::Result<std::shared_ptr<ConnectionCreator>> CreatorFor(const Registry& registry, const device::Connectivity& c,
                                                            const std::string& kind, const std::string& id) {
  auto it = registry.find(c.Protocol);
  // A protocol registered with a null creator is reported the same way as a protocol that is not
  // registered at all.
  if (it == registry.end() || !it->second) {
    return base::Err(base::Sprintf("unknown connectivity protocol '%s' for %s with id %s", c.Protocol, kind, id));
  }
  // The transport's own validation message is appended after the id, for example "...for device
  // with id d1: address is invalid".
  if (auto s = it->second->Validate(c); !s) {
    return base::Err(base::Sprintf("failed to validate device connectivity for %s with id %s: %s", kind, id, s.error()));
  }
  return it->second;
}

}  // namespace

// Every call builds a fresh ConnectionManager, so two devices made from the same creator still
// keep separate connection tables.
std::shared_ptr<Device> NewDevice(device::Device info, std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger) {
  return std::make_shared<device_>(std::move(info), std::move(creator), std::move(logger));
}

std::shared_ptr<ResourceDevice> NewResourceDevice(device::GlobalResourceDevice info,
                                                  std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger) {
  return std::make_shared<resourceDevice>(std::move(info), std::move(creator), std::move(logger));
}

base::Result<std::shared_ptr<Store>> NewStore(const std::vector<device::Device>& devices,
                                              const std::vector<std::shared_ptr<device::GlobalResourceDevice>>& resources,
                                              const Registry& registry, LoggerPtr logger) {
  auto s = std::make_shared<store>();
  // All devices are checked before any resource. A bad device protocol is therefore reported even
  // when a resource listed alongside it is also bad.
  for (const auto& d : devices) {
    auto creator = CreatorFor(registry, d.Connectivity, "device", d.Id);
    if (!creator) return std::unexpected(creator.error());
    // A repeated id overwrites the earlier entry, and resources behave the same way.
    s->devices[d.Id] = NewDevice(d, *creator, logger);
  }
  for (const auto& r : resources) {
    // Null resource pointers are skipped without an error.
    if (!r) continue;
    auto creator = CreatorFor(registry, r->Connectivity, "resource", r->Id);
    if (!creator) return std::unexpected(creator.error());
    s->resources[r->Id] = NewResourceDevice(*r, *creator, logger);
  }
  return std::shared_ptr<Store>(s);
}

}  // namespace connectable
