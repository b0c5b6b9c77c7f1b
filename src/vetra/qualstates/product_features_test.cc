/*
 * Table-driven tests of the AddProductFeatures state. Each case resets the fixture, sets the first
 * device's protocol, fills the context over a three-group suite with chosen "_passed" variables,
 * builds the state from JSON and runs it once. Successful cases compare the reporter's recorded
 * calls in order and require no log and no error flag. Failing cases require one ERROR log, the
 * matching flag, the AddProductFeaturesError result and an empty report. A last test checks which
 * documents the builder accepts.
 */
#include <gtest/gtest.h>

#include "vetra/qualstates/test_util.h"

namespace qualstates::testing {
namespace {

class AddProductFeaturesTest : public StateFixture {
 protected:
  // Replaces the fixture's suite before Fill, so the context holds TKQ with G1 {T1, T2}, G2 {T3}
  // and G3 {T4}. The variables are set afterwards, as earlier RunTask states would leave them.
  void Prepare(const std::map<std::string, bool>& vars) {
    suite = MakeSuite("TKQ", {{"G1", {"T1", "T2"}}, {"G2", {"T3"}}, {"G3", {"T4"}}});
    Fill();
    for (const auto& [k, v] : vars) ctx->Set(k, v);
  }
  // Every document routes to "N", which both tables check even on failure.
  workflow::ExecutionResult RunFeatures(const std::string& features, bool independent = false) {
    return Run("AddProductFeatures", std::string(R"({"Type":"AddProductFeatures","Next":"N","IndependentFeatures":)") +
                                         (independent ? "true" : "false") + R"(,"Features":)" + features + "}");
  }
};

TEST_F(AddProductFeaturesTest, FeaturesReachTheReport) {
  const std::string otaRequired = R"({"Feature":"OTA","featurevalue":"mqtt","Groups":["G1"],"IsRequired":true})";
  // Uses keys with other casing. The expected calls still show "BLE" and "yes", so the decoder
  // matches these keys whatever their case. Without IsRequired the entry is optional.
  const std::string bleOptional = R"({"feature":"BLE","FeatureValue":"yes","groups":["G2"]})";
  struct Case {
    const char* name;
    std::string features;
    std::map<std::string, bool> vars;
    // Expected calls in order, as name, value, supported, required, tested.
    std::vector<FeatureCall> want;
    bool independent = false;
    // Copied to the first device before each run; ssh matches the second entry of the
    // execution-methods case.
    std::string protocol = "ssh";
  };
  // Case two lists BLE first, yet it is reported unsupported: G1_passed is false, OTA is required,
  // and reporting happens only after every entry is checked. In "test cases passed" the feature is
  // supported although G1_passed is false, because only the test-case variables are read.
  const Case cases[] = {
      {"all groups passed", "[" + otaRequired + "," + bleOptional + "]", {{"G1_passed", true}, {"G2_passed", true}},
       {{"OTA", "mqtt", true, true, true}, {"BLE", "yes", true, false, true}}},
      {"a failed required feature takes the optional ones with it",
       "[" + bleOptional + "," + otaRequired + "]",
       {{"G1_passed", false}, {"G2_passed", true}},
       {{"BLE", "yes", false, false, true}, {"OTA", "mqtt", false, true, true}}},
      {"independent features stand alone",
       "[" + otaRequired + "," + bleOptional + "]",
       {{"G1_passed", false}, {"G2_passed", true}},
       {{"OTA", "mqtt", false, true, true}, {"BLE", "yes", true, false, true}},
       true},
      {"a group that never ran", "[" + otaRequired + "]", {}, {{"OTA", "mqtt", false, true, false}}},
      {"every required group must pass",
       R"([{"Feature":"F","Groups":["G1","G2","G3"]}])",
       {{"G1_passed", true}, {"G2_passed", false}, {"G3_passed", true}},
       {{"F", "", false, false, true}}},
      {"no groups at all", R"([{"Feature":"F","FeatureValue":"v"}])", {}, {{"F", "v", true, false, true}}},
      {"one of the groups passed",
       R"([{"Feature":"F","OneOfGroups":["G2","G3"]}])",
       {{"G2_passed", false}, {"G3_passed", true}},
       {{"F", "", true, false, true}}},
      {"one of the groups ran and failed",
       R"([{"Feature":"F","OneOfGroups":["G2","G3"]}])",
       {{"G2_passed", false}},
       {{"F", "", false, false, true}}},
      {"none of the groups ran", R"([{"Feature":"F","OneOfGroups":["G2","G3"]}])", {}, {{"F", "", false, false, false}}},
      {"required and one-of groups together",
       R"([{"Feature":"F","Groups":["G1"],"OneOfGroups":["G2","G3"]}])",
       {{"G1_passed", true}, {"G2_passed", false}},
       {{"F", "", false, false, true}}},
      {"test cases passed",
       R"([{"Feature":"F","Groups":["G1"],"TestCases":["T1","T2"],"IsRequired":true}])",
       {{"G1_T1_passed", true}, {"G1_T2_passed", true}, {"G1_passed", false}},
       {{"F", "", true, true, true}}},
      {"a test case failed",
       R"([{"Feature":"F","Groups":["G1"],"TestCases":["T1","T2"]}])",
       {{"G1_T1_passed", true}, {"G1_T2_passed", false}},
       {{"F", "", false, false, true}}},
      {"a test case that never ran (flags in the document are ignored)",
       R"([{"Feature":"F","Groups":["G1"],"TestCases":["T1","T2"],"IsSupported":true,"IsTested":true}])",
       {{"G1_T2_passed", true}},
       {{"F", "", false, false, false}}},
      {"execution methods choose by the first device",
       R"([{"Feature":"D","ExecutionMethods":["docker"]},{"Feature":"S","ExecutionMethods":["uart","ssh"]}])",
       {},
       {{"S", "", true, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Set after Reset, which builds a new pool with one ssh device.
    pool->Devices[0].Connectivity.Protocol = c.protocol;
    Prepare(c.vars);
    auto r = RunFeatures(c.features, c.independent);
    EXPECT_EQ(r.Next, "N");
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(bus.events.empty());
    EXPECT_EQ(reporter->features, c.want);
    // IsSet rather than Flag: the flags must be absent, not merely false.
    EXPECT_FALSE(IsSet(states::kHasExecutionErrors));
    EXPECT_FALSE(IsSet(states::kHasValidationErrors));
  }
}

TEST_F(AddProductFeaturesTest, Failures) {
  // A valid entry placed first shows that entries checked before a failure are not reported.
  const std::string good = R"({"Feature":"OK","Groups":["G1"]},)";
  struct Case {
    const char* name;
    std::string features;
    std::string message;
    const char* flag;
    bool noDevices = false;
  };
  // In "an unknown required group", G1_passed is true so the loop reaches G9. Were it absent,
  // CheckGroups would stop before validating G9 and no error would follow.
  const Case cases[] = {
      {"no devices", R"([{"Feature":"F","ExecutionMethods":["ssh"]}])",
       "No devices are configured in your device pool", states::kHasExecutionErrors, true},
      {"test cases over two groups", "[" + good + R"({"Feature":"F","Groups":["G1","G2"],"TestCases":["T1"]}])",
       "Multiple group ids found: [G1 G2]. Please use one group at a time when configuring test case level product "
       "features.",
       states::kHasValidationErrors},
      {"test cases of an unknown group", R"([{"Feature":"F","Groups":["G9"],"TestCases":["T1"]}])",
       "The group \"G9\" is not valid. Please verify that the group Id is valid.", states::kHasValidationErrors},
      {"a test case of another group", "[" + good + R"({"Feature":"F","Groups":["G1"],"TestCases":["T3"]}])",
       "Unable to check if F feature is supported: The test case is \"T3\" is not valid. Please verify the test case "
       "id is valid.",
       states::kHasExecutionErrors},
      {"an unknown required group", R"([{"Feature":"F","Groups":["G1","G9"]}])",
       "Unable to check if F feature is supported: The group \"G9\" is not valid. Verify that the group Id is valid.",
       states::kHasExecutionErrors},
      {"an unknown one-of group", "[" + good + R"({"Feature":"F","OneOfGroups":["G9"]}])",
       "Unable to check if F feature is supported: The group \"G9\" is not valid. Verify that the group Id is valid.",
       states::kHasExecutionErrors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Cleared after Reset and before Prepare, so Fill hands the empty pool to the context.
    if (c.noDevices) pool->Devices.clear();
    // Both variables are present, so each failure comes from validation rather than from an
    // untested group.
    Prepare({{"G1_passed", true}, {"G1_T1_passed", true}});
    auto r = RunFeatures(c.features);
    EXPECT_EQ(r.Next, "N");
    EXPECT_EQ(r.Error, "AddProductFeaturesError");
    ASSERT_EQ(bus.events.size(), 1u);
    EXPECT_EQ(bus.events[0].level, "ERROR");
    EXPECT_EQ(bus.events[0].message, c.message);
    EXPECT_TRUE(bus.events[0].fields.empty());
    EXPECT_TRUE(Flag(c.flag));
    // Whichever flag the case does not expect must stay unset.
    const char* other = std::string(c.flag) == states::kHasExecutionErrors ? states::kHasValidationErrors
                                                                             : states::kHasExecutionErrors;
    EXPECT_FALSE(IsSet(other));
    EXPECT_TRUE(reporter->features.empty());  // entries examined before the failure are not reported
  }
}

TEST_F(AddProductFeaturesTest, BuilderRejectsMistypedEntries) {
  auto b = Builders().at("AddProductFeatures");
  // A string where Groups needs a list fails the whole document.
  EXPECT_FALSE(b->FromJson(R"({"Features":[{"Groups":"G1"}]})", nullptr));
  // An entry that is not an object is rejected by DecodeJson's type check.
  EXPECT_FALSE(b->FromJson(R"({"Features":["G1"]})", nullptr));
  // Keys in other casing and unknown keys such as Other and Comment are accepted.
  EXPECT_TRUE(b->FromJson(R"({"features":[{"FEATURE":"x","Other":1}],"Comment":"c"})", nullptr));
}

}  // namespace
}  // namespace qualstates::testing
