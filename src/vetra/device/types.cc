/*
 * Maps the device.json and resource.json records to and from JSON. Each DecodeJson overload reads
 * an object member by member through a chained ObjectDecoder and returns its status.
 * DecodeResourcePools decodes by hand so each feature can live behind a shared pointer with an
 * atomic job-slot counter. The ToJson overloads write required keys always and optional ones only
 * when set, and leave out run-time state such as feature counters.
 */
#include "vetra/device/types.h"

#include "base/json.h"

namespace device {

namespace bj = base::json;
using bj::Json;

// All three credentials are read whatever the method; ToJson writes back only the one that fits
// the method.
base::Status DecodeJson(const Json& j, AuthCredentials& c) {
  return bj::ObjectDecoder(j).Field("user", c.User).Field("password", c.Password).Field("privKeyPath", c.PrivKeyPath).status();
}
base::Status DecodeJson(const Json& j, Auth& a) {
  return bj::ObjectDecoder(j).Field("method", a.Method).Field("credentials", a.Credentials).status();
}
// Serial settings are decoded as signed 64-bit values first so that a negative number is caught;
// for example, "baudRate": -1 fails here instead of wrapping to a huge unsigned value. A missing
// member leaves its local at 0. The key DataBitsSize keeps its capital letters, and ToJson writes
// the same spelling, so a round trip keeps it.
base::Status DecodeJson(const Json& j, Connectivity& c) {
  int64_t baud = 0, stop = 0, bits = 0, parity = 0;
  auto s = bj::ObjectDecoder(j)
               .Field("protocol", c.Protocol)
               .Field("ip", c.Ip)
               .Field("port", c.Port)
               .Field("auth", c.Auth)
               .Field("containerId", c.ContainerId)
               .Field("containerUser", c.ContainerUser)
               .Field("serialPort", c.SerialPort)
               .Field("baudRate", baud)
               .Field("stopBits", stop)
               .Field("DataBitsSize", bits)
               .Field("parity", parity)
               .Field("ethernetInterface", c.EthernetInterface)
               .status();
  if (!s) return s;
  if (baud < 0 || stop < 0 || bits < 0 || parity < 0)
    return base::Err("json: cannot unmarshal negative number into an unsigned serial setting");
  c.BaudRate = baud;
  c.StopBits = stop;
  c.DataBitsSize = bits;
  c.Parity = parity;
  return base::Ok();
}
base::Status DecodeJson(const Json& j, Identifier& i) {
  return bj::ObjectDecoder(j).Field("name", i.Name).Field("value", i.Value).status();
}
base::Status DecodeJson(const Json& j, SecureElementConfig& s) {
  return bj::ObjectDecoder(j)
      .Field("publicKeyAsciiHexFilePath", s.PublicKeyAsciiHexFilePath)
      .Field("secureElementSerialNumber", s.SecureElementSerialNumber)
      .Field("preProvisioned", s.PreProvisioned)
      .status();
}
// PoolId and IsRemoved are not read from the file.
base::Status DecodeJson(const Json& j, Device& d) {
  return bj::ObjectDecoder(j)
      .Field("id", d.Id)
      .Field("name", d.Name)
      .Field("connectivity", d.Connectivity)
      .Field("identifiers", d.Identifiers)
      .Field("secureElementConfig", d.SecureElementConfig)
      .Field("operatingSystem", d.OperatingSystem)
      .status();
}
base::Status DecodeJson(const Json& j, NameValue& n) {
  return bj::ObjectDecoder(j).Field("name", n.Name).Field("value", n.Value).status();
}
base::Status DecodeJson(const Json& j, DevicePoolFeature& f) {
  return bj::ObjectDecoder(j)
      .Field("name", f.Name)
      .Field("value", f.Value)
      .Field("version", f.Version)
      .Field("firmwareversion", f.Firmwareversion)
      .Field("configs", f.Configs)
      .status();
}
base::Status DecodeJson(const Json& j, HSM& h) {
  return bj::ObjectDecoder(j)
      .Field("p11Provider", h.P11Provider)
      .Field("slotLabel", h.SlotLabel)
      .Field("slotUserPin", h.SlotUserPin)
      .Field("privateKeyLabel", h.PrivateKeyLabel)
      .Field("openSSLEngine", h.OpenSSLEngine)
      .status();
}
base::Status DecodeJson(const Json& j, KeyValue& k) {
  return bj::ObjectDecoder(j).Field("key", k.Key).Field("value", k.Value).status();
}
base::Status DecodeJson(const Json& j, DeviceResource& r) {
  return bj::ObjectDecoder(j).Field("name", r.Name).Field("path", r.Path).Field("type", r.Type).status();
}
base::Status DecodeJson(const Json& j, MachineLearning& m) {
  return bj::ObjectDecoder(j)
      .Field("dlrModelPath", m.DlrModelPath)
      .Field("environmentVariables", m.EnvironmentVariables)
      .Field("deviceResources", m.DeviceResources)
      .status();
}
base::Status DecodeJson(const Json& j, DevicePool& p) {
  return bj::ObjectDecoder(j)
      .Field("id", p.Id)
      .Field("sku", p.Sku)
      .Field("kernelConfigLocation", p.KernelConfigLocation)
      .Field("fernleafLocation", p.FernleafLocation)
      .Field("connectivityProtocol", p.ConnectivityProtocol)
      .Field("hsm", p.Hsm)
      .Field("machineLearning", p.MachineLearning)
      .Field("devices", p.Devices)
      .Field("features", p.Features)
      .status();
}

// bj::Decode handles the top-level array and each element, rather than looping here as the
// resource decoder does.
base::Status DecodePools(const Json& j, std::vector<DevicePool>& pools) { return bj::Decode(j, pools); }

// ResourceFeature holds a std::atomic, which can be neither copied nor moved, so features are
// built in place behind shared pointers instead of being decoded by value.
base::Status DecodeResourcePools(const Json& j, std::vector<DecodedResourcePool>& pools) {
  // The empty path passed to TypeError names the document root.
  if (!j.is_array()) return bj::TypeError(j, "", "array");
  for (const auto& pj : j) {
    DecodedResourcePool p;
    // Features and devices are taken as raw JSON and decoded one element at a time; if a member is
    // absent, its list stays empty.
    std::vector<Json> features, devices;
    auto s = bj::ObjectDecoder(pj).Field("id", p.Id).Field("features", features).Field("devices", devices).status();
    if (!s) return s;
    for (const auto& fj : features) {
      auto f = std::make_shared<ResourceFeature>();
      // A feature without jobSlots starts with 0 slots, and Capacity is left at its default here.
      int64_t slots = 0;
      if (auto fs = bj::ObjectDecoder(fj).Field("name", f->Name).Field("version", f->Version).Field("jobSlots", slots).status();
          !fs)
        return fs;
      f->JobSlots.store(slots);
      p.Features.push_back(std::move(f));
    }
    for (const auto& dj : devices) {
      DecodedResourcePool::Dev d;
      auto ds = bj::ObjectDecoder(dj).Field("id", d.Id).Field("name", d.Name).Field("connectivity", d.Connectivity).status();
      if (!ds) return ds;
      p.Devices.push_back(std::move(d));
    }
    // On an error partway through, pools keeps the entries decoded before it.
    pools.push_back(std::move(p));
  }
  return base::Ok();
}

// Protocol is always written; other members appear only when non-empty or non-zero, so a port of 0
// writes no "port" key.
void ToJson(Json& j, const Connectivity& c) {
  j = Json{{"protocol", c.Protocol}};
  if (!c.Ip.empty()) j["ip"] = c.Ip;
  if (c.Port) j["port"] = c.Port;
  if (c.Auth) {
    Json creds = {{"user", c.Auth->Credentials.User}};
    // Only the credential for the method is written: "pki" writes privKeyPath, and any other
    // method writes password.
    if (c.Auth->Method == "pki") creds["privKeyPath"] = c.Auth->Credentials.PrivKeyPath;
    else creds["password"] = c.Auth->Credentials.Password;
    j["auth"] = {{"method", c.Auth->Method}, {"credentials", creds}};
  }
  if (!c.ContainerId.empty()) j["containerId"] = c.ContainerId;
  if (!c.ContainerUser.empty()) j["containerUser"] = c.ContainerUser;
  if (!c.SerialPort.empty()) j["serialPort"] = c.SerialPort;
  if (c.BaudRate) j["baudRate"] = c.BaudRate;
  if (c.StopBits) j["stopBits"] = c.StopBits;
  if (c.DataBitsSize) j["DataBitsSize"] = c.DataBitsSize;
  if (c.Parity) j["parity"] = c.Parity;
  if (!c.EthernetInterface.empty()) j["ethernetInterface"] = c.EthernetInterface;
}

// poolId is always written, even when empty, while name is written only when set.
void ToJson(Json& j, const Device& d) {
  Json conn;
  ToJson(conn, d.Connectivity);
  j = Json{{"id", d.Id}, {"connectivity", conn}, {"poolId", d.PoolId}};
  if (!d.Name.empty()) j["name"] = d.Name;
  if (!d.Identifiers.empty()) {
    Json ids = Json::array();
    for (const auto& i : d.Identifiers) ids.push_back({{"name", i.Name}, {"value", i.Value}});
    j["identifiers"] = ids;
  }
  if (d.SecureElementConfig)
    j["secureElementConfig"] = {{"publicKeyAsciiHexFilePath", d.SecureElementConfig->PublicKeyAsciiHexFilePath},
                                {"secureElementSerialNumber", d.SecureElementConfig->SecureElementSerialNumber},
                                {"preProvisioned", d.SecureElementConfig->PreProvisioned}};
  if (!d.OperatingSystem.empty()) j["operatingSystem"] = d.OperatingSystem;
}

// devices, features and connectivityProtocol are always written, even as empty arrays or strings.
void ToJson(Json& j, const DevicePool& p) {
  Json devices = Json::array();
  for (const auto& d : p.Devices) {
    Json dj;
    ToJson(dj, d);
    devices.push_back(std::move(dj));
  }
  Json features = Json::array();
  for (const auto& f : p.Features) {
    Json fj = {{"name", f.Name}};
    if (!f.Value.empty()) fj["value"] = f.Value;
    if (!f.Version.empty()) fj["version"] = f.Version;
    if (!f.Firmwareversion.empty()) fj["firmwareversion"] = f.Firmwareversion;
    if (!f.Configs.empty()) {
      Json cs = Json::array();
      for (const auto& c : f.Configs) cs.push_back({{"name", c.Name}, {"value", c.Value}});
      fj["configs"] = cs;
    }
    features.push_back(std::move(fj));
  }
  j = Json{{"id", p.Id},
           {"sku", p.Sku},
           {"connectivityProtocol", p.ConnectivityProtocol},
           {"devices", devices},
           {"features", features}};
  if (!p.KernelConfigLocation.empty()) j["kernelConfigLocation"] = p.KernelConfigLocation;
  if (!p.FernleafLocation.empty()) j["fernleafLocation"] = p.FernleafLocation;
  // When an HSM is configured, all five of its members are written, including slotUserPin.
  if (p.Hsm)
    j["hsm"] = {{"p11Provider", p.Hsm->P11Provider},
                {"slotLabel", p.Hsm->SlotLabel},
                {"slotUserPin", p.Hsm->SlotUserPin},
                {"privateKeyLabel", p.Hsm->PrivateKeyLabel},
                {"openSSLEngine", p.Hsm->OpenSSLEngine}};
  if (p.MachineLearning) {
    Json ml = {{"dlrModelPath", p.MachineLearning->DlrModelPath}};
    // An engaged but empty list is still written as [], which keeps it apart from an absent one.
    if (p.MachineLearning->EnvironmentVariables) {
      Json env = Json::array();
      for (const auto& e : *p.MachineLearning->EnvironmentVariables) env.push_back({{"key", e.Key}, {"value", e.Value}});
      ml["environmentVariables"] = env;
    }
    if (p.MachineLearning->DeviceResources) {
      Json res = Json::array();
      for (const auto& r : *p.MachineLearning->DeviceResources)
        res.push_back({{"name", r.Name}, {"path", r.Path}, {"type", r.Type}});
      ml["deviceResources"] = res;
    }
    j["machineLearning"] = ml;
  }
}

// Only id, name and connectivity are written.
void ToJson(Json& j, const GlobalResourceDevice& d) {
  Json conn;
  ToJson(conn, d.Connectivity);
  // The shared feature list and its counters are run-time state, not part of the record.
  j = Json{{"id", d.Id}, {"name", d.Name}, {"connectivity", conn}};
}

}  // namespace device
