#include <gtest/gtest.h>

#include "vetra/qualstates/test_util.h"
#include "vetra/workflow/manager.h"

namespace qualstates::testing {
namespace {

// The states as a suite document uses them: the results they set drive Choice and Catch.
const char* kDocument = R"({
  "StartAt": "Devices",
  "States": {
    "Devices": {"Type": "ValidateDeviceConfiguration", "Next": "Decide"},
    "Decide": {"Type": "Choice", "Default": "Features",
               "Choices": [{"Expression": "{{$.hasValidationErrors}} == true", "Next": "Invalid"}]},
    "Features": {"Type": "AddProductFeatures", "Next": "Done",
                 "Features": [{"Feature": "OTA", "FeatureValue": "mqtt", "Groups": ["{{GROUP}}"], "IsRequired": true}],
                 "Catch": [{"ErrorEquals": ["AddProductFeaturesError"], "Next": "FeatureError"}]},
    "Done": {"Type": "Succeed"},
    "Invalid": {"Type": "Succeed"},
    "FeatureError": {"Type": "Succeed"}
  }
})";

class QualStatesEngineTest : public StateFixture {
 protected:
  std::vector<std::string> RunDocument(const std::string& group) {
    auto mgr = workflow::NewWorkflowManager(Builders());
    std::string doc = base::ReplaceAll(kDocument, "{{GROUP}}", group);
    auto st = mgr->RegisterStateMachineFromJson("suite", doc);
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    std::vector<std::string> ids;
    for (const auto& r : mgr->StartWorkflow("suite", ctx.get())) ids.push_back(r.TaskId + (r.End ? "(end)" : ""));
    return ids;
  }
};

TEST_F(QualStatesEngineTest, DocumentsFollowTheStates) {
  // An invalid pool is reported through the variable the document tests.
  suite->Id = "TKQ";
  pool->Features = {{"WIFI", "no", "", "", {}}};
  Fill();
  EXPECT_EQ(RunDocument("G1"), (std::vector<std::string>{"Devices", "Decide", "Invalid(end)"}));

  // A valid pool goes on to the features; a bad group is caught by its error name.
  Reset();
  suite->Id = "FLV2Q";
  pool->Features = {{"os", "linux", "", "", {}}, {"arch", "x86_64", "", "", {}}};
  Fill();
  ctx->Set(states::kHasValidationErrors, false);
  ctx->Set("G1_passed", true);
  EXPECT_EQ(RunDocument("G1"), (std::vector<std::string>{"Devices", "Decide", "Features", "Done(end)"}));
  EXPECT_EQ(reporter->features, (std::vector<FeatureCall>{{"OTA", "mqtt", true, true, true}}));

  Reset();
  suite->Id = "FLV2Q";
  pool->Features = {{"os", "linux", "", "", {}}, {"arch", "x86_64", "", "", {}}};
  Fill();
  ctx->Set(states::kHasValidationErrors, false);
  EXPECT_EQ(RunDocument("G9"), (std::vector<std::string>{"Devices", "Decide", "Features", "FeatureError(end)"}));

  // A suite the state does not know ends the run there.
  Reset();
  Fill();
  auto ids = RunDocument("G1");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), "Devices(end)");
}

}  // namespace
}  // namespace qualstates::testing
