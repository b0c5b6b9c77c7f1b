// The decoders of the runner's configuration and suite files, each behind its built-in
// schema as the runner reads them: config.json, device.json, resource.json, suite.json,
// group.json and test.json. The first byte picks the file. The decoders are also run on
// any parsed document without the schema check: a wrong type must be an error there too.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "vetra/assets/assets.h"
#include "vetra/config/config.h"
#include "vetra/device/manager.h"
#include "vetra/device/types.h"
#include "vetra/suite/types.h"

namespace {

// <scratch>/bin is the runner's folder; the version file sits beside it.
const std::string& ExecutableDir() {
  static const std::string dir = [] {
    std::string bin = fuzz::ScratchDir() + "/bin";
    std::filesystem::create_directories(bin);
    fuzz::WriteScratchFile("version", "4.1.0\n");
    return bin;
  }();
  return dir;
}

template <typename Record>
void DecodeSuiteFile(assets::Document kind, std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  bool valid = assets::ValidateJson(kind, text).has_value();
  Record r;
  base::Status decoded = suite::FromJson(j, r);
  (void)valid;
  (void)decoded;
  if (valid) {
    nlohmann::json back;
    suite::ToJson(back, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzz::QuietLogs(), true);
  (void)quiet;
  if (size == 0) return 0;
  std::string_view text = fuzz::Text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      std::string path = fuzz::WriteScratchFile("config.json", text);
      (void)config::InstanceFromPath(path, ExecutableDir(), true);
      break;
    }
    case 1: {
      std::string path = fuzz::WriteScratchFile("device.json", text);
      (void)device::LoadDevicePoolsConfig(path, "linux");
      (void)device::LoadDevicePoolsConfig(path, "windows");
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      std::vector<device::DevicePool> pools;
      if (!j.is_discarded() && device::DecodePools(j, pools)) {
        for (const auto& p : pools) {
          nlohmann::json back;
          device::ToJson(back, p);
        }
      }
      break;
    }
    case 2: {
      std::string path = fuzz::WriteScratchFile("resource.json", text);
      (void)device::LoadGlobalResourcesConfig(path);
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      std::vector<device::DecodedResourcePool> pools;
      if (!j.is_discarded()) (void)device::DecodeResourcePools(j, pools);
      break;
    }
    case 3:
      DecodeSuiteFile<suite::Suite>(assets::Document::kSuite, text);
      break;
    case 4:
      DecodeSuiteFile<suite::TestGroup>(assets::Document::kGroup, text);
      break;
    case 5:
      DecodeSuiteFile<suite::TestCase>(assets::Document::kTest, text);
      break;
  }
  return 0;
}
