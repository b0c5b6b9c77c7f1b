// Device pools (device.json) and global resource devices (resource.json) as records, with
// their JSON forms. Resource devices of one pool share one feature list and its job slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace device {

struct AuthCredentials {
  std::string User, Password, PrivKeyPath;
};
struct Auth {
  std::string Method;  // "password" or "pki"
  AuthCredentials Credentials;
};

struct Connectivity {
  std::string Protocol;  // "ssh", "docker", "uart", "pc"
  std::string Ip;
  int64_t Port = 0;
  std::optional<device::Auth> Auth;
  std::string ContainerId, ContainerUser;
  std::string SerialPort;
  uint64_t BaudRate = 0, StopBits = 0, DataBitsSize = 0, Parity = 0;
  std::string EthernetInterface;
};

struct Identifier {
  std::string Name, Value;
};

struct SecureElementConfig {
  std::string PublicKeyAsciiHexFilePath, SecureElementSerialNumber, PreProvisioned;
};

struct Device {
  std::string Id, Name;
  device::Connectivity Connectivity;
  std::vector<Identifier> Identifiers;
  std::optional<device::SecureElementConfig> SecureElementConfig;
  std::string OperatingSystem;
  std::string PoolId;
  bool IsRemoved = false;
};

struct NameValue {
  std::string Name, Value;
};

struct DevicePoolFeature {
  std::string Name, Value, Version, Firmwareversion;
  std::vector<NameValue> Configs;
};

struct HSM {
  std::string P11Provider, SlotLabel, SlotUserPin, PrivateKeyLabel, OpenSSLEngine;
};

struct KeyValue {
  std::string Key, Value;
};
struct DeviceResource {
  std::string Name, Path, Type;
};
struct MachineLearning {
  std::string DlrModelPath;
  std::optional<std::vector<KeyValue>> EnvironmentVariables;
  std::optional<std::vector<DeviceResource>> DeviceResources;
};

struct DevicePool {
  std::string Id, Sku, KernelConfigLocation, FernleafLocation, ConnectivityProtocol;
  std::optional<device::HSM> Hsm;
  std::optional<device::MachineLearning> MachineLearning;
  std::vector<Device> Devices;
  std::vector<DevicePoolFeature> Features;
};

// A feature of a resource pool; its job-slot counter is shared by every device of the pool.
struct ResourceFeature {
  std::string Name, Version;
  std::atomic<int64_t> JobSlots{0};
  int64_t Capacity = 0;  // the configured number of slots
};

struct GlobalResourceDevice {
  std::string Id, Name;
  device::Connectivity Connectivity;
  std::vector<std::shared_ptr<ResourceFeature>> Features;
  std::map<std::string, std::shared_ptr<ResourceFeature>> FeaturesMap;
};

// JSON forms as the context document shows them.
void ToJson(nlohmann::json& j, const Device& d);
void ToJson(nlohmann::json& j, const DevicePool& p);
void ToJson(nlohmann::json& j, const GlobalResourceDevice& d);
void ToJson(nlohmann::json& j, const Connectivity& c);

base::Status DecodePools(const nlohmann::json& j, std::vector<DevicePool>& pools);

struct DecodedResourcePool {
  std::string Id;
  std::vector<std::shared_ptr<ResourceFeature>> Features;
  struct Dev {
    std::string Id, Name;
    device::Connectivity Connectivity;
  };
  std::vector<Dev> Devices;
};
base::Status DecodeResourcePools(const nlohmann::json& j, std::vector<DecodedResourcePool>& pools);

}  // namespace device
