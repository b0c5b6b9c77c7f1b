// ValidateDeviceConfiguration: the features a device pool declares, checked against what the
// running suite ("TKQ", "FLQ" or "FLV2Q") accepts; every problem is published before the state ends.
#include <algorithm>
#include <map>
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "vetra/config/products.h"
#include "vetra/device/types.h"
#include "vetra/qualstates/internal.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"

namespace qualstates {

namespace {

using base::Sprintf;
using workflow::Context;
using workflow::EventBus;
using workflow::ExecutionResult;

// The pool's features by name (a name given twice keeps the last), in order of first mention.
class FeatureIndex {
 public:
  // The index keeps pointers into pool.Features, so the pool must outlive it and its feature
  // vector must not grow or shrink while the index is in use. Checking contains before the
  // assignment is what records a name only at its first mention while a later entry still replaces
  // the pointer. For example, TLS=yes followed by TLS=no lists TLS once, in its first place, and
  // Find returns the "no" entry.
  explicit FeatureIndex(const device::DevicePool& pool) {
    for (const auto& f : pool.Features) {
      if (!byName_.contains(f.Name)) names_.push_back(f.Name);
      byName_[f.Name] = &f;
    }
  }
  // Returns nullptr for an absent name. Callers that walk Names() can dereference the result,
  // because every listed name has an entry.
  const device::DevicePoolFeature* Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
  }
  // The value as written, empty when absent.
  std::string Raw(const std::string& name) const {
    const auto* f = Find(name);
    return f ? f->Value : "";
  }
  // An absent feature lowers to the empty string, so a comparison with "yes", "no" or any other
  // allowed value fails for it.
  std::string Lower(const std::string& name) const { return base::ToLower(Raw(name)); }
  const std::vector<std::string>& Names() const { return names_; }
  // Counts distinct names, not entries, so a name given twice adds only one.
  size_t size() const { return names_.size(); }

 private:
  std::map<std::string, const device::DevicePoolFeature*> byName_;
  std::vector<std::string> names_;
};

// The comparison is exact and case-sensitive, so callers lower-case the value first wherever case
// should not matter.
bool OneOf(const std::string& v, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
}

// Only the first device decides the protocol. A pool without devices yields "", which matches
// neither "pc" nor "docker".
std::string FirstProtocol(const device::DevicePool& pool) {
  return pool.Devices.empty() ? "" : pool.Devices[0].Connectivity.Protocol;
}

// Publishes each problem and remembers that there was one.
class Findings {
 public:
  explicit Findings(EventBus& bus) : bus_(bus) {}
  // Once a failure clears valid_, nothing sets it back, so the result reflects every check run on
  // this object.
  void Fail(const std::string& message) {
    workflow::PublishLog(bus_, "ERROR", message);
    valid_ = false;
  }
  // Publishes at any level without touching validity. It is used for INFO and WARN notes and for
  // closing lines after failures have already been recorded.
  void Publish(const char* level, const std::string& message) { workflow::PublishLog(bus_, level, message); }
  bool valid() const { return valid_; }

 private:
  EventBus& bus_;
  bool valid_ = true;
};

// Both bounds are inclusive on the stripped length: 133 characters fail, 134 and 642 pass, and 643
// fails.
constexpr size_t kMinPublicKeyHexLength = 134;
constexpr size_t kMaxPublicKeyHexLength = 642;

// Checks an ASCII hex ECDSA public key by its length once blanks and line ends are removed.
base::Status CheckPublicKeyFile(const std::string& path) {
  // A read failure is returned as the error. The caller then embeds its text after "with error:"
  // in the published message.
  auto content = base::file::ReadFile(path);
  if (!content) return base::Err(content.error());
  // Only spaces, CRLF pairs and lone LFs are removed, and a stray CR or a tab still counts toward
  // the length. For example, 134 digits split by "\r\n" every 40, with " " in front and "\n \n" at
  // the end, strip back to exactly 134.
  std::string s = base::ReplaceAll(*content, " ", "");
  s = base::ReplaceAll(s, "\r\n", "");
  s = base::ReplaceAll(s, "\n", "");
  if (s.size() < kMinPublicKeyHexLength || s.size() > kMaxPublicKeyHexLength)
    return base::Err("ECDSA public key ascii hex is invalid");
  return base::Ok();
}

// Devices that generate their key on board must name their public key file.
void CheckOnboardKeyDevices(const device::DevicePool& pool, Findings& out) {
  // Every device is checked, and each one can add up to two failures: one for the key path and one
  // for preProvisioned.
  for (const auto& d : pool.Devices) {
    std::string path, preProvisioned;
    // Without a secure element config both strings stay empty. The path check then fails, while
    // the empty preProvisioned value passes.
    if (d.SecureElementConfig) {
      path = d.SecureElementConfig->PublicKeyAsciiHexFilePath;
      preProvisioned = d.SecureElementConfig->PreProvisioned;
    }
    // The path must exist and not be a directory. The file contents are read only when the path
    // passes, because of the else-if.
    if (path.empty() || !base::file::Exists(path) || base::file::IsDir(path)) {
      out.Fail(Sprintf("Invalid 'publicKeyAsciiHexFilePath' in secureElementConfig provided for device '%s'. Please "
                       "provide the absolute path of public key file in device.json if the device only supports "
                       "onboard key generation.",
                       d.Id));
    } else if (auto s = CheckPublicKeyFile(path); !s) {
      out.Fail(Sprintf("Invalid public key ascii hex file %s provided for device %s with error: %s", path, d.Id,
                       s.error()));
    }
    // The comparison is case-sensitive, so "Yes" fails here while an empty value is accepted.
    if (!OneOf(preProvisioned, {"", "yes", "no"}))
      out.Fail(Sprintf("Invalid 'preProvisioned' in secureElementConfig provided for device '%s'. Please provide one "
                       "of the following values in device.json: [%s, %s]",
                       d.Id, "yes", "no"));
  }
}

// The value is shown exactly as written, not lower-cased, so the user sees what their file
// contains.
std::string InvalidYesNo(const std::string& value, const std::string& name) {
  return Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in device.json: [%s, "
                 "%s]",
                 value, name, "yes", "no");
}

void CheckTkq(const device::DevicePool& pool, Findings& out) {
  FeatureIndex features(pool);
  // The count is of distinct names, so repeating one feature cannot make up for a missing one.
  // When the count is short, only this one message is published and no value is examined.
  if (features.size() < 8) {
    out.Fail(Sprintf("Please provide all following features in device configuration: [%s, %s, %s, %s, %s, %s, %s, %s]",
                     "Cellular", "WIFI", "OTA", "BLE", "TLS", "TCP/IP", "PKCS11", "KeyProvisioning"));
    return;
  }
  // The "pc" check looks only at the first device. Its two messages come before any per-feature
  // message, and WIFI and BLE still get their own yes/no checks below.
  if (FirstProtocol(pool) == "pc") {
    if (features.Lower("WIFI") == "yes")
      out.Fail(Sprintf("WiFi is not supported by WinSim. Please change Wifi feature value to '%s' in device.json and "
                       "run VETRA again",
                       "no"));
    if (features.Lower("BLE") == "yes")
      out.Fail(Sprintf("BLE is not supported by WinSim. Please change BLE feature value to '%s' in device.json and "
                       "run VETRA again",
                       "no"));
  }

  // The two flags gate the combination check after the loop. An invalid PKCS11 or KeyProvisioning
  // value therefore produces only its own message, not a combination message as well.
  bool pkcs11Valid = false, keyProvisioningValid = false;
  // Names are visited in order of first mention, so messages follow the pool's order. Cellular's
  // message comes before TLS's when Cellular is listed first.
  for (const auto& name : features.Names()) {
    const device::DevicePoolFeature& f = *features.Find(name);
    // Comparisons use the lower-cased value, while every message quotes f.Value as written.
    const std::string value = base::ToLower(f.Value);
    if (OneOf(name, {"TLS", "WIFI", "BLE", "Cellular"})) {
      if (!OneOf(value, {"yes", "no"})) out.Fail(InvalidYesNo(f.Value, name));
    } else if (name == "OTA") {
      if (!OneOf(value, {"yes", "no"})) {
        out.Fail(InvalidYesNo(f.Value, name));
      } else if (value == "yes") {
        // If the config name repeats, the last one wins. Configs are examined only when OTA is
        // "yes" in any case, and OTA "no" needs no protocol.
        const device::NameValue* protocol = nullptr;
        for (const auto& c : f.Configs)
          if (c.Name == "OTADataPlaneProtocol") protocol = &c;
        if (!protocol)
          out.Fail(Sprintf("Config for feature '%s' is missing. Please provide one of the following values for '%s' in "
                           "device.json: [%s, %s]",
                           "OTA", "OTADataPlaneProtocol", "http", "mqtt"));
        else if (!OneOf(base::ToLower(protocol->Value), {"http", "mqtt"}))
          out.Fail(Sprintf("Invalid value '%s' for feature config '%s'. Please provide one of the following values for "
                           "'%s' in device.json: [%s, %s]",
                           protocol->Value, protocol->Name, "OTADataPlaneProtocol", "http", "mqtt"));
      }
    } else if (name == "TCP/IP") {
      if (!OneOf(value, {"on-chip", "offloaded", "no"}))
        out.Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in "
                         "device.json: [%s, %s, %s]",
                         f.Value, name, "on-chip", "offloaded", "no"));
    } else if (name == "PKCS11") {
      pkcs11Valid = OneOf(value, {"ecc", "rsa", "both", "no"});
      if (!pkcs11Valid)
        out.Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in "
                         "device.json: [%s, %s, %s, %s]",
                         f.Value, name, "ecc", "rsa", "both", "no"));
    } else if (name == "KeyProvisioning") {
      keyProvisioningValid = OneOf(value, {"import", "onboard", "no"});
      if (!keyProvisioningValid)
        out.Fail(Sprintf("Invalid option '%s' for feature '%s'. Please provide one of the following values in "
                         "device.json: [%s, %s, %s]",
                         f.Value, name, "import", "onboard", "no"));
      // Only the value exactly as documented asks for the key files.
      if (f.Value == "onboard") CheckOnboardKeyDevices(pool, out);
    } else {
      // Each unknown name fails on its own, so two unknown features give two messages.
      out.Fail(Sprintf("Invalid feature '%s' provided. Please remove invalid one and provide following features in "
                       "device.json: [%s, %s, %s, %s, %s, %s, %s]",
                       name, "Cellular", "WIFI", "OTA", "BLE", "TLS", "TCP/IP", "KeyProvisioning"));
    }
  }

  // The lower-cased values decide the combination, while the message quotes the raw ones. Only two
  // shapes fail: PKCS11 "both" with "onboard", and any PKCS11 value with KeyProvisioning "no". For
  // example, "ecc" with "No" is published as "[ecc, No]".
  if (pkcs11Valid && keyProvisioningValid) {
    std::string pkcs11 = features.Lower("PKCS11"), keyProvisioning = features.Lower("KeyProvisioning");
    if ((pkcs11 == "both" && keyProvisioning == "onboard") || keyProvisioning == "no")
      out.Fail(Sprintf("Invalid configuration [%s, %s] provided. Please provide one of the following combinations for "
                       "%s feature and %s feature: [%s, %s], [%s, %s], [%s, %s]",
                       features.Raw("PKCS11"), features.Raw("KeyProvisioning"), "PKCS11", "KeyProvisioning", "both",
                       "import", "ecc", "import", "ecc", "onboard"));
  }
}

// Holds references to the pool, the findings, the options and the caller's changed flag, so all of
// them must outlive Run. It can modify the pool it is given by dropping the hsm settings, and it
// reports that through poolChanged.
class FlqChecker {
 public:
  FlqChecker(device::DevicePool& pool, Findings& out, const Options& options, bool& poolChanged)
      : pool_(pool), features_(pool), out_(out), options_(options), poolChanged_(poolChanged) {}

  // The checks run in a fixed order (container, docker, streamManagement, hsi, ml), and that order
  // is the order of the published messages.
  void Run() {
    if (!HasExpectedNames()) {
      // This goes through out_ directly rather than this class's Fail. failed_ therefore stays
      // false, and a missing or unknown name is reported without the closing line.
      out_.Fail(Sprintf("Please provide all of the following features in device configuration: [%s, %s, %s, %s, "
                        "%s]\n Refer to %s for more help",
                        "container", "docker", "streamManagement", "hsi", "ml", options_.deviceConfigurationDocUrl));
      return;
    }
    // docker_ must be set before any check, because CheckLikeContainer and the ml checks branch on
    // it.
    docker_ = FirstProtocol(pool_) == "docker";
    CheckLikeContainer("container");
    CheckLikeContainer("docker");
    CheckYesNo("streamManagement");
    CheckHsi();
    CheckMl();
    // The closing line is published only after a failure from this checker, through Publish, so it
    // does not itself count as another failure.
    if (failed_) {
      std::string closing;
      if (docker_)
        closing = " Right now if the device under test(DUT) is a docker container, features [container, docker, hsi] "
                  "are not supported and for feature [mlFlitContainerizationMode] only when its value is [process] "
                  "supported.";
      closing += " For more information about setting configuration, please read: " + options_.deviceConfigurationDocUrl;
      out_.Publish("ERROR", closing);
    }
  }

 private:
  // Each of the five tested names must be present, and every name in the pool must be tested or
  // optional. An extra "gpu" feature, for example, fails the whole check.
  bool HasExpectedNames() const {
    static const std::set<std::string> kTested = {"ml", "hsi", "docker", "container", "streamManagement"};
    static const std::set<std::string> kOptional = {"os", "arch", "processor", "mlFlitContainerizationMode"};
    for (const auto& name : kTested)
      if (!features_.Find(name)) return false;
    return std::all_of(features_.Names().begin(), features_.Names().end(),
                       [](const std::string& n) { return kTested.contains(n) || kOptional.contains(n); });
  }

  // Also records failed_, which is what lets Run add the closing line.
  void Fail(const std::string& message) {
    out_.Fail(message);
    failed_ = true;
  }

  // The tested names are guaranteed present after HasExpectedNames, so Raw quotes the user's
  // actual value here.
  bool CheckYesNo(const std::string& name) {
    if (OneOf(features_.Lower(name), {"yes", "no"})) return true;
    Fail(InvalidYesNo(features_.Raw(name), name));
    return false;
  }

  // A docker container under test cannot host containers itself.
  bool CheckLikeContainer(const std::string& name) {
    // Outside docker this is an ordinary yes/no check. Inside docker only "no", in any case,
    // passes.
    if (!docker_) return CheckYesNo(name);
    if (features_.Lower(name) == "no") return true;
    Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide the following values in device.json: [%s]",
                 features_.Raw(name), name, "no"));
    return false;
  }

  void CheckHsi() {
    // An invalid hsi value stops here and leaves the hsm settings alone.
    if (!CheckLikeContainer("hsi")) return;
    // For "yes", all five hsm strings must be non-empty, and a missing hsm block fails the same
    // way.
    if (features_.Lower("hsi") == "yes") {
      const auto& h = pool_.Hsm;
      if (!h || h->OpenSSLEngine.empty() || h->P11Provider.empty() || h->PrivateKeyLabel.empty() ||
          h->SlotLabel.empty() || h->SlotUserPin.empty())
        Fail(Sprintf("If you are trying to qualify for HSI make sure 'hsm' is properly configured. Refer to %s for more "
                     "help",
                     options_.deviceConfigurationDocUrl));
    } else {
      // Any other valid value drops hsm from the pool being checked, which Execute makes a copy,
      // and marks it changed. The INFO note is published even when no hsm was configured.
      pool_.Hsm.reset();
      poolChanged_ = true;
      out_.Publish("INFO", Sprintf("Feature value for '%s' is [%s]. Ignoring 'hsm' config values", "hsi",
                                   features_.Raw("hsi")));
    }
  }

  void CheckMl() {
    const std::string ml = features_.Lower("ml");
    // Frameworks are matched as substrings of the lower-cased value, so "DLR,tensorflow" is valid.
    // Only an exact "no" turns ML off.
    bool valid = ml == "no" || base::Contains(ml, "mxnet") || base::Contains(ml, "dlr") ||
                 base::Contains(ml, "tensorflow");
    if (!valid) {
      if (docker_)
        Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide the following values in device.json: [%s, "
                     "%s, %s] or [%s]",
                     features_.Raw("ml"), "ml", "mxnet", "tensorflow", "dlr", "no"));
      else
        Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one or a combination of the following "
                     "values in device.json: [%s, %s, %s] or [%s]",
                     features_.Raw("ml"), "ml", "mxnet", "tensorflow", "dlr", "no"));
      // An invalid ml value skips every ML sub-check, so only the one message is published.
      return;
    }
    if (ml == "no") return;
    // All three checks run even when an earlier one fails, so a pool missing both settings gets
    // both messages, then any machineLearning problems.
    CheckContainerizationMode();
    CheckProcessor();
    CheckMachineLearning(ml);
  }

  void CheckContainerizationMode() {
    const std::string name = "mlFlitContainerizationMode";
    if (!features_.Find(name)) {
      if (docker_)
        Fail(Sprintf("Feature '%s' is required for ml feature tests. Please provide the following values in "
                     "device.json: [%s]",
                     name, "process"));
      else
        Fail(Sprintf("Feature '%s' is required for ml feature tests. Please provide one of the following values in "
                     "device.json: [%s, %s, %s]",
                     name, "container", "process", "both"));
      return;
    }
    const std::string mode = features_.Lower(name);
    // Inside docker only "process" is accepted. Otherwise "both", "container" and "process" are,
    // each compared lower-cased.
    if (docker_ && mode != "process")
      Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide the following values in device.json: [%s]",
                   features_.Raw(name), name, "process"));
    else if (!docker_ && !OneOf(mode, {"both", "container", "process"}))
      Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in device.json: "
                   "[%s, %s, %s]",
                   features_.Raw(name), name, "container", "process", "both"));
  }

  void CheckProcessor() {
    const std::string name = "processor";
    // processor becomes required only once ml names a framework. HasExpectedNames treats it as
    // optional.
    if (!features_.Find(name)) {
      Fail(Sprintf("Feature '%s' is required for ml feature tests. Please provide one of the following values in "
                   "device.json: [%s, %s]",
                   name, "cpu", "gpu"));
      return;
    }
    if (!OneOf(features_.Lower(name), {"cpu", "gpu"}))
      Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in device.json: "
                   "[%s, %s]",
                   features_.Raw(name), name, "cpu", "gpu"));
  }

  void CheckMachineLearning(const std::string& ml) {
    // A pool without machineLearning is checked as if every setting were empty.
    const device::MachineLearning conf = pool_.MachineLearning.value_or(device::MachineLearning{});
    const std::string mode = features_.Lower("mlFlitContainerizationMode");
    // An absent or invalid processor lowers to something other than "gpu", so the GPU checks are
    // skipped and only the dlr check remains.
    const bool gpu = features_.Lower("processor") == "gpu";
    std::vector<std::string> problems;
    if (base::Contains(ml, "dlr") && conf.DlrModelPath.empty())
      problems.push_back("dlrModelPath is required to use the dlr framework");
    // The WARN is published at once, while the problems are collected, so the WARN comes before
    // every ML error.
    if (gpu && OneOf(mode, {"container", "both"})) {
      // A missing variable list counts as empty, so the WARN and the PATH/LD_LIBRARY_PATH problem
      // are both issued.
      const auto vars = conf.EnvironmentVariables.value_or(std::vector<device::KeyValue>{});
      if (vars.empty())
        out_.Publish("WARN",
                     "If you are testing Flit functions that run with containerization on GPU devices, you may need "
                     "to add envrionment variables for the GPU library");
      // A key counts only on an exact name match with a non-empty value.
      auto set = [&](const char* key) {
        return std::any_of(vars.begin(), vars.end(),
                           [&](const device::KeyValue& kv) { return kv.Key == key && !kv.Value.empty(); });
      };
      if (!set("PATH") || !set("LD_LIBRARY_PATH"))
        problems.push_back(Sprintf("If %s feature is set to '%s' or '%s', you need to configure the following keys: "
                                   "[%s, %s]",
                                   "mlFlitContainerizationMode", "container", "both", "PATH", "LD_LIBRARY_PATH"));
    }
    // An absent list and an empty list fail alike.
    if (gpu && (!conf.DeviceResources || conf.DeviceResources->empty()))
      problems.push_back("GPU devices must specify the device resrouces to be accessed by Flit functions");
    // The help line goes out once, after all problems, and only when there was at least one.
    if (problems.empty()) return;
    for (const auto& p : problems) Fail(p);
    Fail(Sprintf("If you are trying to qualify for ML make sure 'machineLearning' is properly configured. Refer to %s "
                 "for more help",
                 options_.mlQualificationDocUrl));
  }

  device::DevicePool& pool_;
  FeatureIndex features_;
  Findings& out_;
  const Options& options_;
  bool& poolChanged_;
  // docker_ is set at the start of Run. failed_ changes only through this class's Fail.
  bool docker_ = false;
  bool failed_ = false;
};

// FLV2Q's test cases read "os" and "arch" from the pool and stop at once without a value they
// work with; every test would end the same way, so the pool is checked before the first one.
void CheckFlv2q(const device::DevicePool& pool, Findings& out) {
  FeatureIndex features(pool);
  // allowed may be any range of string-like items. It is copied into strings so it can be joined
  // for the message and searched.
  auto check = [&](const std::string& name, const auto& allowed) {
    std::vector<std::string> values(allowed.begin(), allowed.end());
    const std::string list = base::Join(values, ", ");
    const auto* f = features.Find(name);
    if (f == nullptr) {
      out.Fail(Sprintf("Feature '%s' is missing from device pool '%s'. Please provide one of the following values in "
                       "device.json: [%s]",
                       name, pool.Id, list));
      return;
    }
    // The pool value is lower-cased before the search, while the allowed lists are used exactly as
    // given.
    if (std::find(values.begin(), values.end(), base::ToLower(f->Value)) == values.end())
      out.Fail(Sprintf("Invalid value '%s' for feature '%s'. Please provide one of the following values in "
                       "device.json: [%s]",
                       f->Value, name, list));
  };
  // Both checks always run, os first, so a pool wrong in both gets both messages in that order.
  // Other features are not looked at.
  check("os", config::kFernleafV2OperatingSystems);
  check("arch", config::kFernleafV2Architectures);
}

class ValidateDeviceConfiguration : public workflow::NextState {
 public:
  // Filled in by the builder for each state it creates.
  Options options;

  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    auto shared = states::Pool(ctx);
    auto suite = states::Suite(ctx);
    const std::string& suiteId = suite->Id;
    // Any other suite ends the run after one ERROR. No flag is set and the pool is not replaced.
    if (suiteId != config::kTinykernSuite && suiteId != config::kFernleafSuite && suiteId != config::kFernleafV2Suite) {
      workflow::PublishLog(bus, "ERROR",
                           Sprintf("Unsupported suite %s encountered in ValidateDeviceConfiguration: this state can "
                                   "only be used by VETRA for Fernleaf or VETRA for Tinykern.",
                                   suiteId));
      return EndRun();
    }
    // Test runs may be reading the shared record: changes go to a copy that replaces it.
    auto pool = std::make_shared<device::DevicePool>(*shared);
    // changed records whether the copy must be stored. FLQ can set it when it drops hsm, even in a
    // pool that later proves invalid.
    bool changed = false;
    Findings findings(bus);
    // Exactly one checker runs, chosen by the suite id.
    if (suiteId == config::kTinykernSuite) CheckTkq(*pool, findings);
    else if (suiteId == config::kFernleafSuite) FlqChecker(*pool, findings, options, changed).Run();
    else CheckFlv2q(*pool, findings);

    // No FLV2Q test can run on such a pool: the run ends here, and fails.
    if (!findings.valid() && suiteId == config::kFernleafV2Suite) {
      // Both flags are set before ending. The copy is discarded, so the shared record stays as it
      // was.
      findings.Publish("ERROR", Sprintf("Device pool '%s' cannot run suite %s: no test was started. Correct the "
                                        "features above in device.json and run again.",
                                        pool->Id, suiteId));
      ctx.Set(states::kHasValidationErrors, true);
      ctx.Set(states::kRunFailed, true);
      return EndRun();
    }

    if (findings.valid()) {
      // Every feature value and config value is lower-cased, including features no checker
      // examined. Names are left as written.
      for (auto& f : pool->Features) {
        f.Value = base::ToLower(f.Value);
        for (auto& c : f.Configs) c.Value = base::ToLower(c.Value);
      }
      changed = true;
    } else {
      // An invalid TKQ or FLQ pool still moves on to Next with the flag set. A TKQ copy is then
      // dropped, because changed stays false.
      ctx.Set(states::kHasValidationErrors, true);
    }
    // SetPool swaps the record the context points to. Anyone still holding the old pointer keeps
    // the old values.
    if (changed) SetPool(ctx, pool);
    return Done(Next);
  }
};

}  // namespace

std::shared_ptr<workflow::StateBuilder> ValidateDeviceConfigurationBuilder(const Options& options) {
  // options is captured by value when the builder is created and copied into every state it
  // builds. Later changes to the caller's Options are not seen.
  return workflow::NewFuncBuilder([options](std::string_view json, const auto&) {
    return Build<ValidateDeviceConfiguration>(
        json, [&](base::json::ObjectDecoder&, ValidateDeviceConfiguration& s) { s.options = options; });
  });
}

}  // namespace qualstates
