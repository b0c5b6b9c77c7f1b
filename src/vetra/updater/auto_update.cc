/*
 * Decides at the start of a run which suite version to execute. Upgrade reads from the store the
 * suite that the configuration files were last made for, then asks the product version reader and
 * the update service about the requested suite. When a newer suite exists,
 * PromptUserAndDownloadTestSuite takes an answer from the command line or the prompter, downloads
 * the suite if needed and reports back through its reference arguments. Upgrade then regenerates
 * the configuration files from the service's templates when the chosen suite differs from the
 * recorded one, reloads the configuration, records the chosen suite and sends one metric.
 */
#include "vetra/updater/auto_update.h"

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "vetra/config/products.h"
#include "vetra/releases/product_info.h"

namespace updater {

namespace {

// Every line goes to the console logger, which is fetched again at each use.
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

// Where the maker lists the supported runner, suite and product versions.
// The troubleshooting section of the product whose id the suite id contains; null for none.
const char* TroubleshootingLink(const std::string& suiteId) {
  // The ids are checked in this order, and the first one contained in the suite id picks the
  // product.
  for (auto id : {config::kFernleafV2Suite, config::kFernleafSuite, config::kTinykernSuite})
    if (base::Contains(suiteId, id)) return config::FindProduct(id)->troubleshooting.data();
  return nullptr;
}

// Names the product in the warning logged when reading its version fails; an unknown id gives an
// empty name.
std::string ProductName(const std::string& suiteId) {
  if (base::Contains(suiteId, config::kFernleafSuite) || base::Contains(suiteId, config::kFernleafV2Suite)) return "Fernleaf";
  if (base::Contains(suiteId, config::kTinykernSuite)) return "Tinykern";
  return "";
}

// A failed write is logged at info and otherwise ignored, so the record keeps its older value and
// the next run compares against that value.
void WriteSuiteVersion(store::ExecTestSuiteVersionInterface& record, const std::string& name) {
  if (auto s = record.WriteTestSuiteVersion(name); !s)
    Log()->Info(base::Sprintf("could not write test suite version, failed with error:%v", s.error()));
}

}  // namespace

// With no prompter the answer is "n". A timed-out prompt also counts as "n", and any other prompt
// error goes back to the caller.
base::Result<std::string> PromptUserForResponse(const releases::Prompter& prompt, const std::string& question) {
  if (!prompt) return std::string("n");
  auto answer = prompt(question);
  if (answer) return *answer;
  if (answer.error().Is(base::ErrorKind::kTimedOut)) return std::string("n");
  return base::Err(answer.error());
}

TestSuiteAutoUpdate::TestSuiteAutoUpdate(std::shared_ptr<TestSuiteUpdateUtilsInterface> utils,
                                         std::shared_ptr<ProductVersionReader> productVersion,
                                         std::shared_ptr<store::ExecTestSuiteVersionInterface> suiteVersionRecord)
    : utils_(std::move(utils)), productVersion_(std::move(productVersion)), record_(std::move(suiteVersionRecord)) {}

base::Result<TestSuiteUpdateReturn> TestSuiteAutoUpdate::Upgrade(const TestSuiteUpdateInfo& info,
                                                                 config::Config& config,
                                                                 const suite::SuiteManager& suites,
                                                                 metrics::MetricClient& metrics,
                                                                 const DownloadHandle& download) {
  auto log = Log();
  // Suite names join the id and the version with an underscore: id FLV2Q with version 1.0.0 gives
  // FLV2Q_1.0.0. latest starts equal to current, so a run without a service answer keeps the
  // current suite.
  const std::string current = base::Sprintf("%s_%s", info.SuiteID, info.SuiteVersion);
  std::string latest = current;
  std::string latestVersion = info.SuiteVersion;
  TestSuiteUpdateReturn result;

  std::string previous;
  // The record names the suite the configuration files were last made for. On a first run there is
  // no record, so the current suite is recorded, and the comparisons below then see no difference.
  if (auto p = record_->StatPreviousTestSuiteVersion()) {
    previous = *p;
  } else {
    previous = current;
    WriteSuiteVersion(*record_, current);
  }
  const std::string vetraVersion = base::Sprintf("%s.%s.%s", config.BuildVersion.Major, config.BuildVersion.Minor,
                                                 config.BuildVersion.Patch);

  std::string productVersion;
  auto product = productVersion_->GetProductVersion(info.SuiteID, info.SuiteVersion, info.PoolID,
                                                    info.UserDataFileName, config);
  // An error of the unsupported kind, such as a suite without a probe or of an unknown product, is
  // passed over silently; other errors warn. In both cases the service is not asked.
  if (!product) {
    if (!product.error().Is(base::ErrorKind::kUnsupported)) {
      log->Warn(base::Sprintf("failed to get version of %s with error %v", ProductName(info.SuiteID), product.error()));
      log->Warn("hence unable to check for latest VETRA test suite");
    }
  } else {
    productVersion = *product;
    log->Info(base::Sprintf("Using product version \"%s\"", productVersion));
  }

  bool serviceAnswered = false;
  LatestSuiteInfo reply;
  releases::SuiteConfigFiles oldTemplates, newTemplates;
  if (product) {
    log->Info("VETRA test suite auto-update is supported for this test suite, checking for updates.");
    // A failing request, including a reply the utilities reject, only logs and falls back to the
    // current suite. A reply that reports no success stops the command with the service's message.
    auto r = utils_->GetLatestVetraInfo(vetraVersion, productVersion, info.SuiteID, info.SuiteVersion, config);
    if (!r) {
      log->Info("Unable to auto-update, connection failed. Resuming execution ...");
      log->Debug(r.error().message());
    } else {
      if (!r->info.Success) return base::Err(r->info.Message);
      serviceAnswered = true;
      reply = std::move(*r);
      latestVersion = reply.info.LatestTestSuite.Version;
      latest = info.SuiteID + "_" + latestVersion;
      if (!reply.info.CurrentTestSuite.Supported)
        log->Info("Current test suite cannot be used for qualification, Please use the latest test suite");
      // The current suite's templates serve both as the base of a merge and, when the user stays
      // on the current suite, as the shape the files are migrated to.
      oldTemplates = reply.info.CurrentTestSuite.ConfigFiles;
    }
  }

  bool regenerate = false;
  bool updated = false;
  // Without a service answer there are no templates, so nothing is regenerated even when the
  // record names another suite.
  if (latest == current) {
    // The configuration files were made for another suite: bring them to this one's shape.
    if (serviceAnswered && previous != current) {
      regenerate = true;
      newTemplates = oldTemplates;
    }
  } else {
    const std::string message = base::Sprintf(
        "\nUpdated test suite version \"%s\" is avaible. We recommend using latest test suite version\n", latest);
    // Whether the latest suite is already in the tests folder decides the wording of the prompt
    // and whether a download is needed.
    const bool installed = suites.SearchSuites(info.SuiteID, latestVersion).has_value();
    const bool critical = reply.info.CurrentTestSuite.HasCriticalIssue;
    std::string prompt;
    if (!installed) {
      prompt = critical ? base::Sprintf("%s The current test suite you are trying to use has critical issues, please "
                                        "upgrade to continue execution, Would you like to download it? (y/n) ",
                                        message)
                        : base::Sprintf("%s Would you like to download it? (y/n)\n (\"y\" to download \"%s\", \"n\" to "
                                        "continue using version %s)",
                                        message, latest, current);
    } else {
      prompt = critical ? base::Sprintf("%s The current test suite you are trying to use has critical issues, would "
                                        "you like to continue execution with the new version? (y/n) ",
                                        message)
                        : base::Sprintf("%s Would you like to continue execution with the new version? (y/n) \n (\"y\" "
                                        "to use latest version \"%s\", \"n\" to continue using old version %v)",
                                        message, latest, current);
    }
    // For suite ids containing the third listed product id, the prompt gains a warning and the
    // manual download address read from the test path; that address is empty when the read fails.
    if (base::Contains(info.SuiteID, config::kTinykernSuite)) {
      auto productInfo = releases::GetSuiteInfo(config.TestPath);
      prompt = base::Sprintf(
          "\n %s %s %s %s %s", prompt,
          "Warning: UI execution will be unsupported if you choose to update test suite automatically.",
          "To execute with UI please manually download the most recent version of Vetra which will include most "
          "recent test suite and the UI.",
          "The link to download manually is", productInfo ? productInfo->DownloadUrl : std::string());
    }

    bool merge = false;
    // Starts true, from TestSuiteUpdateReturn's default, and is lowered only by an "n" answer for
    // an unsupported suite.
    bool qualification = result.QualificationRun;
    // LatestTestSuite binds to `latest` by reference, so an "n" answer copies current into it.
    // With current FLV2Q_1.0.0 and latest FLV2Q_1.1.0, answering "n" makes latest FLV2Q_1.0.0, and
    // from then on latest == current.
    TestSuiteDownloadConfig cfg{true, 3, current, latest, reply, installed, *utils_};
    if (auto s = PromptUserAndDownloadTestSuite(prompt, merge, qualification, cfg, info.SuiteID, download); !s)
      return base::Err(s.error());
    result.QualificationRun = qualification;
    // After acceptance the files are merged into the latest suite's templates, unless the record
    // already names that suite, as on a second run that makes the same choice.
    if (merge) {
      newTemplates = reply.info.LatestTestSuite.ConfigFiles;
      regenerate = previous != latest;
      updated = true;
    } else if (previous != current) {
      regenerate = true;
      newTemplates = oldTemplates;
    }
  }

  if (regenerate) {
    // Receives both template sets, the suite the files were made for, and the user-data and device
    // file names.
    auto s = utils_->GenerateNewConfigFiles(newTemplates, oldTemplates, previous, info.UserDataFileName,
                                            config.ConfigFiles.Device);
    if (!s) {
      // The user fills in the written templates and restarts; that run must not migrate again.
      if (s.error().Is(base::ErrorKind::kInvalid)) WriteSuiteVersion(*record_, latest);
      return base::Err(s.error());
    }
    // The shared configuration is reloaded so that later steps see the migrated values. A reload
    // error returns before the record is written, so the next run tries the migration again.
    if (auto r = utils_->ReloadConfigFiles(config); !r) return base::Err(r.error());
  }
  // Written on every successful path, including runs where nothing changed; after an "n" this
  // writes the current suite.
  WriteSuiteVersion(*record_, latest);

  result.SuiteID = info.SuiteID;
  // After an "n", latest equals current, so the requested version is kept as given.
  result.SuiteVersion = latest == current ? info.SuiteVersion : latestVersion;
  log->Info(base::Sprintf("Using test suite \"%s\" for execution", latest));

  metrics::Dimensions dims = metrics::TextDimensions({{"productVersion", productVersion},
                                                      {"suiteId", info.SuiteID},
                                                      {"suiteVersion", info.SuiteVersion},
                                                      {"suiteLatestVersion", latest},
                                                      {"vetra_version", vetraVersion}});
  // Set true only when the user accepted the latest suite.
  dims[metrics::Dimension{"isSuiteUpdated", metrics::DimensionKind::kBool}] = updated;
  dims[metrics::Dimension{"isSuiteSupported", metrics::DimensionKind::kBool}] = reply.info.CurrentTestSuite.Supported;
  metrics.CollectMetric(metrics::NewPingMetric("test_suite_update_status", std::move(dims)));
  return result;
}

base::Status TestSuiteAutoUpdate::PromptUserAndDownloadTestSuite(const std::string& prompt, bool& merge,
                                                                 bool& qualification, TestSuiteDownloadConfig& cfg,
                                                                 const std::string& suiteId,
                                                                 const DownloadHandle& download) {
  auto log = Log();
  std::string answer;
  // A command-line answer is used without asking and gets a single try, so an invalid command-line
  // answer stops the run at once.
  if (!download.TestSuiteUpdate.empty()) {
    log->Info(base::Sprintf("%s\n", prompt));
    log->Info(base::Sprintf("Using the forced response \"%v\" set via CLI input", download.TestSuiteUpdate));
    cfg.NumTryToGetUserInput = 1;
    answer = download.TestSuiteUpdate;
  } else {
    auto a = PromptUserForResponse(download.Prompt, prompt);
    if (!a) return base::Err(a.error());
    answer = *a;
  }

  // Each pass judges one answer. Up to NumTryToGetUserInput answers are read in total, the first
  // of them before the loop.
  for (int i = 0; i < cfg.NumTryToGetUserInput; ++i) {
    // Surrounding spaces and letter case are ignored, so " N " counts as "n".
    const std::string choice = base::ToLower(base::TrimSpace(answer));
    if (choice == "n") {
      const auto& currentSuite = cfg.LatestVetraInfo.info.CurrentTestSuite;
      // A critical issue in the current suite turns "n" into an error that stops the run.
      if (currentSuite.HasCriticalIssue) {
        const std::string e =
            "we do not recommend executing the selected test suite as it has critical issues. Stopping execution. "
            "Please use latest test suite version";
        log->Error(e);
        return base::Err(e);
      }
      if (!currentSuite.Supported) {
        log->Warn(
            "Selected combination of test suite version, product version, and VETRA version cannot be used for device "
            "qualification");
        if (const char* link = TroubleshootingLink(suiteId))
          log->Warn(base::Sprintf("Please refer to (%s) for supported VETRA / test suite / product versions", link));
        log->Warn("********* Execution will continue, but, qualification report will not be generated *********");
        qualification = false;
      }
      // Writes through the reference into Upgrade's `latest`, which makes it equal to the current
      // suite.
      cfg.LatestTestSuite = cfg.CurrentTestSuite;
      return base::Ok();
    }
    if (choice == "y") {
      // An installed suite is used without downloading. Otherwise the download uses the service's
      // address and archive digest.
      if (!cfg.LatestTestSuiteExists) {
        auto s = cfg.Utils.DownloadTestSuite(cfg.LatestTestSuite, cfg.LatestVetraInfo.info.LatestTestSuite.DownloadUri,
                                             cfg.LatestVetraInfo.archiveSha256);
        if (!s) {
          log->Info(base::Sprintf("Failed to auto-update with error: %v", s.error()));
          // Only one retry is offered: the flag is cleared before the recursive call, so a second
          // failure returns the error. With a command-line answer, the retry reuses that answer
          // without asking.
          if (cfg.RetryDownload) {
            cfg.RetryDownload = false;
            return PromptUserAndDownloadTestSuite("Would you like to retry (y/n)?", merge, qualification, cfg, suiteId,
                                                  download);
          }
          return base::Err(s.error());
        }
      }
      // Accepting the latest suite marks the run for qualification.
      qualification = true;
      merge = true;
      return base::Ok();
    }
    // The last try ends the run with an error that quotes the invalid input: with three tries and
    // the answers "maybe", "x" and "q", the error quotes "q".
    if (i == cfg.NumTryToGetUserInput - 1)
      return base::Err(base::Sprintf("the choice made (input provided \"%v\") is not valid, halting run", answer));
    // A prompt that times out here yields "n", which the next pass treats as declining.
    auto next = PromptUserForResponse(
        download.Prompt, base::Sprintf("the choice made (input provided \"%v\") is not valid, please select (y/n)", answer));
    if (!next) return base::Err(next.error());
    answer = *next;
  }
  // Reached only when NumTryToGetUserInput is zero or less, since the loop's last pass always
  // returns.
  return base::Ok();
}

std::unique_ptr<TestSuiteAutoUpdate> NewTestSuiteAutoUpdate(
    std::shared_ptr<store::ExecTestSuiteVersionInterface> suiteVersionRecord, UpdaterSettings settings,
    ProbeSettings probe) {
  // The utilities are built from `settings` and the product version reader from `probe`.
  return std::make_unique<TestSuiteAutoUpdate>(NewTestSuiteUpdaterUtils(std::move(settings)),
                                               NewProductVersionReader(std::move(probe)),
                                               std::move(suiteVersionRecord));
}

}  // namespace updater
