// The test component, its local deployment through a recording device client, and its cloud
// deployment against the local cloud emulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "fernqual/cloud/coffer_utils.h"
#include "fernqual/deployment/cloud_deployment.h"
#include "fernqual/deployment/component.h"
#include "fernqual/deployment/local_deployment.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/registry/registry.h"
#include "fernqual/testing/fixtures.h"
#include "nimbus-emulator/cloud_test_util.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/retry.h"

namespace fernqual::deployment {
namespace {

using fernqual::testing::CapturedLog;
using fernqual::testing::FakeClient;
using fernqual::testing::FixedVersion;
using fernqual::testing::NoWaitClock;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The recipe template's ComponentName with %s filled by the "vetra-7" suffix that the Fixture
// passes to Component, so every expected path and command below is built from it.
constexpr const char* kName = "com.example.VETRAHelloWorld-vetra-7";

// Builds one Component and its LocalDeployment on a FakeClient, which records each command and
// copy the device handle sends. All sleeps go through TimeoutSleep on a NoWaitClock, so a timeout
// test moves `clock->now` instead of waiting.
struct Fixture {
  Fixture() {
    // The component root is this directory plus "component", so the expected recipe and artifact
    // paths start with /home/dut/vetra/component.
    userData.DutTestResourceDirectory = "/home/dut/vetra";
    // Shows up twice in the commands below: as the --flcRootPath argument, and as the prefix of
    // the tool path /opt/fl/bin/fernleaf-cli.
    userData.ProductInstallRootPath = "/opt/fl";
    // Prefixes the clean-up command that InitDeployment runs first, e.g. "sudo
    // /home/dut/vetra/busybox rm -rf ...".
    userData.BusyBoxExePath = "/home/dut/vetra/busybox";
    handle = testing::NewTestHandle(client, userData.BusyBoxExePath);
    component = std::make_shared<Component>(userData, handle, "vetra-7");
    // The constructor body runs after every member initializer, so client, handle and clock
    // already exist when they are passed in here.
    local = std::make_shared<LocalDeployment>(component, userData, handle, TimeoutSleep(clock));
  }
  bool Logged(const std::string& text) const { return log.Has(text); }
  // The number of recorded command lines that contain `part`; used to count how often the status
  // command was polled.
  int Count(const std::string& part) const { return testing::CountLines(*client, part); }

  CapturedLog log;
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<device::CliActionsI> handle;
  std::shared_ptr<NoWaitClock> clock = std::make_shared<NoWaitClock>();
  UserDataConfig userData;
  std::shared_ptr<Component> component;
  std::shared_ptr<LocalDeployment> local;
};

// Recipe file: <root>/recipes/<name>-<version>.yaml. Artifact file:
// <root>/artifacts/<name>/<version>/test.sh. The initial tag is filled into both {{.tag}} places
// of the script.
TEST(Component, RecipeArtifactAndTheirDevicePaths) {
  Fixture f;
  ASSERT_TRUE(f.component->LoadResources());
  EXPECT_EQ(f.component->Root(), "/home/dut/vetra/component");
  EXPECT_EQ(*f.component->GetComponentName(), kName);
  EXPECT_EQ(*f.component->GetComponentVersion(), "1.0.0");
  // The merge string is "<name>=<version>", the form that later follows --merge on the deployment
  // command.
  EXPECT_EQ(*f.component->GetComponentMergeString(), std::string(kName) + "=1.0.0");
  auto& recipe = f.component->GetRecipe();
  EXPECT_EQ(recipe.RecipeFile(), std::string("/home/dut/vetra/component/recipes/") + kName + "-1.0.0.yaml");
  auto& artifact = f.component->GetArtifact();
  EXPECT_EQ(artifact.ArtifactFile(), std::string("/home/dut/vetra/component/artifacts/") + kName + "/1.0.0/test.sh");
  EXPECT_EQ(artifact.GetArtifactDeserializedData(),
            "\n#! /bin/bash\nVAR=\"initialDeployment $@ component time : $(date +\"%T\")\"\necho $VAR >> "
            "/tmp/vetra-fernleaf-initialDeployment.log\n");
  // The cloud key is the artifact directory relative to the root, without the script's file name.
  EXPECT_EQ(*recipe.GetCofferArtifactKey(*f.component), std::string("artifacts/") + kName + "/1.0.0");

  // What is sent reads back with the same values, the runtime's variables untouched.
  YAML::Node sent = YAML::Load(recipe.GetYamlStringRecipe());
  // The round trip keeps the quoted '1.0.0' as text.
  EXPECT_EQ(sent["ComponentVersion"].as<std::string>(), "1.0.0");
  EXPECT_EQ(sent["ComponentConfiguration"]["DefaultConfiguration"]["Message"].as<std::string>(), "VETRA");
  EXPECT_EQ(sent["Manifests"][0]["Platform"]["os"].as<std::string>(), "linux");
  // Only {{.artifactFileName}} is replaced (by test.sh); the runtime's {artifacts:path} and
  // {configuration:/Message} reach the device as written.
  EXPECT_EQ(sent["Manifests"][0]["Lifecycle"]["Run"].as<std::string>(),
            "while true; do\nsh {artifacts:path}/test.sh '{configuration:/Message}'; sleep 1\ndone\n");

  // Setting only replaces.
  auto missing = recipe.SetDataToRecipe("ComponentColour", "blue");
  // An absent key gives an error and is not added, as the next check on the serialized text shows.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field in recipe data ComponentColour");
  EXPECT_EQ(recipe.GetYamlStringRecipe().find("ComponentColour"), std::string::npos);
  // Manifests is a sequence, so reading it as text fails just as an absent key does.
  EXPECT_FALSE(recipe.GetDataFromRecipe("Manifests"));  // not text
  EXPECT_EQ(recipe.GetDataFromRecipe("Nope").error().message(), "missing field in recipe data Nope");
}

TEST(LocalDeployment, CreateRunsTheToolAndReadsTheId) {
  Fixture f;
  ASSERT_TRUE(f.local->InitDeployment());
  // InitDeployment first deletes every /tmp/vetra-fernleaf-* file, which are the logs the artifact
  // script appends to, whatever their tag.
  EXPECT_EQ(f.client->Lines().at(0), "sudo /home/dut/vetra/busybox rm -rf /tmp/vetra-fernleaf-*");
  // Canned output for any command containing "deployment create". The id is padded with spaces and
  // followed by more lines, and the check below expects it trimmed and cut at the line end.
  f.client->Output("deployment create", "Local deployment submitted! Deployment Id:  4f2a-11  \nother\n");
  ASSERT_TRUE(f.local->CreateLocalDeployment());
  EXPECT_EQ(f.local->DeploymentId(), "4f2a-11");
  EXPECT_TRUE(f.local->Running());
  // The tool runs under sudo with the install root, the two local directories and the merge
  // string.
  EXPECT_EQ(f.client->Lines().back(),
            std::string("sudo /opt/fl/bin/fernleaf-cli --flcRootPath /opt/fl deployment create --recipeDir "
                        "/home/dut/vetra/component/recipes --artifactDir /home/dut/vetra/component/artifacts --merge ") +
                kName + "=1.0.0");
  // The recipe is copied to the device before the script, and each goes to the path that
  // LoadResources computed.
  std::vector<std::string> targets;
  for (const auto& c : f.client->Copied()) targets.push_back(c.TargetPath);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         std::string("/home/dut/vetra/component/recipes/") + kName + "-1.0.0.yaml",
                         std::string("/home/dut/vetra/component/artifacts/") + kName + "/1.0.0/test.sh"}));

  // No id in the output: still running, the id empty.
  Fixture g;
  // Here the client has no canned output, so the create command answers with nothing.
  ASSERT_TRUE(g.local->InitDeployment());
  ASSERT_TRUE(g.local->CreateLocalDeployment());
  // No "Deployment Id:" in the output does not fail the create; the id is just left empty.
  EXPECT_EQ(g.local->DeploymentId(), "");
  EXPECT_TRUE(g.local->Running());

  // Stop names the component, not the deployment id, so it works even with the empty id.
  ASSERT_TRUE(g.local->StopLocalDeployment());
  EXPECT_EQ(g.client->Lines().back(), std::string("sudo /opt/fl/bin/fernleaf-cli component stop --names ") + kName);
  EXPECT_FALSE(g.local->Running());
  g.client->Clear();
  // A second stop, once Running() is false, sends no command at all.
  ASSERT_TRUE(g.local->StopLocalDeployment());
  EXPECT_TRUE(g.client->Lines().empty());
}

// The callback answers nullopt (poll again) when the tool fails, the version differs or the state
// differs. It answers true only when both match, and an empty expected version matches any
// version.
TEST(StatusCallback, AnswersFromTheDetailsOutput) {
  Fixture f;
  struct Case {
    const char* output;  // nullptr: the tool fails
    const char* version;
    // nullopt: keep polling; true: verified.
    std::optional<bool> want;
  } cases[] = {
      {nullptr, "1.0.0", std::nullopt},
      {"Component Name: x\n    Version: 0.9.0\n    State: RUNNING\n", "1.0.0", std::nullopt},
      {"Component Name: x\n    Version: 1.0.0\n    State: BROKEN\n", "1.0.0", std::nullopt},
      {"Component Name: x\n    Version: 1.0.0\n    State: RUNNING\n", "1.0.0", true},
      {"Component Name: x\n    Version: 9.9.9\n    State: RUNNING\n", "", true},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<FakeClient>();
    auto handle = testing::NewTestHandle(client);
    // Fail makes the matching command exit with status 1 and the given message.
    if (c.output) client->Output("component details", c.output);
    else client->Fail("component details", 1, "connection refused");
    auto cb = VerifyComponentStatusCallback(handle, "/opt/fl/bin/fernleaf-cli", "x", c.version, "RUNNING");
    auto r = cb();
    // A failing tool also becomes nullopt, so an unreachable tool only ends the polling through
    // the timeout.
    ASSERT_TRUE(r) << "the callback never ends polling with an error";
    EXPECT_EQ(*r, c.want) << (c.output ? c.output : "failing tool");
    EXPECT_EQ(client->Lines().at(0), "sudo /opt/fl/bin/fernleaf-cli component details --name x");
  }
}

TEST(LocalDeployment, AVersionNotRunningKeepsPollingUntilTheTimeOut) {
  Fixture f;
  ASSERT_TRUE(f.local->InitDeployment());
  // ERRORED never matches the expected RUNNING state, so polling runs until the timeout.
  f.client->Output("component details", std::string("Component Name: ") + kName + "\n Version: 1.0.0\n State: ERRORED\n");
  auto start = f.clock->now;
  auto s = f.local->VerifyDeployment();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            std::string("Encountered error during component deployment, for ") + kName + ":1.0.0 with error timed out");
  // 30 s initial wait, then a check every 10 s for 600 s.
  EXPECT_EQ(f.clock->now - start, 630s);
  // 600 s at 10 s steps is 60 intervals; the bound of 59 accepts one poll fewer than that.
  EXPECT_GE(f.Count("component details"), 59);
  // Each failed check logs the expected state it did not find.
  EXPECT_TRUE(f.Logged("Failed component status verification. expected 'RUNNING' not found in"));
}

// A running component counts only once the gate (a cloud deployment's status) has passed; the
// gate is not asked again after that, and its error ends the wait at once.
TEST(LocalDeployment, VerifyAfterAGateWaitsForItAndStopsAtItsError) {
  Fixture f;
  ASSERT_TRUE(f.local->InitDeployment());
  f.client->Output("component details", std::string("Component Name: ") + kName + "\n Version: 1.0.0\n State: RUNNING\n");
  int asked = 0;
  auto start = f.clock->now;
  // The gate answers nullopt twice and then true, so it is asked three times.
  ASSERT_TRUE(f.local->VerifyDeploymentAfter([&]() -> base::Result<std::optional<bool>> {
    return ++asked < 3 ? std::optional<bool>() : std::optional<bool>(true);
  }));
  EXPECT_EQ(asked, 3);
  // The component's status is checked only once, after the gate has passed.
  EXPECT_EQ(f.Count("component details"), 1);
  // 30 s first, then one 10 s sleep per gate poll: 30 + 3 × 10 = 60 s of fake time.
  EXPECT_EQ(f.clock->now - start, 30s + 3 * 10s);

  // A gate that never passes times out with the same message as a component that never runs.
  auto never = f.local->VerifyDeploymentAfter([]() -> base::Result<std::optional<bool>> { return std::nullopt; });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message(),
            std::string("Encountered error during component deployment, for ") + kName + ":1.0.0 with error timed out");

  asked = 0;
  auto failed = f.local->VerifyDeploymentAfter([&]() -> base::Result<std::optional<bool>> {
    ++asked;
    return base::Err("component deployment is in failed state");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), std::string("Encountered error during component deployment, for ") + kName +
                                          ":1.0.0 with error component deployment is in failed state");
  // The gate's error is taken on its first answer and wrapped with the component name and version.
  EXPECT_EQ(asked, 1);
}

TEST(LocalDeployment, UpgradeWritesVersionTwoWaitsAndRestarts) {
  Fixture f;
  ASSERT_TRUE(f.local->InitDeployment());
  ASSERT_TRUE(f.local->CreateLocalDeployment());
  // Clearing leaves only the upgrade's own commands in the count and the `Lines().back()` check.
  f.client->Clear();
  // Reports 2.0.0 RUNNING, so the check after the upgrade is satisfied on its first poll.
  f.client->Output("component details", std::string("Component Name: ") + kName + "\n Version: 2.0.0\n State: RUNNING\n");
  ASSERT_TRUE(f.local->UpgradeComponent()) << f.log.Text();
  // The upgrade switches the tag, which is what regenerates the script and its log name.
  EXPECT_EQ(f.component->GetTestingTag(), "upgradedDeployment");
  EXPECT_EQ(*f.component->GetComponentVersion(), "2.0.0");
  // The restart comes last, after the version-2 deployment has been verified.
  EXPECT_EQ(f.client->Lines().back(),
            std::string("sudo /opt/fl/bin/fernleaf-cli --flcRootPath /opt/fl component restart --names ") + kName);
  // Exactly one deployment merges the 2.0.0 recipe.
  EXPECT_EQ(f.Count("--merge " + std::string(kName) + "=2.0.0"), 1);
  bool sawScript = false;
  for (const auto& c : f.client->Copied())
    sawScript |= c.TargetPath == std::string("/home/dut/vetra/component/artifacts/") + kName + "/2.0.0/test.sh";
  EXPECT_TRUE(sawScript);
  EXPECT_NE(f.component->GetArtifact().GetArtifactDeserializedData().find("/tmp/vetra-fernleaf-upgradedDeployment.log"),
            std::string::npos);

  // The tool failing to deploy stops the upgrade with the wrapped message.
  Fixture g;
  ASSERT_TRUE(g.local->InitDeployment());
  // Every "deployment create" fails, so the upgrade stops at its create step.
  g.client->Fail("deployment create", 1, "no runtime");
  auto s = g.local->UpgradeComponent();
  ASSERT_FALSE(s);
  // `rfind(prefix, 0) == 0` is a starts-with test; two layers wrap the tool's error.
  EXPECT_EQ(s.error().message().rfind("Failed to create local deployment Failed to Create Deployment ", 0), 0u)
      << s.error().message();
}

// A fresh emulator for each test, started in SetUp and stopped in TearDown, so no cloud state
// carries over between tests.
class CloudDeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu_.Start()); }
  void TearDown() override { emu_.Stop(); }
  nimbus::Session Session() { return emulator::TestSession(emu_.BaseUrl()); }
  // Reads the emulator's whole recorded state from its admin endpoint and keeps the per-service
  // part, keyed by service name.
  json State() {
    return json::parse(*emulator::AdminClient(emu_.BaseUrl()).Get("/_emu/state"))["services"];
  }
  emulator::Emulator emu_{emulator::EmulatorOptions{}};
};

TEST_F(CloudDeploymentTest, PublishesTheArtifactAndDeploysToTheThing) {
  Fixture f;
  // The suffix matches the component's, so the provisioned resource names and kName share
  // "vetra-7".
  product::ProvisioningDeps deps{.session = Session(), .resourceSuffix = "vetra-7"};
  deps.nucleus = std::make_shared<FixedVersion>();
  auto helper = product::NewProvisioningHelper(f.userData, f.handle, std::move(deps));
  // Creates the test resources in the emulator; CloudDeployment then reads them through
  // GetProvisionedResources.
  ASSERT_TRUE(helper->ProvisionTestResources(false));

  // The 1 ms tick and the discarded printing keep the registry quick and quiet. The bucket is
  // registered there and removed only by CleanAllAndLogErrors.
  auto registry = registry::New({.tick = 1ms, .print = [](std::string_view) {}});
  auto coffer = std::make_shared<cloud::CofferUtilsClient>(nimbus::coffer::Client(Session()), registry);
  CloudDeployment cloud(f.local, cloud::FLv2UtilsClient(nimbus::fernleaf::Client(Session())), coffer,
                        helper->GetProvisionedResources());
  ASSERT_TRUE(cloud.InitDeployment());
  // The tag "Updated" is written into the regenerated script, as the log-name check below shows.
  ASSERT_TRUE(cloud.CreateCloudDeployment("1.0.0", "Updated")) << f.log.Text();
  ASSERT_FALSE(cloud.CloudDeploymentId().empty());

  json st = State();
  const json& deployment = st["fernleaf"]["deployments"][cloud.CloudDeploymentId()];
  // The deployment also lists the nucleus component, not just the test component.
  EXPECT_EQ(deployment.dump().find("nimbus.fernleaf.Nucleus") != std::string::npos, true) << deployment.dump();
  EXPECT_NE(deployment.dump().find(kName), std::string::npos);
  // The uploaded script is the updated one, and the recipe names it.
  std::string bucket = *coffer->BucketName();
  EXPECT_EQ(bucket.rfind("vetra-flv2-testing-bucket-vetra-", 0), 0u);
  // The object key is the recipe's cloud artifact key plus the script name.
  EXPECT_NE(st["coffer"].dump().find(std::string("artifacts/") + kName + "/1.0.0/test.sh"), std::string::npos);
  EXPECT_NE(st["fernleaf"]["components"].dump().find("coffer://" + bucket), std::string::npos);
  EXPECT_NE(f.component->GetArtifact().GetArtifactDeserializedData().find("vetra-fernleaf-Updated.log"),
            std::string::npos);

  // Cleaning cancels the deployment and deletes the component, but the bucket survives until the
  // registry is cleaned.
  ASSERT_TRUE(cloud.CleanCloudDeploymentArtifacts()) << f.log.Text();
  st = State();
  EXPECT_EQ(st["fernleaf"]["deployments"][cloud.CloudDeploymentId()]["DeploymentStatus"], "CANCELED")
      << st["fernleaf"]["deployments"].dump();
  EXPECT_EQ(st["fernleaf"]["components"].dump().find(kName), std::string::npos) << st["fernleaf"]["components"].dump();
  EXPECT_TRUE(registry->CleanAllAndLogErrors());
  EXPECT_EQ(State()["coffer"].dump().find(bucket), std::string::npos);
  ASSERT_TRUE(helper->CleanupProvisionedTestResources());
}

}  // namespace
}  // namespace fernqual::deployment
