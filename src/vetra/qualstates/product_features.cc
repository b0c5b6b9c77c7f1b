// AddProductFeatures: which product features the device supports, decided from the result
// variables of earlier RunTask states, recorded in the report.
#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "vetra/device/types.h"
#include "vetra/qualstates/internal.h"
#include "vetra/report/reporter.h"
#include "vetra/states/selection.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"

namespace qualstates {

// One entry of the state's Features list, filled by DecodeJson below. Groups, OneOfGroups and
// TestCases name what must pass; ExecutionMethods, when not empty, limits the entry to pools whose
// first device uses one of the listed protocols.
struct FeatureGroups {
  std::string Feature;
  std::string FeatureValue;  // JSON "featurevalue"
  std::vector<std::string> Groups;
  std::vector<std::string> TestCases;
  std::vector<std::string> OneOfGroups;
  std::vector<std::string> ExecutionMethods;
  bool IsRequired = false;
  // Computed when the state runs; never part of the JSON form.
  bool IsSupported = false;
  bool IsTested = false;
};

// Rejects anything but a JSON object, then reads each listed key into its field. IsSupported and
// IsTested are never read, and Execute overwrites them before they are reported.
base::Status DecodeJson(const base::json::Json& j, FeatureGroups& f) {
  if (!j.is_object()) return base::json::TypeError(j, "Features", "object");
  return base::json::ObjectDecoder(j)
      .Field("Feature", f.Feature)
      .Field("featurevalue", f.FeatureValue)
      .Field("Groups", f.Groups)
      .Field("TestCases", f.TestCases)
      .Field("OneOfGroups", f.OneOfGroups)
      .Field("ExecutionMethods", f.ExecutionMethods)
      .Field("IsRequired", f.IsRequired)
      .status();
}

namespace {

using base::Sprintf;
using workflow::Context;
using workflow::EventBus;
using workflow::ExecutionResult;

// Outcome of one check. Both start true, so a feature with no groups, no one-of groups and no test
// cases is reported supported and tested.
struct Answer {
  bool supported = true;
  bool tested = true;
};

// A result variable: absent, or whether it is true.
std::optional<bool> Passed(const Context& ctx, const std::string& name) {
  auto v = ctx.Get(name);
  if (v.IsNull()) return std::nullopt;
  // A present variable that is not a bool counts as failed rather than absent.
  return v.AsBool().value_or(false);
}

// A feature proven by some test cases of one group.
base::Result<Answer> CheckTestCases(const Context& ctx, const suite::TestGroup& group,
                                    const std::vector<std::string>& testIds) {
  Answer a;
  // Every id must belong to this group, else an error is returned. Variables are named
  // "<group>_<test>_passed", so G1 and T2 give G1_T2_passed. The first absent variable ends the
  // check as untested and unsupported, even after passing ones, and later ids are not validated.
  // Otherwise supported is the AND of all results and tested stays true.
  for (const auto& id : testIds) {
    bool known = std::any_of(group.TestCases.begin(), group.TestCases.end(),
                             [&](const suite::TestCase& tc) { return tc.Id == id; });
    if (!known) return base::Err(Sprintf("The test case is \"%s\" is not valid. Please verify the test case id is valid.", id));
    auto passed = Passed(ctx, Sprintf("%s_%s_passed", group.Id, id));
    if (!passed) return Answer{false, false};
    a.supported = a.supported && *passed;
  }
  return a;
}

base::Status CheckGroupExists(const suite::Suite& s, const std::string& id) {
  if (states::FindGroup(s, id)) return base::Ok();
  return base::Err(Sprintf("The group \"%s\" is not valid. Verify that the group Id is valid.", id));
}

// A feature proven by whole groups: all of `Groups` and at least one of `OneOfGroups`.
base::Result<Answer> CheckGroups(const Context& ctx, const suite::Suite& s, const FeatureGroups& f) {
  Answer required;
  // Each group's "<id>_passed" variable is read in order. The first absent one marks the set
  // untested and unsupported and stops the loop, so ids after it are not checked for existence.
  for (const auto& id : f.Groups) {
    if (auto st = CheckGroupExists(s, id); !st) return base::Err(st.error());
    auto passed = Passed(ctx, Sprintf("%s_passed", id));
    if (!passed) {
      required = {false, false};
      break;
    }
    required.supported = required.supported && *passed;
  }
  Answer oneOf;
  // With one-of groups listed, both flags start false. Tested turns true once any variable is
  // present, and supported once any is true, which also stops the loop. Example: G2 false and G3
  // true give {true, true}; G2 false and G3 absent give unsupported but tested.
  if (!f.OneOfGroups.empty()) {
    oneOf = {false, false};
    for (const auto& id : f.OneOfGroups) {
      if (auto st = CheckGroupExists(s, id); !st) return base::Err(st.error());
      auto passed = Passed(ctx, Sprintf("%s_passed", id));
      if (!passed) continue;
      oneOf.tested = true;
      if (*passed) {
        oneOf.supported = true;
        break;
      }
    }
  }
  // Both parts must hold. With OneOfGroups empty the one-of part stays {true, true} and only
  // Groups decides.
  return Answer{required.supported && oneOf.supported, required.tested && oneOf.tested};
}

class AddProductFeatures : public workflow::NextState {
 public:
  std::vector<FeatureGroups> Features;
  bool IndependentFeatures = false;

  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    auto reporter = states::Reporter(ctx);
    auto suite = states::Suite(ctx);
    auto pool = states::Pool(ctx);
    // Every failure sets the named context flag, publishes one ERROR log and still moves on to
    // Next, with Error marking the result. Nothing is reported for any entry, including those
    // already checked.
    auto fail = [&](const char* flag, const std::string& message) {
      ctx.Set(flag, true);
      workflow::PublishLog(bus, "ERROR", message);
      ExecutionResult r = Done(Next);
      r.Error = states::kAddProductFeaturesError;
      return r;
    };

    // The computed flags are kept in the state's own entries.
    std::lock_guard l(mu_);
    // AND of IsSupported over the required entries that pass the protocol filter; entries dropped
    // by that filter do not count.
    bool allRequiredPass = true;
    std::vector<const FeatureGroups*> applicable;
    for (auto& f : Features) {
      // Only the first device's protocol is compared. ExecutionMethods ["uart","ssh"] with an ssh
      // device keeps the entry, while ["docker"] leaves it out of the report entirely.
      if (!f.ExecutionMethods.empty()) {
        if (pool->Devices.empty())
          return fail(states::kHasExecutionErrors, "No devices are configured in your device pool");
        const std::string& protocol = pool->Devices[0].Connectivity.Protocol;
        if (std::find(f.ExecutionMethods.begin(), f.ExecutionMethods.end(), protocol) == f.ExecutionMethods.end())
          continue;
      }
      base::Result<Answer> answer;
      if (!f.TestCases.empty()) {
        // Test-case features need exactly one group; an empty Groups list also gets this message.
        if (f.Groups.size() != 1)
          return fail(states::kHasValidationErrors,
                      Sprintf("Multiple group ids found: %v. Please use one group at a time when configuring test "
                              "case level product features.",
                              f.Groups));
        const suite::TestGroup* group = states::FindGroup(*suite, f.Groups[0]);
        if (!group)
          return fail(states::kHasValidationErrors,
                      Sprintf("The group \"%s\" is not valid. Please verify that the group Id is valid.", f.Groups[0]));
        answer = CheckTestCases(ctx, *group, f.TestCases);
      } else {
        answer = CheckGroups(ctx, *suite, f);
      }
      // Unknown test case or group ids found by the checks are execution errors, not validation
      // errors.
      if (!answer)
        return fail(states::kHasExecutionErrors,
                    Sprintf("Unable to check if %s feature is supported: %s", f.Feature, answer.error()));
      f.IsSupported = answer->supported;
      f.IsTested = answer->tested;
      if (f.IsRequired) allRequiredPass = allRequiredPass && f.IsSupported;
      // Pointers into Features stay valid because the vector is not resized here. Reporting waits
      // until every entry is checked, so a failed required feature also affects optional entries
      // listed before it.
      applicable.push_back(&f);
    }
    // An optional feature counts only when every required one is supported, unless the
    // features are independent of each other.
    for (const FeatureGroups* f : applicable) {
      // Reads as (IsRequired || IndependentFeatures) ? .... Example: OTA is required and
      // unsupported, and BLE is optional with its group passed. BLE is then reported false, or
      // true when IndependentFeatures is set.
      bool supported = f->IsRequired || IndependentFeatures ? f->IsSupported : f->IsSupported && allRequiredPass;
      reporter->AddProductFeature(f->Feature, f->FeatureValue, supported, f->IsRequired, f->IsTested);
    }
    return Done(Next);
  }

 private:
  std::mutex mu_;
};

}  // namespace

// Decodes Features and IndependentFeatures. The tests show that an entry which is not an object,
// or whose Groups is not a list, makes FromJson fail.
std::shared_ptr<workflow::StateBuilder> AddProductFeaturesBuilder() {
  return workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<AddProductFeatures>(json, [](base::json::ObjectDecoder& d, AddProductFeatures& s) {
      d.Field("Features", s.Features).Field("IndependentFeatures", s.IndependentFeatures);
    });
  });
}

}  // namespace qualstates
