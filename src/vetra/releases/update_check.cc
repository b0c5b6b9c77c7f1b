/*
 * Decides whether a run should stop so that the user can download a newer runner. It reads the
 * suite's product info from the test path and gets credentials and service settings, either
 * injected through UpdateCheckSettings or the defaults. It then asks the service for the latest
 * runner version for the host OS and compares it with the build's own version. Only when the build
 * is older is the user asked, through the preset answer or the prompt. Any failure on the way
 * returns false. Once the latest version is known, an update-status ping goes to the metrics
 * client if one is set.
 */
#include "vetra/releases/update_check.h"

#include <iostream>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/version.h"
#include "platform/osdetect.h"
#include "vetra/releases/product_info.h"

namespace releases {

bool ChooseToUpdateVETRA(const UpdateCheckSettings& settings, const config::Config& config, const Prompter& prompt,
                         const std::string& presetAnswer) {
  std::ostream& out = settings.out ? *settings.out : std::cout;
  // The check's own lines go to the console logger (standard output and test_manager.log);
  // only GetSuiteInfo writes to test_manager.log alone.
  auto logger = base::log::Console();

  // With no product info for the test path the check ends quietly, before anything is logged or
  // any service is called.
  auto product = GetSuiteInfo(config.TestPath);
  if (!product) return false;
  logger->Info("Automatic updates are supported for this release of VETRA, checking for updates.");

  // Tests inject a credentials source; otherwise the configured auth method and profile go to the
  // Nimbus credentials lookup.
  auto credentials = settings.credentials ? settings.credentials(config.AuthMethod(), config.AuthProfile())
                                          : nimbus::GetNimbusCredentials(config.AuthMethod(), config.AuthProfile());
  if (!credentials) return false;

  // A settings error is carried into `latest` below through base::Err. Both failures then take the
  // same debug-logged path.
  base::Result<ServiceSettings> service =
      settings.service ? base::Result<ServiceSettings>(*settings.service) : DefaultServiceSettings();
  const std::string os = settings.host_os.empty() ? platform::HostOs() : settings.host_os;
  base::Result<std::string> latest =
      service ? GetLatestVetraVersion(product->Name, os, *credentials, *service) : base::Err(service.error());
  // Only a debug line marks the failure. The run goes on without a question and without a metric.
  if (!latest) {
    logger->Debug(base::Sprintf("Failed to get latest VETRA version information: %v", latest.error()));
    return false;
  }

  const std::string own = config.BuildVersion.String();
  bool update = false;
  // The prompt only appears when the build is strictly older. With an equal or newer build
  // `update` stays false, but the metric is still sent.
  if (base::CompareVersions(own, *latest) < 0) {
    std::string vetra = base::Sprintf("VETRA v%s for %s", *latest, product->Type);
    std::string question = base::Sprintf(
        "Newer version of Nimbus Vetra (VETRA) is available, we recommend you to use latest version of Nimbus Vetra "
        "(%s) and latest %s. \nIf you want to manually download the latest version of Nimbus Vetra then enter 'y' and "
        "then press enter,\nIf you want to continue to run with the existing version press enter",
        vetra, product->Type);
    // A preset answer only counts when it is exactly "y". Unlike a prompted answer, it is not
    // trimmed or lowercased, and it prints no download links.
    if (!presetAnswer.empty()) {
      out << question << "\n" << base::Sprintf("Cli input detected, defaulting to: %s", presetAnswer) << "\n";
      update = presetAnswer == "y";
    } else if (prompt) {
      // An error from the prompter, such as no answer in time, leaves `update` false.
      auto answer = prompt(question);
      if (answer && base::ToLower(base::TrimSpace(*answer)) == "y") {
        out << base::Sprintf(
            "Please download latest version below and then restart your qualification. \nDownload the latest version "
            "of Nimbus Vetra for %s from %s \nDownload the latest code for %s from %s \n",
            product->Type, product->DownloadUrl, product->Type, product->SourceCodeLink);
        update = true;
      }
    }
  }

  // Reached on every path where the latest version was fetched, so the ping records both users who
  // will update and users who will not.
  if (settings.metrics) {
    metrics::Dimensions dims = metrics::TextDimensions({{"latest_vetra_version", *latest}, {"vetra_version", own}});
    dims[metrics::Dimension{"userWillUpdate", metrics::DimensionKind::kBool}] = update;
    settings.metrics->CollectMetric(metrics::NewPingMetric("vetra_version_update_status", std::move(dims)));
  }
  return update;
}

}  // namespace releases
