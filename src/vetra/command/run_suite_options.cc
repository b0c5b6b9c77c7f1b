/*
 * Turns parsed run-suite flags into exactly one start-suite command, checking them in a fixed
 * order and returning the first failure as the error. ParseRunSuiteOptions validates the three y/n
 * prompt answers and writes the timeout multiplier into the shared config. It then fills in the
 * suite key and pool when they are unset, checks the group, test and skip combinations, loads user
 * data through LoadUserData, and resolves the suite id and version against the suite manager.
 * Metric pings are sent for the stop-on-first-failure flag and, for one suite, for the SDK
 * configuration found in user data.
 */
#include "vetra/command/run_suite_options.h"

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"
#include "jsonpath/path.h"
#include "vetra/config/config.h"
#include "vetra/config/products.h"
#include "vetra/device/manager.h"
#include "vetra/metrics/metric.h"
#include "vetra/suite/suite_manager.h"
#include "jsonschema/jsonschema.h"

namespace command {

base::Result<std::shared_ptr<const nlohmann::json>> LoadUserData(const config::Config& config, const std::string& name,
                                                                 std::string* pathOut) {
  // The path is reported through pathOut before any check, so callers get it even when loading
  // fails.
  std::string path = base::path::Join(config.ConfigFiles.Root, name);
  if (pathOut) *pathOut = path;
  // Each file-level failure below is prefixed with the path; a decode failure after the syntax
  // check uses a different message without the path.
  auto fail = [&](const base::Error& cause) {
    return base::Err(base::Sprintf("unable to parse userdata from file %s: %s", path, cause));
  };
  // The existence and directory checks run before reading, so a missing name or a directory is
  // reported as such rather than as a read error.
  if (!base::file::Exists(path)) return fail(base::Errorf("stat %s: no such file or directory", path));
  if (base::file::IsDir(path)) return fail(base::Errorf("%s is not a file", path));
  auto bytes = base::file::ReadFile(path);
  if (!bytes) return fail(bytes.error());
  // Syntax is validated before decoding, so malformed JSON gets the file-path message; the
  // unmarshal error below only covers text that passed this check.
  if (auto s = jsonschema::ValidateJsonSyntax(*bytes); !s) return fail(s.error());
  auto parsed = base::json::Parse(*bytes);
  if (!parsed) return base::Err(base::Sprintf("unable to unmarshal userdata: %s", parsed.error()));
  // The decoded document is held as shared const, so the command and any copies of it share one
  // immutable value.
  return std::make_shared<const nlohmann::json>(std::move(*parsed));
}

base::Result<std::vector<StartSuiteCommand>> ParseRunSuiteOptions(const cli::ParsedCommand& flags,
                                                                  const std::string& executionId,
                                                                  config::Config& config,
                                                                  suite::SuiteManager& suites,
                                                                  device::Manager& devices,
                                                                  metrics::MetricClient& metrics,
                                                                  PromptAnswers* answers) {
  auto log = base::log::Console();
  // Answers are collected locally and copied to *answers only after all three pass, so a bad
  // answer leaves the caller's struct untouched.
  PromptAnswers a;
  struct Answer {
    const char* flag;
    std::string* out;
  } prompts[] = {{"upgrade-test-suite", &a.forceTestSuiteUpdate},
                 {"update-vetra", &a.forceVetraUpdate},
                 {"update-managed-policy", &a.forceManagedPolicyUpdate}};
  // Each answer is lowercased, so "Y" becomes "y"; an empty answer means the flag was not given
  // and is accepted.
  for (auto& p : prompts) {
    *p.out = base::ToLower(flags.Text(p.flag));
    if (!p.out->empty() && *p.out != "y" && *p.out != "n")
      return base::Err(base::Sprintf("%s option can only be \"y\" or \"n\"", p.flag));
  }
  if (answers) *answers = a;

  // Values below 1 are rejected and 1.0 itself passes; on success the flag value always overwrites
  // whatever the configuration held.
  if (flags.timeoutMultiplier < 1) return base::Err("timeout-multiplier should be greater than 1.0");
  config.TimeoutMultiplier = flags.timeoutMultiplier;

  // The latest key includes its version, e.g. "FLV2Q_2.0.1", so it goes through the underscore
  // split below like a typed key.
  std::string suiteFlag = flags.Text("suite-id");
  if (suiteFlag.empty()) {
    suiteFlag = suite::LatestSuiteKey(suites);
    if (!suiteFlag.empty()) log->Info(base::Sprintf("Using suite: %s", suiteFlag));
  }
  std::string poolId = flags.Text("pool-id");
  // The pool is filled in only when exactly one pool is listed; zero or several leave it empty and
  // lead to the missing-field error.
  if (poolId.empty()) {
    auto pools = devices.ListDevicePools();
    if (pools.size() == 1) {
      poolId = pools[0];
      log->Info(base::Sprintf("Using pool: %s", poolId));
    }
  }
  auto groupIds = flags.List("group-id"), testIds = flags.List("test-id"), skipIds = flags.List("skip-group-id");
  // The missing-field checks come after both defaults, so they fail only when no default could be
  // found.
  if (suiteFlag.empty() && poolId.empty()) return base::Err("Required fields suite-id and pool-id are missing");
  if (suiteFlag.empty()) return base::Err("Required field suite-id is missing");
  if (poolId.empty()) return base::Err("Required field pool-id is missing");
  if (!skipIds.empty() && !groupIds.empty())
    return base::Err("You cannot specify specific test groups to run if you also specify test groups to skip");
  // test-id needs exactly one group-id: test-id with no group-id, or with group-ids {"A","B"},
  // fails.
  if (!testIds.empty() && groupIds.size() != 1)
    return base::Err("When using the test-id flag you must specify 1 and only 1 group-id");

  // The ping is sent before the user-data and suite checks, so it goes out even when a later check
  // fails.
  bool stopOnFirstFailure = flags.Bool("stop-on-first-failure");
  if (stopOnFirstFailure) {
    metrics::Ping(metrics, "flag_stop_on_first_failure");
    log->Info("Execution will stop on first test case failure");
  }

  // User data is loaded before the suite lookup, so a bad file is reported ahead of an unknown
  // suite.
  std::shared_ptr<const nlohmann::json> userData;
  std::string userDataName = flags.Text("userdata");
  if (!userDataName.empty()) {
    auto loaded = LoadUserData(config, userDataName, nullptr);
    if (!loaded) return base::Err(loaded.error());
    userData = *loaded;
  }

  std::string suiteId = suiteFlag, suiteVersion;
  // "FLV2Q_9.9.9" splits into id "FLV2Q" and version "9.9.9". With more than one underscore, the
  // id stays the whole flag and the version stays empty. Without an underscore, the version is the
  // latest installed for the id, e.g. "FLV2Q" gives "2.0.1".
  bool withVersion = base::Contains(suiteFlag, "_");
  if (!withVersion) {
    suiteVersion = suites.FindLatestSuiteById(suiteId);
  } else {
    auto parts = base::Split(suiteFlag, "_");
    if (parts.size() == 2) {
      suiteId = parts[0];
      suiteVersion = parts[1];
    }
  }
  auto found = suites.SearchSuites(suiteId, suiteVersion);
  if (!found) {
    if (withVersion)
      return base::Err(base::Sprintf(
          "Cannot find suite \"%s\" with version \"%s\". Please check the suite-id entered. ", suiteId, suiteVersion));
    return base::Err(base::Sprintf("Cannot find suite \"%s\". Please check the suite-id entered. ", suiteId));
  }
  // The requirement comes from the found suite's description; only the flag is checked here,
  // because a given file was already loaded above.
  if ((*found)->UserDataRequired && userDataName.empty()) return base::Err("Required field userdata is missing");

  // Each unreadable path is warned about separately and never fails the command; the ping is sent
  // only when both values are found.
  if (suiteId == config::kTinykernSuite && userData) {
    auto version = jsonpath::Query(*userData, "$.sdkConfiguration.version");
    auto name = jsonpath::Query(*userData, "$.sdkConfiguration.name");
    if (!version)
      log->Warn(base::Sprintf("Unable to read in version from sdk configuration in userdata: %s", version.error()));
    if (!name) log->Warn(base::Sprintf("Unable to read in name from sdk configuration in userdata: %s", name.error()));
    if (version && name) {
      // String values are sent bare and other JSON values as their dump, so "1.2" stays 1.2 while
      // a number or object is serialized.
      auto text = [](const nlohmann::json& j) { return j.is_string() ? j.get<std::string>() : base::json::Dump(j); };
      metrics::Ping(metrics, "userdata_sdk_configuration",
                    {{"sdkConfigurationVersion", text(*version)}, {"sdkConfigurationName", text(*name)}});
    }
  }

  // The timestamp is taken when the command is built; the header's command name keeps its default,
  // and RetryOf is left empty.
  StartSuiteCommand cmd;
  cmd.commandHeader.timestamp = base::FormatRFC3339UTC(base::Clock::now());
  cmd.params.executionId = executionId;
  cmd.params.suiteId = suiteId;
  cmd.params.suiteVersion = suiteVersion;
  cmd.params.poolId = poolId;
  cmd.params.groupIds = groupIds;
  cmd.params.testIds = testIds;
  cmd.params.skipGroupIds = skipIds;
  cmd.params.userData = userData;
  cmd.params.UserDataFileName = userDataName;
  cmd.params.StopOnFirstFailure = stopOnFirstFailure;
  return std::vector<StartSuiteCommand>{std::move(cmd)};
}

}  // namespace command
