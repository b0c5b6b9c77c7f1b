// ValidateParallelTesting: whether a suite's test cases may run on several devices at once,
// decided from the build settings in the user data; when they may, every command gets
// "--parallel".
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "vetra/context/placeholder.h"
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

constexpr const char* kSourcePath = "{{testData.sourcePath}}";

// Commands count as using the source path when they hold either "{{sdkPath}}" or the source path
// placeholder; the vendor path and the file lists are checked against the source path placeholder
// alone.
bool UsesSourcePath(const std::string& command) {
  return base::Contains(command, "{{sdkPath}}") || base::Contains(command, kSourcePath);
}

// The value of the pool's feature (the last one of that name), empty when absent.
std::string FeatureValue(const device::DevicePool& pool, const std::string& name) {
  // The loop never breaks, so a later feature of the same name overwrites an earlier one; with no
  // match the result stays empty.
  std::string value;
  for (const auto& f : pool.Features)
    if (f.Name == name) value = f.Value;
  return value;
}

// "" when every file of the comma-separated list holds the source path placeholder.
std::string FilesWithoutSourcePath(const std::string& list, const char* section) {
  // Empty entries are skipped and a file passes if the placeholder appears anywhere in it; for
  // "/src/a.c,{{testData.sourcePath}}/b.c,/src/c.c" the message ends in "/src/a.c, /src/c.c".
  std::vector<std::string> missing;
  for (const auto& file : base::Split(list, ","))
    if (!file.empty() && !base::Contains(file, kSourcePath)) missing.push_back(file);
  // An empty string means no error, which is also the result for an empty list.
  if (missing.empty()) return "";
  return Sprintf("The following files configured in tinykernConfiguration %s section do not contain "
                 "{{testData.sourcePath}} placeholder: ",
                 section) +
         base::Join(missing, ", ");
}

std::string InconsistentUse(const char* field) {
  return Sprintf("if you intend to use the {{testData.sourcePath}} placeholder value, check that it is "
                 "provided/exists in all build commands, flash commands, and %s fields; otherwise, make sure that "
                 "{{testData.sourcePath}} is not used",
                 field);
}

std::string MoreThanOneDevice(const char* field) {
  return Sprintf("found more than one device in device pool: please add {{testData.sourcePath}} placeholder for all "
                 "build commands, flash commands and %s fields or keep only one device in device pool",
                 field);
}

// Reads pool, suite and user data from the context, decides, and on success swaps in a suite copy
// whose commands carry "--parallel"; every outcome but an unsupported suite goes on to Next.
class ValidateParallelTesting : public workflow::NextState {
 public:
  // Decoded by the builder but never read, so no context variable is written.
  std::string ResultVar;  // accepted for compatibility; nothing is stored

  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    std::string execId = states::ExecutionId(ctx);
    auto pool = states::Pool(ctx);
    auto suite = states::Suite(ctx);
    auto userData = states::UserData(ctx);
    auto publish = [&](const std::string& message) {
      workflow::PublishLog(bus, "ERROR", message, {{"executionId", execId}});
    };
    // Publishes the message, then returns the usual Next result with kValidationError set, so the
    // run continues and the error travels in the result.
    auto fail = [&](const std::string& message) {
      publish(message);
      ExecutionResult r = Done(Next);
      r.Error = states::kValidationError;
      return r;
    };

    // Any other suite publishes once and ends the run with neither Next nor Error.
    if (suite->Id != "TKQ" && suite->Id != "FLQ") {
      publish(Sprintf("Unsupported suite %s encountered in ValidateParallelTesting: this state can only be used by "
                      "VETRA for Fernleaf or VETRA for Tinykern.",
                      suite->Id));
      return EndRun();
    }

    struct Read {
      const char* path;
      const char* message;
    };
    // On failure the message's single %s receives the lookup error, which is published before
    // returning false.
    auto read = [&](const Read& r, std::string& out) -> bool {
      auto v = placeholder::GetValueFromJsonPath(*userData, r.path);
      if (!v) {
        publish(Sprintf(r.message, v.error()));
        return false;
      }
      out = *v;
      return true;
    };
    std::string build, flash, vendorPath, requiredFiles, sdkVersion, optionalFiles;
    // The || chain stops at the first unreadable field, so exactly one message is published, and
    // FailResult then adds the error without publishing again.
    if (!read({"$.buildTool.command[:]", "failed to obtain build commands in userdata with error: %s"}, build) ||
        !read({"$.flashTool.command[:]", "failed to obtain flash commands from userdata with error: %s"}, flash) ||
        !read({"$.vendorPath", "failed to obtain vendor path from userdata with error: %s"}, vendorPath) ||
        !read({"$.tinykernFileConfiguration.required.filePath[:]",
               "failed to obtain tinykernConfiguration required files list from userdata with error: %s"},
              requiredFiles) ||
        !read({"$.sdkConfiguration.version", "failed to obtain SDK version from userdata with error: %s"}, sdkVersion))
      return FailResult();
    // The comparison ignores case, so "Yes" also counts; a pool without OTA yields "" and the
    // optional list is neither read nor checked.
    const bool ota = base::ToLower(FeatureValue(*pool, "OTA")) == "yes";
    if (ota && !read({"$.tinykernFileConfiguration.optional.filePath[:]",
                      "failed to obtain tinykernConfiguration optional files list from userdata with error: %s"},
                     optionalFiles))
      return FailResult();

    const bool b = UsesSourcePath(build), f = UsesSourcePath(flash);
    const size_t devices = pool->Devices.size();
    bool parallel = false;
    // The file lists decide only when both the SDK version and the required list are non-empty;
    // otherwise the vendor path takes their place.
    if (!sdkVersion.empty() && !requiredFiles.empty()) {
      std::string fileError = FilesWithoutSourcePath(requiredFiles, "required");
      if (ota) {
        std::string optionalError = FilesWithoutSourcePath(optionalFiles, "optional");
        // With both lists failing, the two messages are joined with ". "; otherwise whichever is
        // non-empty is kept.
        if (!fileError.empty() && !optionalError.empty()) fileError = Sprintf("%s. %s", fileError, optionalError);
        else if (fileError.empty()) fileError = optionalError;
      }
      // All three using the placeholder allows parallel runs; any partial use is inconsistent,
      // including files that pass while neither command uses it; nothing using it with exactly one
      // device is accepted without parallel; any other device count fails with both messages.
      if (b && f && fileError.empty()) {
        parallel = true;
      } else if (b || f || fileError.empty()) {
        return fail(InconsistentUse("tinykernFileConfiguration"));
      } else if (devices != 1) {
        return fail(Sprintf("%s. %s", MoreThanOneDevice("tinykernFileConfiguration"), fileError));
      }
    } else {
      const bool v = base::Contains(vendorPath, kSourcePath);
      if (b && f && v) parallel = true;
      else if (!b && !f && !v && devices == 1) parallel = false;
      else if (!b && !f && !v && devices > 1) return fail(MoreThanOneDevice("vendorPath"));
      else return fail(InconsistentUse("vendorPath"));
    }

    if (parallel) {
      // Runs already started keep the record they have; later tasks are made from this copy.
      auto changed = std::make_shared<suite::Suite>(*suite);
      // Every test case of every group gets the flag on all three of its OS commands.
      for (auto& group : changed->Groups)
        for (auto& tc : group.TestCases)
          for (suite::Command* c : {&tc.Execution.Mac, &tc.Execution.Win, &tc.Execution.Linux})
            c->Args.push_back("--parallel");
      SetSuite(ctx, changed);
    }
    return Done(Next);
  }

 private:
  // Same result as the fail lambda but without publishing, for paths where read already published.
  ExecutionResult FailResult() const {
    ExecutionResult r = Done(Next);
    r.Error = states::kValidationError;
    return r;
  }
};

}  // namespace

std::shared_ptr<workflow::StateBuilder> ValidateParallelTestingBuilder() {
  return workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<ValidateParallelTesting>(
        json, [](base::json::ObjectDecoder& d, ValidateParallelTesting& s) { d.Field("ResultVar", s.ResultVar); });
  });
}

}  // namespace qualstates
