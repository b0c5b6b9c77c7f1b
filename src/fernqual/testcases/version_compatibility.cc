/*
 * Runs the versionCompatibility case in four steps. It reads the product version from the
 * distribution zip, gets the runner version from an injected function, asks
 * CheckVersionCompatibility, and on a compatible answer writes product_version.json into the test
 * artifacts directory. Every failure logs the detailed error and returns a short fixed message.
 * The dependencies can be injected by tests, and the one-argument factory builds them for a real
 * run.
 */
#include "fernqual/testcases/version_compatibility.h"

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "fernqual/common/strings.h"
#include "fernqual/common/timeouts.h"
#include "platform/osdetect.h"
#include "util/nucleus_version.h"

namespace fernqual::testcases {

namespace {

class VersionCompatibilityTest : public Test {
 public:
  // Keeps a reference to the context, which must outlive the test, and owns its dependencies.
  VersionCompatibilityTest(TestCaseExecutionContext& ctx, VersionCompatibilityDeps deps)
      : ctx_(ctx), deps_(std::move(deps)) {}

  base::Status Setup() override {
    base::log::Console()->Info("Executing version compatibility test setup");
    return base::Ok();
  }

  base::Status Run() override {
    auto log = base::log::Console();
    log->Info("Executing version compatibility test");
    auto version = util::ParseNucleusVersion(ctx_.UserData.HaNucleusZipPath);
    if (!version) {
      log->Error(base::Sprintf("Failed to derive Fernleaf Nucleus version with error: %v", version.error()));
      return base::Err("Failed to derive Fernleaf Nucleus version");
    }
    log->Info(base::Sprintf("Test is executing with Fernleaf version %v", *version));
    auto vetra = deps_.vetraVersion();
    if (!vetra) {
      log->Error(base::Sprintf("Failed to derive VETRA version with error: %v", vetra.error()));
      return base::Err("Failed to derive VETRA version");
    }
    // The service gets the zip's version with surrounding whitespace trimmed; the logs and the
    // file get it as read.
    auto result = CheckVersionCompatibility(deps_.check, *vetra, base::TrimSpace(*version), kSuiteType,
                                            deps_.signingName, deps_.credentials);
    if (!result) {
      log->Error(base::Sprintf("Failed to check version compatibility reason: %v, error: %v", "", result.error()));
      return base::Err("Failed to check version compatibility");
    }
    if (!result->compatible) {
      log->Error(result->message);
      log->Error(base::Sprintf(
          "Failed version compatibility check, as the product version %v is not compatible with this test suite version",
          *version));
      return base::Err("Failed version compatibility test");
    }
    // A failed write is only logged; the run still passes once the version is compatible.
    if (auto s = WriteProductVersionFile(ctx_.Args.TestArtifactsPath, *version); !s) {
      log->Error(base::Sprintf("Failed to write product version to report with error. Version = %v, error: %v", *version,
                               s.error()));
    }
    return base::Ok();
  }

  base::Status Cleanup() override {
    base::log::Console()->Info("Executing cleanup for version compatibility test");
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
  VersionCompatibilityDeps deps_;
};

}  // namespace

std::unique_ptr<Test> NewVersionCompatibilityTest(TestCaseExecutionContext& ctx, VersionCompatibilityDeps deps) {
  return std::make_unique<VersionCompatibilityTest>(ctx, std::move(deps));
}

base::Result<std::unique_ptr<Test>> NewVersionCompatibilityTest(TestCaseExecutionContext& ctx) {
  auto service = releases::DefaultServiceSettings();
  // A failure to get the service settings or the executable directory ends creation with that
  // error.
  if (!service) return base::Err(service.error());
  auto dir = base::path::ExecutableDir();
  if (!dir) return base::Err(dir.error());
  VersionCompatibilityDeps deps;
  deps.check.service = *service;
  deps.check.timeout = Timeout(TimeoutKind::VersionCheckTimeout);
  // The executable's directory is the path the suite version is parsed from, so the program must
  // run from inside .../tests/<suite>_<version>.
  deps.check.programPath = *dir;
  deps.check.hostOs = platform::HostOs();
  deps.signingName = service->service_name;
  deps.credentials = nimbus::NewEnvCredentials();
  std::string programDir = *dir;
  // The lambda holds its own copy of the directory and derives the runner version only when Run
  // calls it.
  deps.vetraVersion = [programDir] { return DeriveVetraVersion(programDir); };
  return NewVersionCompatibilityTest(ctx, std::move(deps));
}

}  // namespace fernqual::testcases
