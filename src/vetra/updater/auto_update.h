// The suite auto-update at the start of a run: asks the test-suite service whether a newer
// suite exists for the product version under test, lets the user switch (downloading it when
// needed), migrates the configuration files to the chosen suite, and says whether the suite
// may be used for qualification.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/config/config.h"
#include "vetra/metrics/metric.h"
#include "vetra/releases/update_check.h"
#include "vetra/store/exec_test_suite_version_db.h"
#include "vetra/suite/suite_manager.h"
#include "vetra/updater/product_version.h"
#include "vetra/updater/update_utils.h"

namespace updater {

struct TestSuiteUpdateInfo {
  std::string SuiteID;
  std::string PoolID;
  std::string SuiteVersion;
  std::string UserDataFileName;
};

struct TestSuiteUpdateReturn {
  std::string SuiteID;
  std::string SuiteVersion;
  bool QualificationRun = true;
};

// How the user is asked: the timed console prompt (the runner passes one with a 30-second
// limit) and the `upgrade-test-suite` answer of the command line ("" when none was given).
struct DownloadHandle {
  releases::Prompter Prompt;
  std::string TestSuiteUpdate;
};

inline constexpr const char* kPromptTimedOut =
    "user has not responded within timeout, considering response as no and continuing with execution";

// Asks through `prompt`; a time-out counts as the answer "n".
base::Result<std::string> PromptUserForResponse(const releases::Prompter& prompt, const std::string& question);

struct TestSuiteDownloadConfig {
  bool RetryDownload = true;
  int NumTryToGetUserInput = 3;
  const std::string& CurrentTestSuite;
  std::string& LatestTestSuite;
  const LatestSuiteInfo& LatestVetraInfo;
  bool LatestTestSuiteExists = false;
  TestSuiteUpdateUtilsInterface& Utils;
};

class TestSuiteAutoUpdate {
 public:
  TestSuiteAutoUpdate(std::shared_ptr<TestSuiteUpdateUtilsInterface> utils,
                      std::shared_ptr<ProductVersionReader> productVersion,
                      std::shared_ptr<store::ExecTestSuiteVersionInterface> suiteVersionRecord);

  // Once per start command, before the suite is looked up: the suite id and version to run
  // and whether that suite may be used for qualification. An error stops the command.
  base::Result<TestSuiteUpdateReturn> Upgrade(const TestSuiteUpdateInfo& info, config::Config& config,
                                              const suite::SuiteManager& suites, metrics::MetricClient& metrics,
                                              const DownloadHandle& download);

  // The user's choice between the current and the latest suite, and the download. Sets
  // `merge` when the latest suite was chosen and `qualification` by the choice.
  base::Status PromptUserAndDownloadTestSuite(const std::string& prompt, bool& merge, bool& qualification,
                                              TestSuiteDownloadConfig& cfg, const std::string& suiteId,
                                              const DownloadHandle& download);

 private:
  std::shared_ptr<TestSuiteUpdateUtilsInterface> utils_;
  std::shared_ptr<ProductVersionReader> productVersion_;
  std::shared_ptr<store::ExecTestSuiteVersionInterface> record_;
};

using TestSuiteAutoUpdater = TestSuiteAutoUpdate;

// The runner's updater: the service, downloads and configuration folder of the installation
// (`settings` empty), the suite's probe program, and the store's suite-version record.
std::unique_ptr<TestSuiteAutoUpdate> NewTestSuiteAutoUpdate(
    std::shared_ptr<store::ExecTestSuiteVersionInterface> suiteVersionRecord, UpdaterSettings settings = {},
    ProbeSettings probe = {});

}  // namespace updater
