// The runner-update check before a run: asks the test-suite service for the latest runner
// version and, when it is newer, lets the user choose to stop and download it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "nimbus/credentials.h"
#include "vetra/config/config.h"
#include "vetra/metrics/metric.h"
#include "vetra/releases/suite_service.h"

namespace releases {

// Shows a question and returns the typed answer, or an error when none came in time. The
// runner passes its timed console prompt with a 30-second limit.
using Prompter = std::function<base::Result<std::string>(const std::string& prompt)>;

inline constexpr int kUpdatePromptSeconds = 30;

using CredentialsSource =
    std::function<base::Result<nimbus::Credentials>(const std::string& method, const std::string& profile)>;

struct UpdateCheckSettings {
  std::optional<ServiceSettings> service;  // empty: DefaultServiceSettings()
  std::string host_os;                     // empty: the detected host OS ("linux")
  metrics::MetricClient* metrics = nullptr;  // where the update-status ping goes
  std::ostream* out = nullptr;               // empty: standard output
  CredentialsSource credentials;             // empty: nimbus::GetNimbusCredentials
};

// True when the user chose to stop and download a newer runner. `presetAnswer` is the
// command line's answer ("" when none was given: the user is asked through `prompt`).
// Every failure answers false: the check never stops a run by itself.
bool ChooseToUpdateVETRA(const UpdateCheckSettings& settings, const config::Config& config, const Prompter& prompt,
                         const std::string& presetAnswer);

}  // namespace releases
