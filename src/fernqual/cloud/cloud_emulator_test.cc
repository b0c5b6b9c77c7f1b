// The cloud helpers against the local cloud emulator, on sessions made the way the program
// makes them (endpoint, region and credentials from the environment).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "fernqual/cloud/coffer_utils.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/cloud/flit_utils.h"
#include "fernqual/cloud/iot_utils.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/cloud/session.h"
#include "fernqual/cloud/warden_utils.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"

namespace fernqual::cloud {
namespace {

using namespace std::chrono_literals;

#define ASSERT_OK(r) ASSERT_TRUE(r) << (r).error().message()

const char* kTrust =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"flit.nimbus.example"},"Action":"tokener:AssumeRole"}]})";
const char* kThingPolicy =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["iot:Connect","fernleaf:*"],"Resource":"*"}]})";

class CloudHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    setenv("NIMBUS_ENDPOINT_URL", emu_.BaseUrl().c_str(), 1);
    setenv("NIMBUS_REGION", "us-west-2", 1);
    setenv("NIMBUS_ACCESS_KEY_ID", emulator::kTestKeyId, 1);
    setenv("NIMBUS_SECRET_ACCESS_KEY", emulator::kTestSecret, 1);
    auto session = NewNimbusSession();
    ASSERT_TRUE(session) << session.error().message();
    manager_.emplace(*session);
  }
  void TearDown() override {
    for (const char* v : {"NIMBUS_ENDPOINT_URL", "NIMBUS_REGION", "NIMBUS_ACCESS_KEY_ID", "NIMBUS_SECRET_ACCESS_KEY"}) {
      unsetenv(v);
    }
    emu_.Stop();
  }

  IotUtilsClient Iot() { return IotUtilsClient(manager_->NewIotClient()); }
  WardenUtilsClient Warden() { return WardenUtilsClient(manager_->NewWardenClient()); }
  FLv2UtilsClient Fernleaf() { return *NewFLv2UtilsClient(); }
  FlitUtilsClient Flit() { return *NewFlitUtilsClient(); }
  emulator::AdminClient Admin() { return emulator::AdminClient(emu_.BaseUrl()); }

  // A recipe component version; its creation is awaited through the helper's callback.
  CreatedComponent Component(const std::string& name, const std::string& version) {
    auto c = Fernleaf().CreateComponent("RecipeFormatVersion: 2020-01-25\nComponentName: " + name +
                                        "\nComponentVersion: '" + version + "'\n");
    EXPECT_TRUE(c) << c.error().message();
    auto ready = Fernleaf().VerifyComponentCreationStatusCallback(c->ComponentZid)();
    EXPECT_TRUE(ready && *ready == std::optional<bool>(true));
    return *c;
  }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  std::optional<NimbusClientManager> manager_;
};

TEST_F(CloudHelpers, ThingIdentityIsMadeAndTornDownInTheCloudsOrder) {
  IotUtilsClient iot = Iot();
  WardenUtilsClient warden = Warden();
  const std::string suffix = NewResourceName();
  const std::string thing_name = "vetra-flv2-test-thing-" + suffix, policy = "FernleafV2IoTThingPolicy-" + suffix;

  auto thing = iot.CreateThingAndCert(thing_name);
  ASSERT_OK(thing);
  EXPECT_EQ(thing->ThingName, thing_name);
  EXPECT_NE(thing->PrivateKeyContent.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(iot.GetThingZid(thing_name).value(), thing->ThingZid);
  EXPECT_FALSE(iot.CheckIfIotPolicyExist(policy));
  ASSERT_OK(iot.CreateIotPolicy(policy, kThingPolicy));
  ASSERT_OK(iot.CheckIfIotPolicyExist(policy));
  ASSERT_OK(iot.AttachIotPolicyToCert(policy, thing->CertificateZid));
  auto [exists, why] = iot.CheckIfThingGroupExist("vetra-flv2-test-group");
  EXPECT_FALSE(exists);
  EXPECT_FALSE(why);
  ASSERT_OK(iot.CreateThingGroup("vetra-flv2-test-group"));
  EXPECT_TRUE(iot.CheckIfThingGroupExist("vetra-flv2-test-group").first);
  ASSERT_OK(iot.AddThingToGroup("vetra-flv2-test-group", thing_name));

  auto role = warden.CreateRole("vetra-flv2-test-role-" + suffix, kTrust, "Role for tests");
  ASSERT_OK(role);
  EXPECT_EQ(warden.GetWardenRole(role->Name).value().Zid, role->Zid);
  auto alias_zid = iot.CreateRoleAlias(role->Zid, "vetra-flv2-test-role-alias-" + suffix);
  ASSERT_OK(alias_zid);
  EXPECT_EQ(iot.GetRoleAliasZid("vetra-flv2-test-role-alias-" + suffix).value(), *alias_zid);
  auto data = iot.GetEndpointAddress("iot:Data-Merlo");
  ASSERT_OK(data);
  // The two endpoints are told apart: the emulator answers each its own address.
  auto cred = iot.GetEndpointAddress("iot:CredentialProvider");
  ASSERT_OK(cred);
  EXPECT_TRUE(data->starts_with("127.0.0.1:")) << *data;
  EXPECT_TRUE(cred->starts_with("127.0.0.2:")) << *cred;

  // A certificate still ACTIVE cannot go: the cloud's conflict reaches the caller as its text.
  auto refused = iot.DeleteCertificate(thing->CertificateId);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("CertificateStateException: ")) << refused.error().message();
  EXPECT_NE(refused.error().message().find("(status code: 409, request id: "), std::string::npos);

  ASSERT_OK(iot.DetachIotPolicy(policy, thing->CertificateZid));
  ASSERT_OK(iot.UpdateCertificate(thing->CertificateId, "INACTIVE"));
  ASSERT_OK(iot.DetachThingPrincipal(thing_name, thing->CertificateZid));
  ASSERT_OK(iot.DeleteCertificate(thing->CertificateId));
  ASSERT_OK(iot.RemoveThingFromThingGroup(thing_name, "vetra-flv2-test-group"));
  ASSERT_OK(iot.DeleteIotPolicy(policy));
  ASSERT_OK(iot.DeleteThing(thing_name));
  ASSERT_OK(iot.DeleteRoleAlias("vetra-flv2-test-role-alias-" + suffix));
  ASSERT_OK(warden.DeleteRole(role->Name));
  ASSERT_OK(iot.DeleteThingGroup("vetra-flv2-test-group"));
  EXPECT_FALSE(iot.GetThingZid(thing_name));
}

TEST_F(CloudHelpers, WardenPoliciesRolesAndTheFirstPageOfTheListing) {
  WardenUtilsClient warden = Warden();
  auto role = warden.CreateRole("r1", kTrust, "d");
  ASSERT_OK(role);
  std::vector<std::string> zids;
  for (int i = 0; i < 51; ++i) {  // one more than a page
    auto zid = warden.CreatePolicy("policy-" + std::to_string(i),
                                   R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["coffer:GetObject"],"Resource":"*"}]})");
    ASSERT_OK(zid);
    zids.push_back(*zid);
  }
  auto first_page = manager_->NewWardenClient().ListPolicies({});
  ASSERT_TRUE(first_page);
  ASSERT_EQ(first_page->policies.size(), 50u);
  int beyond = -1;
  for (int i = 0; i < 51; ++i) {
    if (std::ranges::none_of(first_page->policies, [&](const auto& p) { return p.zid == zids[i]; })) beyond = i;
  }
  ASSERT_GE(beyond, 0);
  auto missing = warden.GetPolicyZid("policy-" + std::to_string(beyond));
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, "");
  const std::string listed = first_page->policies[0].policy_name;
  EXPECT_EQ(warden.GetPolicyZid(listed).value(), first_page->policies[0].zid);

  ASSERT_OK(warden.AttachPolicyToRole("r1", zids[0]));
  EXPECT_TRUE(warden.CheckIfRoleHasPolicyAttached("r1", "policy-0").value());
  EXPECT_FALSE(warden.CheckIfRoleHasPolicyAttached("r1", "policy-1").value());
  EXPECT_FALSE(warden.DeleteRolePolicy(zids[0]));  // still attached
  ASSERT_OK(warden.DetachRolePolicy("r1", zids[0]));
  ASSERT_OK(warden.DeleteRolePolicy(zids[0]));
  ASSERT_OK(warden.DeleteRole("r1"));
}

TEST_F(CloudHelpers, DeploymentsComponentsAndTheirCallbacks) {
  auto thing = Iot().CreateThingAndCert("core-1");
  ASSERT_OK(thing);
  FLv2UtilsClient fl = Fernleaf();
  auto v1 = Component("com.example.Hello", "1.0.0");
  auto v2 = Component("com.example.Hello", "2.0.0");
  EXPECT_EQ(v2.ComponentName, "com.example.Hello");

  // The same name twice: one entry, the later version.
  auto id = fl.CreateMultiDeployment({{.ComponentName = "com.example.Hello", .ComponentVersion = "1.0.0"},
                                      {.ComponentName = "com.example.Hello", .ComponentVersion = "2.0.0"}},
                                     thing->ThingZid);
  ASSERT_OK(id);
  auto deployment = manager_->session();  // the same account, read back through the raw client
  auto got = nimbus::fernleaf::Client(deployment).GetDeployment({.deployment_id = *id});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->components.size(), 1u);
  EXPECT_EQ(got->components.at("com.example.Hello").component_version, "2.0.0");

  auto callback = fl.VerifyDeploymentStatusCallback(*id);
  auto active = callback();
  ASSERT_OK(active);
  EXPECT_EQ(*active, std::nullopt);
  ASSERT_TRUE(Admin().Post("/_emu/fernleaf/deployments/state",
                           R"({"DeploymentId":")" + *id + R"(","DeploymentStatus":"COMPLETED"})"));
  EXPECT_EQ(callback().value(), std::optional<bool>(true));

  auto cli = fl.CreateCliDeployment({{.ComponentName = "nimbus.fernleaf.Nucleus", .ComponentVersion = "2.5.0"},
                                     {.ComponentName = "nimbus.fernleaf.Cli", .ComponentVersion = "2.5.0"}},
                                    thing->ThingZid);
  ASSERT_OK(cli);
  auto with_test = fl.CreateDeployment({{.ComponentName = "nimbus.fernleaf.Nucleus", .ComponentVersion = "2.5.0"}},
                                       "1.0.0", "com.example.Hello", thing->ThingZid);
  ASSERT_OK(with_test);
  ASSERT_OK(fl.CancelDeployment(*with_test));
  auto canceled = fl.VerifyDeploymentStatusCallback(*with_test)();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().message(), "component deployment is in canceled state");

  ASSERT_TRUE(Admin().Post("/_emu/fernleaf/components/state",
                           R"({"Zid":")" + v1.ComponentZid + R"(","ComponentState":"FAILED","Message":"bad"})"));
  auto failed = fl.VerifyComponentCreationStatusCallback(v1.ComponentZid)();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to create component");

  // Deleting by name removes the latest version; the earlier one stays.
  ASSERT_OK(fl.DeleteComponentsByNameAndVersion("com.example.Hello", "1.0.0"));
  EXPECT_FALSE(fl.CheckComponentStatus(v2.ComponentZid));
  EXPECT_TRUE(fl.CheckComponentStatus(v1.ComponentZid));
  ASSERT_OK(fl.DeleteComponentByZid(v1.ComponentZid));
  EXPECT_FALSE(fl.DeleteCoreDevice("core-1"));  // never called in
}

TEST_F(CloudHelpers, FlitFunctionBecomesAComponent) {
  auto role = Warden().CreateRole("vetra-flv2-flit-role", kTrust, "Role for Flit to interact with Nimbus Flit services");
  ASSERT_OK(role);
  FlitUtilsClient flit = Flit();
  auto zid = flit.CreateFlitFunction("PK\x03\x04 jar", "vetra-flv2-flit-function", role->Zid,
                                     "com.nimbus.iot.vetra.test.VetraQualificationFlit::handleRequest", "java8");
  ASSERT_OK(zid);
  auto published = flit.PublishFlitVersion("vetra-flv2-flit-function");
  ASSERT_OK(published);
  EXPECT_EQ(published->Version, "1.0.0");
  EXPECT_EQ(published->FunctionName, "vetra-flv2-flit-function");

  FLv2UtilsClient fl = Fernleaf();
  auto component = fl.CreateComponentFromFlit(published->FunctionZid, published->Version, "vetra-flit-topic");
  ASSERT_OK(component);
  EXPECT_EQ(component->second.ComponentVersion, "1.0.0");
  EXPECT_EQ(fl.VerifyComponentCreationStatusCallback(component->first)().value(), std::optional<bool>(true));
  ASSERT_OK(flit.DeleteFunction("vetra-flv2-flit-function"));
  EXPECT_FALSE(flit.DeleteFunction("vetra-flv2-flit-function"));
}

TEST_F(CloudHelpers, DataPlanePublishReachesTheCloud) {
  auto data = Iot().GetIotDataPlaneClient();
  ASSERT_OK(data);
  ASSERT_OK(data->PublishToTopic("vetra-flit-topic-1", R"({"FlitInputIntField":10, "payload": "flit-qualification-payload"})"));
  auto messages = Admin().Get("/_emu/iotdata/messages");
  ASSERT_TRUE(messages);
  EXPECT_NE(messages->find("vetra-flit-topic-1"), std::string::npos) << *messages;
}

TEST_F(CloudHelpers, CofferObjectsAndBucketGoAtRegistryCleanup) {
  auto tmp = std::filesystem::temp_directory_path() / ("cloud-emu-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  auto registry = registry::New({.tick = 1ms});
  CofferUtilsClient coffer(manager_->NewCofferClient(), registry);
  auto raw = manager_->NewCofferClient();

  ASSERT_OK(coffer.CreateBucket("vetra-flv2-testing-bucket"));
  const std::string bucket = coffer.BucketName().value();
  ASSERT_OK(coffer.WriteFileToCoffer("test.sh", "abc", "artifacts/com.example.Hello/1.0.0/test.sh"));
  unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  auto object = raw.GetObject({.bucket = bucket, .key = "artifacts/com.example.Hello/1.0.0/test.sh"});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->body.data, "abc");
  EXPECT_EQ(object->content_length, 3);

  std::string jar = (tmp / "VetraQualificationComponent-1.0.jar").string();
  ASSERT_TRUE(base::file::WriteFile(jar, "jar v1"));
  ASSERT_OK(coffer.UploadFileToCoffer(jar, "VetraQualificationComponent-1.0.jar"));
  ASSERT_TRUE(base::file::WriteFile(jar, "jar v2"));
  ASSERT_OK(coffer.UploadFileToCoffer(jar, "VetraQualificationComponent-1.0.jar"));
  std::filesystem::remove_all(tmp);
  EXPECT_EQ(registry->Size(), 4u);

  // A bucket creation the cloud refuses comes back with its request id.
  CofferUtilsClient again(manager_->NewCofferClient(), registry);
  ASSERT_TRUE(Admin().Script(R"({"service":"coffer","operation":"CreateBucket","status":409,"code":"BucketAlreadyOwnedByYou","message":"taken"})"));
  auto refused = again.CreateBucket("vetra-flv2-testing-bucket");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("CreateBucketRequestId: ")) << refused.error().message();

  // Objects go first (each leaves a delete marker), then every version and marker, then the bucket.
  EXPECT_TRUE(registry->CleanAllAndLogErrors());
  auto buckets = raw.ListBuckets({});
  ASSERT_TRUE(buckets);
  EXPECT_TRUE(buckets->buckets.empty());
  EXPECT_EQ(raw.ListObjectVersions({.bucket = bucket}).error().status, 404);
}

}  // namespace
}  // namespace fernqual::cloud
