// What the suite auto-update does to the installation: asks the test-suite service for the
// latest suite, downloads and unpacks a suite, regenerates the configuration files from the
// newer suite's templates (after a backup), and reloads the configuration.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "nimbus/http.h"
#include "vetra/config/config.h"
#include "vetra/releases/suite_service.h"
#include "vetra/releases/update_check.h"

namespace updater {

// Where the updater works and whom it talks to; every empty member takes the runner's own.
struct UpdaterSettings {
  std::string binDir;  // the runner executable's folder: <bin>/../tests, <bin>/../configs
  std::optional<releases::ServiceSettings> service;  // the build's test-suite service
  releases::CredentialsSource credentials;           // from config.json's auth
  std::shared_ptr<nimbus::HttpClient> downloadClient;     // libcurl with kDownloadTimeout
  std::string hostOs;                                     // the detected host OS name
  std::function<base::Clock::time_point()> now;           // stamps of configuration backups
};

inline constexpr std::chrono::minutes kDownloadTimeout{30};
inline constexpr std::chrono::seconds kTestSuiteQueryTimeout{15};

// The service's answer about the installed and the latest suite, with the archive digest
// when the reply carries one ("LatestTestSuite"."Sha256", hex).
struct LatestSuiteInfo {
  releases::LatestVetraInfo info;
  std::string archiveSha256;
};

class TestSuiteUpdateUtilsInterface {
 public:
  virtual ~TestSuiteUpdateUtilsInterface() = default;
  // Downloads the archive at `address` and installs the suite folder `suiteName` from it
  // under the tests folder. `sha256` (hex), when not empty, must match the archive.
  virtual base::Status DownloadTestSuite(const std::string& suiteName, const std::string& address,
                                         const std::string& sha256) = 0;
  // Backs up the configuration folder, then rewrites config.json, the device file,
  // resource.json and the user-data file in the shape of `newTemplates`.
  virtual base::Status GenerateNewConfigFiles(const releases::SuiteConfigFiles& newTemplates,
                                              const releases::SuiteConfigFiles& oldTemplates,
                                              const std::string& previousSuiteName,
                                              const std::string& userDataFile, const std::string& deviceFile) = 0;
  // The "testsuite" operation of the service.
  virtual base::Result<LatestSuiteInfo> GetLatestVetraInfo(const std::string& vetraVersion,
                                                           const std::string& productVersion,
                                                           const std::string& suiteId,
                                                           const std::string& suiteVersion,
                                                           const config::Config& config) = 0;
  // Reloads the shared configuration from the executable's folder into `config`.
  virtual base::Status ReloadConfigFiles(config::Config& config) = 0;
};

// The utilities of a runner installation.
std::shared_ptr<TestSuiteUpdateUtilsInterface> NewTestSuiteUpdaterUtils(UpdaterSettings settings = {});

// A suite version as the service must send it before it names a folder: "1.2", "2.0.1",
// "3.0.0-rc1"; never a path, never with "_".
bool IsValidSuiteVersion(const std::string& version);

// Regenerates one configuration file (`newFile`) from its backup copy and the two templates.
// An empty or "{}" template, or a missing backup copy, leaves `newFile` as it is. When the
// merge fails, `newFile` gets the new template unchanged and the merge error is returned.
base::Status GenerateConfigFile(const std::string& oldFile, const std::string& oldTemplate,
                                const std::string& newFile, const std::string& newTemplate);

}  // namespace updater
