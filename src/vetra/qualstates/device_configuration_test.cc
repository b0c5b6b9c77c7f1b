/*
 * Drives the ValidateDeviceConfiguration state through a fixture that supplies the suite, the
 * pool, the context, the event bus and a temporary directory. Each test sets the suite id and
 * features, calls Fill before running, and calls Reset between table cases. Results are judged by
 * the exact sequence of published levels and messages, the validation and run-failed flags, and
 * which pool record the context holds afterwards. The helpers build feature lists by editing
 * known-valid baselines, so each case differs from a valid pool only where it means to.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/strings.h"
#include "vetra/qualstates/test_util.h"

namespace qualstates::testing {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;  // level, message

// Builds one feature with optional configs.
device::DevicePoolFeature F(const std::string& name, const std::string& value,
                            std::vector<device::NameValue> configs = {}) {
  device::DevicePoolFeature f;
  f.Name = name;
  f.Value = value;
  f.Configs = std::move(configs);
  return f;
}

// Removes every entry with that name, not just the first.
std::vector<device::DevicePoolFeature> Without(std::vector<device::DevicePoolFeature> fs, const std::string& name) {
  std::erase_if(fs, [&](const auto& f) { return f.Name == name; });
  return fs;
}
// Replaces an existing entry of the same name in place, keeping its position, or appends a new
// one. Index-based assertions on a baseline therefore stay valid after an override.
std::vector<device::DevicePoolFeature> With(std::vector<device::DevicePoolFeature> fs,
                                            std::vector<device::DevicePoolFeature> more) {
  for (auto& m : more) {
    auto it = std::find_if(fs.begin(), fs.end(), [&](const auto& f) { return f.Name == m.Name; });
    if (it != fs.end()) *it = m;
    else fs.push_back(m);
  }
  return fs;
}

// The device configuration link comes first and the ML link second, and the expected messages
// embed these two strings.
const Options kDocs{"DOC-URL", "ML-URL"};
// Next is "N", which RunState expects the state to move on to.
const char* kState = R"({"Type":"ValidateDeviceConfiguration","Next":"N"})";

class ValidateDeviceConfigurationTest : public StateFixture {
 protected:
  // Only for runs that go on. Cases that end the run (FLV2Q failures, other suites) call Run
  // themselves. Each event is also expected to carry no extra fields.
  Events RunState() {
    auto r = Run("ValidateDeviceConfiguration", kState, kDocs);
    EXPECT_EQ(r.Next, "N");
    EXPECT_EQ(r.Error, "");
    EXPECT_FALSE(r.End);
    Events got;
    for (const auto& e : bus.events) {
      got.emplace_back(e.level, e.message);
      EXPECT_TRUE(e.fields.empty()) << e.message;
    }
    return got;
  }
  // The file lives in the fixture's temporary directory. Reusing a name overwrites the earlier
  // content.
  std::string KeyFile(const std::string& name, const std::string& content) {
    std::string path = base::path::Join(tmp.path(), name);
    EXPECT_TRUE(base::file::WriteFile(path, content));
    return path;
  }
  // Only the first device gets a config, with a fixed serial.
  void SetKeyPath(const std::string& path, const std::string& preProvisioned = "") {
    pool->Devices[0].SecureElementConfig = device::SecureElementConfig{path, "serial-1", preProvisioned};
  }
};

// Mixed-case values (Yes, MQTT, On-Chip) exercise the lower-casing. Positions 1, 2 and 5 are
// checked by the first test.
std::vector<device::DevicePoolFeature> TkqValid() {
  return {F("Cellular", "no"),     F("WIFI", "Yes"), F("OTA", "yes", {{"OTADataPlaneProtocol", "MQTT"}}),
          F("BLE", "no"),          F("TLS", "yes"),  F("TCP/IP", "On-Chip"),
          F("PKCS11", "ecc"),      F("KeyProvisioning", "import")};
}

// Spelled out literally rather than shared with the state, so any change to the wording shows up
// as a failed expectation.
std::string InvalidYesNo(const std::string& value, const std::string& name) {
  return "Invalid value '" + value + "' for feature '" + name +
         "'. Please provide one of the following values in device.json: [yes, no]";
}

// The context's pool is expected to be a new record, while the fixture's pointer still shows the
// values as written.
TEST_F(ValidateDeviceConfigurationTest, TkqValidPoolIsLowerCasedInACopy) {
  suite->Id = "TKQ";
  pool->Features = TkqValid();
  Fill();
  EXPECT_EQ(RunState(), Events{});
  EXPECT_FALSE(IsSet(states::kHasValidationErrors));
  auto written = ContextPool();
  ASSERT_NE(written, pool);  // readers of the old record never see it change
  EXPECT_EQ(pool->Features[1].Value, "Yes");
  EXPECT_EQ(written->Features[1].Value, "yes");
  EXPECT_EQ(written->Features[2].Configs[0].Value, "mqtt");
  EXPECT_EQ(written->Features[5].Value, "on-chip");
  // Queries of documents see the new record.
  auto q = ctx->Query("$.pool.features[1].value");
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->AsString().value_or(""), "yes");
}

TEST_F(ValidateDeviceConfigurationTest, TkqProblems) {
  const std::string kCombination =
      "Invalid configuration [%s] provided. Please provide one of the following combinations for PKCS11 feature and "
      "KeyProvisioning feature: [both, import], [ecc, import], [ecc, onboard]";
  // The template holds one %s, which is replaced by the raw pair, for example "ecc, No".
  auto combination = [&](const std::string& values) { return base::ReplaceAll(kCombination, "%s", values); };
  struct Case {
    const char* name;
    std::vector<device::DevicePoolFeature> features;
    std::string protocol;
    Events want;
  };
  const Case cases[] = {
      {"seven features",
       Without(TkqValid(), "KeyProvisioning"),
       "ssh",
       {{"ERROR", "Please provide all following features in device configuration: [Cellular, WIFI, OTA, BLE, TLS, "
                  "TCP/IP, PKCS11, KeyProvisioning]"}}},
      {"a name given twice counts once",
       With(Without(TkqValid(), "KeyProvisioning"), {F("TLS", "no")}),
       "ssh",
       {{"ERROR", "Please provide all following features in device configuration: [Cellular, WIFI, OTA, BLE, TLS, "
                  "TCP/IP, PKCS11, KeyProvisioning]"}}},
      {"yes or no", With(TkqValid(), {F("TLS", "Maybe"), F("Cellular", "")}), "ssh",
       {{"ERROR", InvalidYesNo("", "Cellular")}, {"ERROR", InvalidYesNo("Maybe", "TLS")}}},
      {"OTA value", With(TkqValid(), {F("OTA", "sometimes")}), "ssh", {{"ERROR", InvalidYesNo("sometimes", "OTA")}}},
      {"OTA without protocol",
       With(TkqValid(), {F("OTA", "Yes")}),
       "ssh",
       {{"ERROR", "Config for feature 'OTA' is missing. Please provide one of the following values for "
                  "'OTADataPlaneProtocol' in device.json: [http, mqtt]"}}},
      {"OTA protocol value",
       With(TkqValid(), {F("OTA", "yes", {{"OTADataPlaneProtocol", "ftp"}})}),
       "ssh",
       {{"ERROR", "Invalid value 'ftp' for feature config 'OTADataPlaneProtocol'. Please provide one of the following "
                  "values for 'OTADataPlaneProtocol' in device.json: [http, mqtt]"}}},
      {"TCP/IP",
       With(TkqValid(), {F("TCP/IP", "wired")}),
       "ssh",
       {{"ERROR", "Invalid value 'wired' for feature 'TCP/IP'. Please provide one of the following values in "
                  "device.json: [on-chip, offloaded, no]"}}},
      {"PKCS11 value skips the combination",
       With(TkqValid(), {F("PKCS11", "dsa"), F("KeyProvisioning", "no")}),
       "ssh",
       {{"ERROR", "Invalid value 'dsa' for feature 'PKCS11'. Please provide one of the following values in "
                  "device.json: [ecc, rsa, both, no]"}}},
      {"KeyProvisioning value",
       With(TkqValid(), {F("KeyProvisioning", "generate")}),
       "ssh",
       {{"ERROR", "Invalid option 'generate' for feature 'KeyProvisioning'. Please provide one of the following values "
                  "in device.json: [import, onboard, no]"}}},
      {"unknown feature",
       With(TkqValid(), {F("Zigbee", "yes")}),
       "ssh",
       {{"ERROR", "Invalid feature 'Zigbee' provided. Please remove invalid one and provide following features in "
                  "device.json: [Cellular, WIFI, OTA, BLE, TLS, TCP/IP, KeyProvisioning]"}}},
      {"no key provisioning", With(TkqValid(), {F("KeyProvisioning", "No")}), "ssh",
       {{"ERROR", combination("ecc, No")}}},
      {"both with onboard keys (any case)", With(TkqValid(), {F("PKCS11", "Both"), F("KeyProvisioning", "Onboard")}),
       "ssh", {{"ERROR", combination("Both, Onboard")}}},
      {"simulator without radios",
       With(TkqValid(), {F("WIFI", "yes"), F("BLE", "YES")}),
       "pc",
       {{"ERROR", "WiFi is not supported by WinSim. Please change Wifi feature value to 'no' in device.json and run "
                  "VETRA again"},
        {"ERROR", "BLE is not supported by WinSim. Please change BLE feature value to 'no' in device.json and run "
                  "VETRA again"}}},
  };
  // Each case starts from a reset fixture with the first device's protocol set. The state is
  // expected to move on with the flag raised and the shared record kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    suite->Id = "TKQ";
    pool->Features = c.features;
    pool->Devices[0].Connectivity.Protocol = c.protocol;
    Fill();
    EXPECT_EQ(RunState(), c.want);
    EXPECT_TRUE(Flag(states::kHasValidationErrors));
    EXPECT_EQ(ContextPool(), pool);  // an invalid pool is left as it was
  }
}

TEST_F(ValidateDeviceConfigurationTest, TkqOnboardKeyFiles) {
  // Produces n hex digits cycling 0 to f, adding sep after every 40th digit without counting it in
  // n. For example, hex(134, "\r\n") gives 134 digits with three separators, after digits 40, 80
  // and 120.
  auto hex = [](size_t n, const std::string& sep = "") {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += "0123456789abcdef"[i % 16];
      if (!sep.empty() && i % 40 == 39) s += sep;
    }
    return s;
  };
  const std::string folder = base::path::Join(tmp.path(), "keys");
  ASSERT_TRUE(base::file::MkdirAll(folder));
  const std::string badPath =
      "Invalid 'publicKeyAsciiHexFilePath' in secureElementConfig provided for device 'd1'. Please provide the absolute "
      "path of public key file in device.json if the device only supports onboard key generation.";
  struct Case {
    const char* name;
    std::string content;  // key file content; "<folder>" / "<none>" / "<missing>" for other paths
    std::string preProvisioned;
    std::string want;  // the one message, or empty
  };
  // The lengths sit on both sides of each bound, and the separators and blanks must not count. The
  // last case uses a valid length so that only the preProvisioned message remains.
  const Case cases[] = {
      {"133 characters", hex(133), "", "short"},
      {"134 characters", hex(134), "", ""},
      {"134 characters with blanks and line ends", " " + hex(134, "\r\n") + "\n \n", "yes", ""},
      {"642 characters", hex(642, "\n"), "no", ""},
      {"643 characters", hex(643), "", "long"},
      {"a folder", "<folder>", "", badPath},
      {"no secure element config", "<none>", "", badPath},
      {"a file that does not exist", "<missing>", "", badPath},
      {"preProvisioned", hex(200), "maybe",
       "Invalid 'preProvisioned' in secureElementConfig provided for device 'd1'. Please provide one of the following "
       "values in device.json: [yes, no]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    suite->Id = "TKQ";
    pool->Features = With(TkqValid(), {F("KeyProvisioning", "onboard")});
    std::string path;
    // path is set only when a key file is written, because the length messages quote it. The
    // folder and missing-file cases give just the path message.
    if (c.content == "<folder>") SetKeyPath(folder);
    else if (c.content == "<missing>") SetKeyPath(base::path::Join(tmp.path(), "nothing.hex"));
    else if (c.content != "<none>") SetKeyPath(path = KeyFile("key.hex", c.content), c.preProvisioned);
    Fill();
    Events want;
    // "short" and "long" expand to the same message, since the state does not say which bound was
    // crossed.
    if (c.want == "short" || c.want == "long")
      want = {{"ERROR", "Invalid public key ascii hex file " + path +
                            " provided for device d1 with error: ECDSA public key ascii hex is invalid"}};
    else if (!c.want.empty())
      want = {{"ERROR", c.want}};
    EXPECT_EQ(RunState(), want);
    // The flag is expected exactly when a message was.
    EXPECT_EQ(Flag(states::kHasValidationErrors), !want.empty());
  }

  // Only the value exactly as documented asks for key files; the combination still sees it.
  Reset();
  // "Onboard" is a valid value and, with ecc, a valid combination, so nothing is published even
  // though no device has a key config. The stored value at index 7 is lower-cased.
  suite->Id = "TKQ";
  pool->Features = With(TkqValid(), {F("KeyProvisioning", "Onboard")});
  Fill();
  EXPECT_EQ(RunState(), Events{});
  EXPECT_EQ(ContextPool()->Features[7].Value, "onboard");
}

// Includes the optional "os". "docker" yes and "container" Yes are valid over ssh.
std::vector<device::DevicePoolFeature> FlqValid() {
  return {F("ml", "no"), F("hsi", "no"), F("docker", "yes"), F("container", "Yes"), F("streamManagement", "no"),
          F("os", "linux")};
}
// Inside docker, container and docker must be "no".
std::vector<device::DevicePoolFeature> FlqDockerValid() {
  return With(FlqValid(), {F("docker", "no"), F("container", "no")});
}

// Begins with a space because the state appends it to an empty prefix outside docker.
const char* kClosing = " For more information about setting configuration, please read: DOC-URL";
// The docker prefix followed by the same closing text.
const char* kDockerClosing =
    " Right now if the device under test(DUT) is a docker container, features [container, docker, hsi] are not "
    "supported and for feature [mlFlitContainerizationMode] only when its value is [process] supported. For more "
    "information about setting configuration, please read: DOC-URL";
const char* kMlHelp = "If you are trying to qualify for ML make sure 'machineLearning' is properly configured. Refer to "
                      "ML-URL for more help";

// hsi "no" drops the hsm from the stored copy and publishes the INFO note, while the fixture's
// record keeps its hsm and its mixed-case value.
TEST_F(ValidateDeviceConfigurationTest, FlqValidPoolDropsTheHsmWhenHsiIsOff) {
  suite->Id = "FLQ";
  pool->Features = FlqValid();
  pool->Hsm = device::HSM{"p11", "slot", "1234", "key", "engine"};
  Fill();
  EXPECT_EQ(RunState(), (Events{{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"}}));
  EXPECT_FALSE(IsSet(states::kHasValidationErrors));
  auto written = ContextPool();
  EXPECT_FALSE(written->Hsm.has_value());
  EXPECT_EQ(written->Features[3].Value, "yes");
  EXPECT_TRUE(pool->Hsm.has_value());  // the shared record is untouched
  EXPECT_EQ(pool->Features[3].Value, "Yes");
}

TEST_F(ValidateDeviceConfigurationTest, FlqChecks) {
  // Both variables set, and one device resource, which is what a GPU with a containerised mode
  // needs.
  device::MachineLearning gpuReady;
  gpuReady.EnvironmentVariables = std::vector<device::KeyValue>{{"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", "/usr/lib"}};
  gpuReady.DeviceResources = std::vector<device::DeviceResource>{{"gpu", "/dev/nvidia0", "device"}};
  const device::HSM fullHsm{"p11", "slot", "1234", "key", "engine"};
  const std::string names =
      "Please provide all of the following features in device configuration: [container, docker, streamManagement, "
      "hsi, ml]\n Refer to DOC-URL for more help";
  struct Case {
    const char* name;
    std::vector<device::DevicePoolFeature> features;
    std::string protocol = "ssh";
    std::optional<device::HSM> hsm;
    std::optional<device::MachineLearning> ml;
    Events want;
  };
  // Expected events follow the order in which the checker runs. The hsi INFO note appears whenever
  // hsi is "no", even among errors, and the closing line comes last.
  const Case cases[] = {
      {"a tested feature missing", Without(FlqValid(), "ml"), "ssh", {}, {}, {{"ERROR", names}}},
      {"an unknown feature", With(FlqValid(), {F("gpu", "yes")}), "ssh", {}, {}, {{"ERROR", names}}},
      {"yes or no over ssh",
       With(FlqValid(), {F("container", "maybe"), F("streamManagement", "on")}),
       "ssh",
       {},
       {},
       {{"ERROR", InvalidYesNo("maybe", "container")},
        {"ERROR", InvalidYesNo("on", "streamManagement")},
        {"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", kClosing}}},
      {"containers inside a docker device",
       With(FlqDockerValid(), {F("docker", "yes")}),
       "docker",
       {},
       {},
       {{"ERROR", "Invalid value 'yes' for feature 'docker'. Please provide the following values in device.json: [no]"},
        {"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", kDockerClosing}}},
      {"hsi without hsm settings",
       With(FlqValid(), {F("hsi", "yes")}),
       "ssh",
       device::HSM{"p11", "slot", "", "key", "engine"},
       {},
       {{"ERROR", "If you are trying to qualify for HSI make sure 'hsm' is properly configured. Refer to DOC-URL for "
                  "more help"},
        {"ERROR", kClosing}}},
      {"hsi with hsm settings", With(FlqValid(), {F("hsi", "Yes")}), "ssh", fullHsm, {}, {}},
      {"ml framework over ssh",
       With(FlqValid(), {F("ml", "pytorch")}),
       "ssh",
       fullHsm,
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Invalid value 'pytorch' for feature 'ml'. Please provide one or a combination of the following "
                  "values in device.json: [mxnet, tensorflow, dlr] or [no]"},
        {"ERROR", kClosing}}},
      {"ml framework in docker",
       With(FlqDockerValid(), {F("ml", "pytorch")}),
       "docker",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Invalid value 'pytorch' for feature 'ml'. Please provide the following values in device.json: "
                  "[mxnet, tensorflow, dlr] or [no]"},
        {"ERROR", kDockerClosing}}},
      {"ml without its settings",
       With(FlqValid(), {F("ml", "DLR,tensorflow")}),
       "ssh",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Feature 'mlFlitContainerizationMode' is required for ml feature tests. Please provide one of the "
                  "following values in device.json: [container, process, both]"},
        {"ERROR", "Feature 'processor' is required for ml feature tests. Please provide one of the following values "
                  "in device.json: [cpu, gpu]"},
        {"ERROR", "dlrModelPath is required to use the dlr framework"},
        {"ERROR", kMlHelp},
        {"ERROR", kClosing}}},
      {"ml in docker without its settings",
       With(FlqDockerValid(), {F("ml", "mxnet"), F("processor", "cpu")}),
       "docker",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Feature 'mlFlitContainerizationMode' is required for ml feature tests. Please provide the following "
                  "values in device.json: [process]"},
        {"ERROR", kDockerClosing}}},
      {"ml setting values",
       With(FlqValid(), {F("ml", "mxnet"), F("mlFlitContainerizationMode", "sandbox"), F("processor", "tpu")}),
       "ssh",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Invalid value 'sandbox' for feature 'mlFlitContainerizationMode'. Please provide one of the "
                  "following values in device.json: [container, process, both]"},
        {"ERROR", "Invalid value 'tpu' for feature 'processor'. Please provide one of the following values in "
                  "device.json: [cpu, gpu]"},
        {"ERROR", kClosing}}},
      {"containerised mode in docker",
       With(FlqDockerValid(), {F("ml", "mxnet"), F("mlFlitContainerizationMode", "container"), F("processor", "cpu")}),
       "docker",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"ERROR", "Invalid value 'container' for feature 'mlFlitContainerizationMode'. Please provide the following "
                  "values in device.json: [process]"},
        {"ERROR", kDockerClosing}}},
      {"containerised gpu without settings",
       With(FlqValid(), {F("ml", "mxnet"), F("mlFlitContainerizationMode", "Container"), F("processor", "GPU")}),
       "ssh",
       {},
       {},
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"},
        {"WARN", "If you are testing Flit functions that run with containerization on GPU devices, you may need to add "
                 "envrionment variables for the GPU library"},
        {"ERROR", "If mlFlitContainerizationMode feature is set to 'container' or 'both', you need to configure the "
                  "following keys: [PATH, LD_LIBRARY_PATH]"},
        {"ERROR", "GPU devices must specify the device resrouces to be accessed by Flit functions"},
        {"ERROR", kMlHelp},
        {"ERROR", kClosing}}},
      {"containerised gpu with settings",
       With(FlqValid(), {F("ml", "mxnet"), F("mlFlitContainerizationMode", "both"), F("processor", "gpu")}),
       "ssh",
       {},
       gpuReady,
       {{"INFO", "Feature value for 'hsi' is [no]. Ignoring 'hsm' config values"}}},
  };
  // The hsm and machineLearning settings come from each case, and an empty optional leaves them
  // absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    suite->Id = "FLQ";
    pool->Features = c.features;
    pool->Devices[0].Connectivity.Protocol = c.protocol;
    pool->Hsm = c.hsm;
    pool->MachineLearning = c.ml;
    Fill();
    EXPECT_EQ(RunState(), c.want);
    // The flag is expected only when an ERROR was published. INFO and WARN alone leave it clear.
    bool invalid = std::any_of(c.want.begin(), c.want.end(), [](const auto& e) { return e.first == "ERROR"; });
    EXPECT_EQ(Flag(states::kHasValidationErrors), invalid);
  }
}

// FLV2Q needs "os" and "arch" with values its test cases work with; anything else in the pool
// is left alone, and a valid pool is lower-cased.
TEST_F(ValidateDeviceConfigurationTest, Flv2qValidPoolGoesOn) {
  // "anything" is not checked, yet it still gets lower-cased because the pool is valid.
  suite->Id = "FLV2Q";
  pool->Features = {F("os", "Linux"), F("arch", "AARCH64"), F("anything", "MiXeD")};
  Fill();
  EXPECT_EQ(RunState(), Events{});
  EXPECT_FALSE(Flag(states::kRunFailed));
  EXPECT_EQ(ContextPool()->Features[1].Value, "aarch64");
  EXPECT_EQ(ContextPool()->Features[2].Value, "mixed");
}

// Every problem is reported with the values expected, then the run ends before any test and
// fails.
TEST_F(ValidateDeviceConfigurationTest, Flv2qPoolThatNoTestCanUseEndsTheRun) {
  // 'pool1' is the fixture pool's id. The bracketed lists come from the suite's allowed os and
  // arch values.
  const std::string kOs = "Feature 'os' is missing from device pool 'pool1'. Please provide one of the following "
                          "values in device.json: [linux]";
  const std::string kArch = "Invalid value 'sparc' for feature 'arch'. Please provide one of the following values in "
                            "device.json: [x86_64, armv6l, armv7l, aarch64]";
  const std::string kEnd =
      "Device pool 'pool1' cannot run suite FLV2Q: no test was started. Correct the features above in device.json "
      "and run again.";
  struct Case {
    std::vector<device::DevicePoolFeature> features;
    Events want;
  } cases[] = {
      {{F("arch", "x86_64")}, {{"ERROR", kOs}, {"ERROR", kEnd}}},
      {{F("os", "linux"), F("arch", "sparc")}, {{"ERROR", kArch}, {"ERROR", kEnd}}},
      {{F("arch", "sparc")}, {{"ERROR", kOs}, {"ERROR", kArch}, {"ERROR", kEnd}}},
      {{F("os", "windows"), F("arch", "x86_64")},
       {{"ERROR", "Invalid value 'windows' for feature 'os'. Please provide one of the following values in "
                  "device.json: [linux]"},
        {"ERROR", kEnd}}},
      {{},
       {{"ERROR", kOs},
        {"ERROR", "Feature 'arch' is missing from device pool 'pool1'. Please provide one of the following values "
                  "in device.json: [x86_64, armv6l, armv7l, aarch64]"},
        {"ERROR", kEnd}}},
  };
  for (const auto& c : cases) {
    // Traced by the first expected message, since the cases have no names.
    SCOPED_TRACE(c.want.front().second);
    Reset();
    suite->Id = "FLV2Q";
    pool->Features = c.features;
    Fill();
    // RunState cannot be used here, because it expects the state to move on to "N".
    auto r = Run("ValidateDeviceConfiguration", kState, kDocs);
    // The failure is carried by the two flags, not by an error name, and the run simply ends.
    EXPECT_TRUE(r.End);
    EXPECT_EQ(r.Next, "");
    EXPECT_EQ(r.Error, "");
    Events got;
    for (const auto& e : bus.events) got.emplace_back(e.level, e.message);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(Flag(states::kHasValidationErrors));
    EXPECT_TRUE(Flag(states::kRunFailed));
  }
}

// One ERROR, no flag and the same pool pointer show that nothing was checked or replaced.
TEST_F(ValidateDeviceConfigurationTest, OtherSuites) {
  // Any other suite ends the run without an error name.
  suite->Id = "DEMO";
  pool->Features = {F("anything", "MiXeD")};
  Fill();
  auto r = Run("ValidateDeviceConfiguration", kState, kDocs);
  EXPECT_TRUE(r.End);
  EXPECT_EQ(r.Next, "");
  EXPECT_EQ(r.Error, "");
  ASSERT_EQ(bus.events.size(), 1u);
  EXPECT_EQ(bus.events[0].level, "ERROR");
  EXPECT_EQ(bus.events[0].message,
            "Unsupported suite DEMO encountered in ValidateDeviceConfiguration: this state can only be used by VETRA "
            "for Fernleaf or VETRA for Tinykern.");
  EXPECT_FALSE(IsSet(states::kHasValidationErrors));
  EXPECT_EQ(ContextPool(), pool);
}

TEST(QualStatesOptions, DocumentationDefaultsComeFromTheBuild) {
  // Both defaults must be filled in by the build.
  EXPECT_FALSE(DefaultDeviceConfigurationDocUrl().empty());
  // The section anchor survives the build (a '#' is lost on a compiler command line).
  EXPECT_TRUE(DefaultMlQualificationDocUrl().ends_with("#machine-learning")) << DefaultMlQualificationDocUrl();
}

}  // namespace
}  // namespace qualstates::testing
