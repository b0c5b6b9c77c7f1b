/*
 * Loads device pools and global resources from configuration files and serves them to test runs.
 * Each device pool gets a manager that hands out devices through a blocking queue of ids, backed
 * by a map of current device records. The local manager looks pools up by id, validates them on
 * every lookup, and forwards device take and return to them. Global resources are devices whose
 * features carry job-slot counters, shared by every record that points to the feature. Matching
 * gives each required resource a distinct device by backtracking, and taking or returning a match
 * subtracts or adds the required slots.
 */
#include "vetra/device/manager.h"

#include <deque>
#include <mutex>
#include <set>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/queue.h"
#include "base/strings.h"
#include "platform/osdetect.h"
#include "vetra/config/config.h"
#include "vetra/assets/assets.h"
#include "vetra/config/products.h"

namespace device {

namespace bj = base::json;

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::GetOrConsole(base::log::kTestManagerLog); }

class devicePoolMgr : public DevicePoolManager {
 public:
  // Queues every configured device in pool order, so the first GetDevice calls hand them out in
  // that order.
  explicit devicePoolMgr(DevicePool pool) : pool_(std::move(pool)) {
    for (const auto& d : pool_.Devices) PutDevice(d);
  }

  // Blocks in Take until an id is queued. The lock is taken only after Take returns, so a waiting
  // caller never holds mu_ against PutDevice.
  base::Result<Device> GetDevice() override {
    while (true) {
      std::string id = queue_.Take();
      std::lock_guard lock(mu_);
      auto it = dict_.find(id);
      // An id can still be queued after a removal erased its record; such ids are dropped.
      if (it == dict_.end()) continue;
      // A record marked removed is erased when its id comes up, and the wait goes on for the next
      // id.
      if (it->second.IsRemoved) {
        dict_.erase(it);
        continue;
      }
      // Returns a copy; the record stays in the map until a later PutDevice replaces or erases it.
      return it->second;
    }
  }

  const DevicePool& Pool() const override { return pool_; }

  // A device marked removed is erased and not queued, so its ids already in the queue are later
  // skipped by GetDevice. Otherwise the record replaces any earlier one with the same id, and the
  // id is queued once per call.
  void PutDevice(Device device) override {
    std::string id = device.Id;
    {
      std::lock_guard lock(mu_);
      if (device.IsRemoved) {
        dict_.erase(id);
        return;
      }
      dict_[id] = std::move(device);
    }
    // Queued after the lock is released, since Put may wake a GetDevice that then takes mu_.
    queue_.Put(id);
  }

 private:
  // The pool as configured; Pool() returns it, and PutDevice does not change it.
  DevicePool pool_;
  std::mutex mu_;
  // The current record per device id. The queue says which ids are available; this map holds their
  // data.
  std::map<std::string, Device> dict_;
  base::BlockingQueue<std::string> queue_;
};

// The first device's protocol is the reference. Protocols ssh, ssh, pc fail at the third device;
// an empty device list fails before any protocol is checked.
base::Status ValidateDevicePool(const DevicePool& pool) {
  if (pool.Devices.empty())
    return base::Err(
        base::Errorf("no devices are configured in the device pool %s. Please configure at least one device", pool.Id));
  for (const auto& d : pool.Devices)
    if (d.Connectivity.Protocol != pool.Devices[0].Connectivity.Protocol)
      return base::Err(base::Errorf(
          "all devices configured in the device pool %s should have the same connectivity protocol", pool.Id));
  return base::Ok();
}

// Reads a configuration file that must be a regular file.
base::Result<std::string> ReadConfigFile(const std::string& path, const char* failure) {
  // A directory is rejected before reading, so the error says it is not a file rather than
  // reporting a read failure.
  if (base::file::IsDir(path)) {
    auto e = base::Errorf("%s is not a file", path);
    base::log::Console()->Error(failure, {{"filePath", path}, {"err", e}});
    return base::Err(e);
  }
  auto bytes = base::file::ReadFile(path);
  // A read error is logged with the path and passed on unchanged.
  if (!bytes) base::log::Console()->Error(failure, {{"filePath", path}, {"err", bytes.error()}});
  return bytes;
}

// A device fits when it has every required feature, each with enough slots and, when a version is
// given, exactly that version. With ignoreTaken the full capacity is compared. A feature with
// capacity 2 and 1 slot free fits a 2-slot requirement only then.
bool Fits(const GlobalResourceDevice& d, const suite::RequiredResource& r, bool ignoreTaken) {
  for (const auto& f : r.Features) {
    auto it = d.FeaturesMap.find(f.Name);
    if (it == d.FeaturesMap.end()) return false;
    int64_t slots = ignoreTaken ? it->second->Capacity : it->second->JobSlots.load();
    if (slots < f.JobSlots) return false;
    if (!f.Version.empty() && it->second->Version != f.Version) return false;
  }
  return true;
}

// Gives requirements k onward distinct resources, trying resources in order and undoing a choice
// when the rest cannot be placed. If requirement 0 fits A and B and requirement 1 fits only A, A
// goes to 0 first and 1 finds nothing. The search then retries with B for 0 and A for 1. The first
// complete assignment found is left in out.
bool Search(const std::vector<std::shared_ptr<GlobalResourceDevice>>& resources,
            const std::vector<suite::RequiredResource>& required, size_t k, std::vector<bool>& chosen,
            std::vector<std::shared_ptr<GlobalResourceDevice>>& out, bool ignoreTaken) {
  if (k == required.size()) return true;
  for (size_t i = 0; i < resources.size(); ++i) {
    if (chosen[i] || !Fits(*resources[i], required[k], ignoreTaken)) continue;
    chosen[i] = true;
    out[k] = resources[i];
    if (Search(resources, required, k + 1, chosen, out, ignoreTaken)) return true;
    chosen[i] = false;
  }
  return false;
}

std::string JsonText(const nlohmann::json& j) { return base::json::Dump(j); }

class localManager : public Manager {
 public:
  localManager(std::string configLocation, std::map<std::string, std::shared_ptr<DevicePoolManager>> pools,
               std::vector<std::shared_ptr<GlobalResourceDevice>> resources)
      : configLocation_(std::move(configLocation)), pools_(std::move(pools)), resources_(std::move(resources)) {}

  // Every lookup re-validates the pool, so an empty pool or mixed protocols surface here on each
  // call rather than at load.
  base::Result<std::shared_ptr<DevicePoolManager>> GetDevicePool(const std::string& poolId) override {
    auto it = pools_.find(poolId);
    if (it == pools_.end())
      return base::Err(base::Sprintf("Pool with id '%s' does not exist. Please check pool id in the command.", poolId));
    if (auto s = ValidateDevicePool(it->second->Pool()); !s) return base::Err(s.error());
    return it->second;
  }

  // Ids come in ascending order, the map's own order.
  std::vector<std::string> ListDevicePools() override {
    std::vector<std::string> ids;
    for (const auto& [id, p] : pools_) ids.push_back(id);
    return ids;
  }

  // Resolves and validates the pool first, then blocks in its GetDevice until a device is
  // available.
  base::Result<Device> TakeDevice(const std::string& poolId, std::chrono::nanoseconds) override {
    auto pool = GetDevicePool(poolId);
    if (!pool) return base::Err(pool.error());
    return (*pool)->GetDevice();
  }

  base::Status PutDevice(Device device, const std::string& poolId) override {
    auto pool = GetDevicePool(poolId);
    if (!pool) return base::Err(pool.error());
    (*pool)->PutDevice(std::move(device));
    return base::Ok();
  }

  // An empty pool id skips devices and returns only the resources.
  base::Result<DeviceAndResources> GetDeviceAndResourceInfo(const std::string& poolId) override {
    DeviceAndResources out;
    if (!poolId.empty()) {
      auto pool = GetDevicePool(poolId);
      if (!pool) return base::Err(pool.error());
      out.Devices = (*pool)->Pool().Devices;
    }
    // Each resource record is copied, but its features are held by pointer, so the copies share
    // slot counters with the manager's records.
    for (const auto& r : resources_) out.Resources.push_back(std::make_shared<GlobalResourceDevice>(*r));
    return out;
  }

  base::Result<MatchedGlobalResourceDevices> MatchGlobalResources(
      const std::vector<suite::RequiredResource>& required) override {
    return device::MatchGlobalResources(resources_, required);
  }

  // Subtracts each requirement's slots from the matched device in the same position. The match's
  // feature pointers lead to the pool's counters, so later matching sees the change. at() relies
  // on the matched device having every required feature, which Fits ensured.
  void TakeGlobalResources(const std::vector<suite::RequiredResource>& required,
                           const MatchedGlobalResourceDevices& match) override {
    for (size_t k = 0; k < required.size() && k < match.Devices.size(); ++k)
      for (const auto& f : required[k].Features) match.Devices[k]->FeaturesMap.at(f.Name)->JobSlots.fetch_sub(f.JobSlots);
  }

  // The reverse of TakeGlobalResources. Given the same requirement list and match, it returns each
  // counter to its value before the take.
  void PutGlobalResources(const std::vector<suite::RequiredResource>& required,
                          const MatchedGlobalResourceDevices& match) override {
    for (size_t k = 0; k < required.size() && k < match.Devices.size(); ++k)
      for (const auto& f : required[k].Features) match.Devices[k]->FeaturesMap.at(f.Name)->JobSlots.fetch_add(f.JobSlots);
  }

  // Only warns: once the pool is found the result is Ok, whatever attributes are present.
  base::Status CheckForSuiteSpecificAttributes(const std::string& suiteName, const std::string& poolId) override {
    auto pool = GetDevicePool(poolId);
    if (!pool) {
      base::log::Console()->Error(base::Sprintf("Unable to get the device pool with id %s", poolId),
                                  {{"err", pool.error()}});
      return base::Err(pool.error());
    }
    const DevicePool& p = (*pool)->Pool();
    auto log = base::log::Console();
    // For any suite but the one these settings belong to, each device that sets a secure-element
    // key path or serial number gets its own warning.
    if (suiteName != config::kTinykernSuite) {
      for (const auto& d : p.Devices) {
        if (!d.SecureElementConfig) continue;
        const auto& se = *d.SecureElementConfig;
        if (se.PublicKeyAsciiHexFilePath.empty() && se.SecureElementSerialNumber.empty()) continue;
        nlohmann::json j = {{"publicKeyAsciiHexFilePath", se.PublicKeyAsciiHexFilePath},
                            {"secureElementSerialNumber", se.SecureElementSerialNumber},
                            {"preProvisioned", se.PreProvisioned}};
        log->Warn(base::Sprintf("One or more device attribute(s) designed for use with the Vetra for Tinykern Test "
                                "Suite has been detected, but the suite you are running is %s. This test suite may "
                                "or may not use the attribute(s) like you expect:\n%s",
                                suiteName, "\"secureElementConfig\": " + JsonText(j)));
      }
    }
    // For any suite but the one these pool attributes belong to, all of them are collected and
    // reported in a single warning.
    if (suiteName != config::kFernleafSuite) {
      std::vector<std::string> items;
      if (!p.FernleafLocation.empty()) items.push_back("\"fernleafLocation\": \"" + p.FernleafLocation + "\"");
      if (!p.KernelConfigLocation.empty())
        items.push_back("\"kernelConfigLocation\": \"" + p.KernelConfigLocation + "\"");
      // The concatenation is empty only when every HSM field is empty.
      if (p.Hsm && !(p.Hsm->P11Provider + p.Hsm->SlotLabel + p.Hsm->SlotUserPin + p.Hsm->PrivateKeyLabel +
                     p.Hsm->OpenSSLEngine)
                        .empty()) {
        // The PIN is a secret: the warning shows that it is set, never its value.
        nlohmann::json j = {{"p11Provider", p.Hsm->P11Provider},
                            {"slotLabel", p.Hsm->SlotLabel},
                            {"slotUserPin", p.Hsm->SlotUserPin.empty() ? "" : "****"},
                            {"privateKeyLabel", p.Hsm->PrivateKeyLabel},
                            {"openSSLEngine", p.Hsm->OpenSSLEngine}};
        items.push_back("\"hsm\": " + JsonText(j));
      }
      if (p.MachineLearning && (!p.MachineLearning->DlrModelPath.empty() || p.MachineLearning->EnvironmentVariables ||
                                p.MachineLearning->DeviceResources)) {
        nlohmann::json j;
        // ToJson writes a whole pool, so a pool holding only the machine-learning settings is
        // written and just that member is taken.
        DevicePool only;
        only.MachineLearning = p.MachineLearning;
        ToJson(j, only);
        items.push_back("\"machineLearning\": " + JsonText(j["machineLearning"]));
      }
      if (!items.empty())
        log->Warn(base::Sprintf("One or more device pool attribute(s) designed for use with the Vetra for Fernleaf "
                                "Test Suite has been detected, but the suite you are running is %s. This test suite "
                                "may or may not use the attribute(s) like you expect:\n%s",
                                suiteName, base::Join(items, ",\n")));
    }
    return base::Ok();
  }

 private:
  std::string configLocation_;
  std::map<std::string, std::shared_ptr<DevicePoolManager>> pools_;
  std::vector<std::shared_ptr<GlobalResourceDevice>> resources_;
};

// Container id and user are handed to the docker command line, where a leading "-" would
// make them options ("--privileged"). Neither a container name nor a user name starts so.
base::Status CheckDockerValues(const std::string& deviceId, const Connectivity& c) {
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"containerId", c.ContainerId},
                                   std::pair<const char*, const std::string&>{"containerUser", c.ContainerUser}}) {
    if (value.starts_with("-"))
      return base::Err(base::Sprintf("device %q: %s %q must not start with \"-\"", deviceId, key, value));
  }
  return base::Ok();
}

}  // namespace

// Steps run in order: existence, read, schema validation, decoding, container values, host
// support, then defaults. Each failure is logged to the console and returned, and no pools are
// loaded.
base::Result<std::vector<DevicePool>> LoadDevicePoolsConfig(const std::string& path, const std::string& hostOs) {
  Log()->Info(base::Sprintf("Loading device pools from %s", path));
  if (!base::file::Exists(path)) {
    auto e = base::Errorf("stat %s: no such file or directory", path);
    base::log::Console()->Error("Unable to read device pool configuration", {{"filePath", path}, {"err", e}});
    return base::Err(e);
  }
  auto bytes = ReadConfigFile(path, "Unable to read device pool configuration");
  if (!bytes) return base::Err(bytes.error());
  Log()->Info("Validating device pool...");
  std::vector<DevicePool> pools;
  auto loaded = assets::ValidateAndDecode(assets::Document::kDevicePools, *bytes,
                                          [&](const bj::Json& j) { return DecodePools(j, pools); });
  // The two failure stages get different messages, so a schema violation can be told from a
  // decoding failure.
  if (!loaded && loaded.error().stage == assets::DocumentStage::kValidate) {
    base::log::Console()->Error("Failed to validate device pool configuration. Check the syntax of the device.json file",
                                {{"filePath", path}, {"err", loaded.error().error}});
    return base::Err(loaded.error().error);
  }
  if (!loaded) {
    base::log::Console()->Error("Failed to parse device pool configuration",
                                {{"filePath", path}, {"err", loaded.error().error}});
    return base::Err(loaded.error().error);
  }
  for (const auto& p : pools)
    for (const auto& d : p.Devices)
      if (auto s = CheckDockerValues(d.Id, d.Connectivity); !s) {
        base::log::Console()->Error("Invalid device pool configuration", {{"filePath", path}, {"err", s.error()}});
        return base::Err(s.error());
      }
  // The pc protocol is accepted only on a Windows host. On any other host, the first device using
  // it fails the whole load.
  if (hostOs == "windows") {
    Log()->Info("Device pool(s) loaded successfully.");
  } else {
    for (const auto& p : pools)
      for (const auto& d : p.Devices)
        if (d.Connectivity.Protocol == "pc") {
          std::string msg = d.Id + " is using pc protocol which is not supported by " + hostOs;
          base::log::Console()->Error(msg);
          return base::Err(msg);
        }
  }
  for (auto& p : pools) {
    // The pool's protocol is taken from its first device; ValidateDevicePool later checks that the
    // others agree.
    p.ConnectivityProtocol = p.Devices.empty() ? "" : p.Devices[0].Connectivity.Protocol;
    // A port of 0 is replaced by 22 for every device.
    for (auto& d : p.Devices)
      if (d.Connectivity.Port == 0) d.Connectivity.Port = 22;
  }
  Log()->Info("Device pool(s) successfully loaded.");
  return pools;
}

base::Result<std::vector<std::shared_ptr<GlobalResourceDevice>>> LoadGlobalResourcesConfig(const std::string& path) {
  std::vector<std::shared_ptr<GlobalResourceDevice>> out;
  // The resources file is optional; without it there are no resources and no error.
  if (!base::file::Exists(path)) return out;
  auto bytes = ReadConfigFile(path, "Unable to read global resources configuration");
  if (!bytes) return base::Err(bytes.error());
  Log()->Info(base::Sprintf("Loading global resources from %s", path));
  Log()->Info("Validating global resources...");
  std::vector<DecodedResourcePool> pools;
  auto loaded = assets::ValidateAndDecode(assets::Document::kGlobalResources, *bytes,
                                          [&](const bj::Json& j) { return DecodeResourcePools(j, pools); });
  if (!loaded && loaded.error().stage == assets::DocumentStage::kValidate) {
    base::log::Console()->Error(
        "Failed to validate global resources configuration. Check the syntax of the resource.json file",
        {{"filePath", path}, {"err", loaded.error().error}});
    return base::Err(loaded.error().error);
  }
  if (!loaded) {
    base::log::Console()->Error("Failed to parse global resources configuration",
                                {{"filePath", path}, {"err", loaded.error().error}});
    return base::Err(loaded.error().error);
  }
  for (const auto& p : pools)
    for (const auto& d : p.Devices)
      if (auto s = CheckDockerValues(d.Id, d.Connectivity); !s) {
        base::log::Console()->Error("Invalid global resources configuration", {{"filePath", path}, {"err", s.error()}});
        return base::Err(s.error());
      }
  for (auto& p : pools) {
    for (auto& f : p.Features) {
      // A feature with 0 job slots gets 1, and its capacity is fixed at the slot count before any
      // slot is taken.
      if (f->JobSlots.load() == 0) f->JobSlots.store(1);
      f->Capacity = f->JobSlots.load();
    }
    for (auto& d : p.Devices) {
      auto r = std::make_shared<GlobalResourceDevice>();
      r->Id = d.Id;
      r->Name = d.Name;
      r->Connectivity = d.Connectivity;
      if (r->Connectivity.Port == 0) r->Connectivity.Port = 22;
      // The devices of one resource pool share that pool's feature objects, so a slot taken
      // through one device is taken for all of them.
      r->Features = p.Features;
      for (const auto& f : p.Features) r->FeaturesMap[f->Name] = f;
      out.push_back(std::move(r));
    }
  }
  Log()->Info("Global resources successfully loaded.");
  return out;
}

// Compares against the slots free now, with ignoreTaken false, and takes nothing;
// TakeGlobalResources takes the slots separately.
base::Result<MatchedGlobalResourceDevices> MatchGlobalResources(
    const std::vector<std::shared_ptr<GlobalResourceDevice>>& resources,
    const std::vector<suite::RequiredResource>& required) {
  std::vector<bool> chosen(resources.size(), false);
  MatchedGlobalResourceDevices m;
  m.Devices.resize(required.size());
  if (!Search(resources, required, 0, chosen, m.Devices, false))
    return base::Err("resources cannot satisfy the requirement");
  // Each match gets its own copy of the device record (its name is per requirement); the
  // feature list and its slot counters stay shared with the pool.
  for (size_t k = 0; k < required.size(); ++k) {
    m.Devices[k] = std::make_shared<GlobalResourceDevice>(*m.Devices[k]);
    m.Devices[k]->Name = required[k].Name;
  }
  return m;
}

// The same search against full capacities: it tells whether the requirement could be met once
// every slot is back, whatever is in use now.
bool CanEverSatisfy(const std::vector<std::shared_ptr<GlobalResourceDevice>>& resources,
                    const std::vector<suite::RequiredResource>& required) {
  std::vector<bool> chosen(resources.size(), false);
  std::vector<std::shared_ptr<GlobalResourceDevice>> out(required.size());
  return Search(resources, required, 0, chosen, out, true);
}

base::Result<std::shared_ptr<Manager>> LocalDeviceManagerInstance(const config::Config& config) {
  auto pools = LoadDevicePoolsConfig(config.ConfigFiles.Device, platform::HostOs());
  if (!pools) return base::Err(pools.error());
  std::map<std::string, std::shared_ptr<DevicePoolManager>> mgrs;
  for (auto& p : *pools) {
    // Devices get their pool id before the pool manager copies the pool, so the records it hands
    // out carry it.
    for (auto& d : p.Devices) d.PoolId = p.Id;
    mgrs[p.Id] = std::make_shared<devicePoolMgr>(p);
  }
  // The resources file is resource.json in the configuration root; if it is absent, the manager
  // has no resources.
  auto resources = LoadGlobalResourcesConfig(base::path::Join(config.ConfigFiles.Root, "resource.json"));
  if (!resources) return base::Err(resources.error());
  return std::shared_ptr<Manager>(
      std::make_shared<localManager>(config.ConfigFiles.Device, std::move(mgrs), std::move(*resources)));
}

}  // namespace device
