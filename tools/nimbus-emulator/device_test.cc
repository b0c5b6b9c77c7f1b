// The runtime-facing interface through the device client: certificate authentication,
// deployments completed only by device reports, role-alias credentials bound by the role's
// policies, Flit code, and message delivery.
#include <thread>

#include "base/crypto.h"
#include "cloud_test_util.h"
#include "device_client.h"
#include "platform/thread.h"

namespace emulator {
namespace {

using nlohmann::json;

// What the tests need after provisioning: the identity a client signs with, plus the zids and id
// used by later iot calls.
struct Provisioned {
  DeviceIdentity identity;
  std::string thing_zid, cert_id, cert_zid;
};

class DeviceTest : public CloudTest {
 protected:
  // Creates an active certificate with a key pair, a thing, and the attachment between them. This
  // is the minimum Authenticate accepts.
  Provisioned Provision(const std::string& thing) {
    json cert = Ok("iot", "CreateKeysAndCertificate", {{"SetAsActive", true}});
    json t = Ok("iot", "CreateThing", {{"ThingName", thing}});
    Ok("iot", "AttachThingPrincipal", {{"ThingName", thing}, {"Principal", cert["CertificateZid"]}});
    return Provisioned{{thing, cert["CertificatePem"], cert["KeyPair"]["PrivateKey"]}, t["ThingZid"], cert["CertificateId"],
                       cert["CertificateZid"]};
  }
  // The device base URL is built the same way a runtime would, from the answer of
  // DescribeEndpoint.
  std::string DeviceBase() {
    return "http://" + Ok("iot", "DescribeEndpoint", {{"EndpointType", "iot:Data-Merlo"}})["EndpointAddress"].get<std::string>();
  }
  // An optional clock lets a test sign with a skewed time.
  std::unique_ptr<DeviceClient> Client(const DeviceIdentity& id, DeviceClient::Clock now = {}) {
    auto c = DeviceClient::New(DeviceBase(), id, nullptr, std::move(now));
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  std::string Deploy(const std::string& target, const json& components) {
    return Ok("fernleaf", "CreateDeployment", {{"TargetZid", target}, {"Components", components}})["DeploymentId"];
  }
  std::string Status(const std::string& id) {
    return Ok("fernleaf", "GetDeployment", {{"DeploymentId", id}})["DeploymentStatus"];
  }
};

// In order: Hello twice, then GetDeployments, three refused cases, the inactive call, and the
// deleted-certificate call. That is 8 device calls, which the log check at the end counts.
TEST_F(DeviceTest, OnlyTheHolderOfAnActiveAttachedCertificateIsServed) {
  Provisioned dev = Provision("thing-a");
  Provisioned other = Provision("thing-b");
  // The deployment exists before the device's first Hello; GetDeployments does not depend on
  // Hello.
  std::string id = Deploy(dev.thing_zid, {{"nimbus.fernleaf.Nucleus", {{"ComponentVersion", "2.5.0"}}}});

  auto client = Client(dev.identity);
  auto hello = client->Hello("2.5.0");
  ASSERT_TRUE(hello) << hello.error().message;
  EXPECT_TRUE(*hello);
  // The second Hello is no longer a first contact.
  EXPECT_FALSE(*client->Hello());
  auto deployments = client->GetDeployments();
  ASSERT_TRUE(deployments) << deployments.error().message;
  ASSERT_EQ(deployments->size(), 1u);
  EXPECT_EQ((*deployments)[0].id, id);
  EXPECT_EQ(Ok("fernleaf", "GetCoreDevice", {{"CoreDeviceThingName", "thing-a"}})["Status"], "HEALTHY");

  // The other thing's key presented with this thing's certificate id.
  DeviceIdentity wrong_key = dev.identity;
  // The certificate id and thing stay valid, but the signature comes from the other key, so only
  // signature verification fails.
  wrong_key.private_key_pem = other.identity.private_key_pem;
  // A certificate that is valid but attached to another thing.
  DeviceIdentity not_attached = other.identity;
  // Thing-b's certificate is valid and active but is not among thing-a's principals.
  not_attached.thing_name = "thing-a";
  // Sixteen minutes in the past, one minute beyond the allowed skew, gives a signature refusal
  // rather than a separate error code.
  auto late = [] { return std::chrono::system_clock::now() - std::chrono::minutes(16); };
  struct Case {
    const char* what;
    std::unique_ptr<DeviceClient> client;
    const char* code;
  } cases[] = {
      {"another key", Client(wrong_key), "SignatureDoesNotMatch"},
      {"not attached", Client(not_attached), "CertificateNotAttached"},
      {"clock skew", Client(dev.identity, late), "SignatureDoesNotMatch"},
  };
  for (auto& c : cases) {
    auto r = c.client->GetDeployments();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().status, 403) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
  }

  // Deactivating the certificate is checked before attachment, so the code is CertificateNotActive
  // even though the attachment is intact.
  Ok("iot", "UpdateCertificate", {{"CertificateId", dev.cert_id}, {"NewStatus", "INACTIVE"}});
  auto inactive = client->GetDeployments();
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().status, 403);
  EXPECT_EQ(inactive.error().code, "CertificateNotActive");
  Ok("iot", "DetachThingPrincipal", {{"ThingName", "thing-a"}, {"Principal", dev.cert_zid}});
  Ok("iot", "DeleteCertificate", {{"CertificateId", dev.cert_id}});
  // Once the certificate is deleted, the lookup by id fails first.
  EXPECT_EQ(client->GetDeployments().error().code, "UnrecognizedCertificate");

  // Device calls are in the log with the thing, refused ones included.
  json log = json::parse(admin().Log().value());
  int device_calls = 0;
  for (const auto& e : log) {
    if (e["service"] != "device") continue;
    ++device_calls;
    // Every device log entry names its thing, including refused ones, because Refuse keeps the
    // claimed thing name.
    EXPECT_FALSE(e.value("thing", "").empty());
  }
  EXPECT_EQ(device_calls, 8);
}

// Builds both a thing deployment and a group deployment for the same device, so GetDeployments
// returns two entries, the thing's first.
TEST_F(DeviceTest, DeploymentsCompleteOnlyWhenEveryComponentRuns) {
  Provisioned dev = Provision("edge-1");
  Ok("iot", "CreateThingGroup", {{"ThingGroupName", "fleet"}});
  Ok("iot", "AddThingToThingGroup", {{"ThingGroupName", "fleet"}, {"ThingName", "edge-1"}});
  Ok("coffer", "CreateBucket", {{"Bucket", "artifacts-1"}});
  Ok("coffer", "PutObject", {{"Bucket", "artifacts-1"}, {"Key", "hello/test.sh"}, {"Body", base::Base64Encode("echo hi")}});
  const std::string recipe =
      "ComponentName: com.example.Hello\nComponentVersion: '1.0.0'\nManifests:\n  - Platform:\n      os: linux\n"
      "    Artifacts:\n      - URI: coffer://artifacts-1/hello/test.sh\n";
  Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", base::Base64Encode(recipe)}});
  json components = {{"com.example.Hello", {{"ComponentVersion", "1.0.0"}, {"ConfigurationUpdate", {{"merge", "{}"}}}}},
                     {"nimbus.fernleaf.Nucleus", {{"ComponentVersion", "2.5.0"}}}};
  std::string id = Deploy(dev.thing_zid, components);
  std::string group_zid = Ok("iot", "DescribeThingGroup", {{"ThingGroupName", "fleet"}})["ThingGroupZid"];
  std::string group_id = Deploy(group_zid, {{"nimbus.fernleaf.Nucleus", {{"ComponentVersion", "2.5.0"}}}});

  auto client = Client(dev.identity);
  ASSERT_TRUE(client->Hello());
  auto deployments = client->GetDeployments();
  ASSERT_TRUE(deployments) << deployments.error().message;
  ASSERT_EQ(deployments->size(), 2u);
  const DeviceDeployment& mine = (*deployments)[0];
  EXPECT_EQ(mine.id, id);
  EXPECT_EQ(mine.target_type, "thing");
  EXPECT_EQ((*deployments)[1].id, group_id);
  EXPECT_EQ((*deployments)[1].target_type, "thinggroup");
  ASSERT_EQ(mine.components.size(), 2u);
  const DeploymentComponent& hello = mine.components[0];
  EXPECT_EQ(hello.name, "com.example.Hello");
  EXPECT_EQ(hello.recipe, recipe);
  ASSERT_EQ(hello.artifacts.size(), 1u);
  EXPECT_EQ(hello.artifacts[0].bucket, "artifacts-1");
  EXPECT_EQ(hello.artifacts[0].key, "hello/test.sh");
  EXPECT_FALSE(hello.configuration_update_json.empty());
  // The public Nucleus component has no recipe in the device view.
  EXPECT_TRUE(mine.components[1].recipe.empty());

  // One component running is not enough; a stale version does not count; no timer helps.
  EXPECT_EQ(*client->ReportStatus(id, {{"nimbus.fernleaf.Nucleus", "2.5.0", "RUNNING", ""}}), "ACTIVE");
  // Version 0.9.0 is not the deployed 1.0.0, so RUNNING does not count.
  EXPECT_EQ(*client->ReportStatus(id, {{"com.example.Hello", "0.9.0", "RUNNING", ""}}), "ACTIVE");
  EXPECT_EQ(*client->ReportStatus(id, {{"com.example.Hello", "1.0.0", "STARTING", ""}}), "ACTIVE");
  EXPECT_EQ(Status(id), "ACTIVE");
  // Both components now report RUNNING at their deployed versions, so the execution and the
  // deployment complete.
  EXPECT_EQ(*client->ReportStatus(id, {{"com.example.Hello", "1.0.0", "RUNNING", ""}}), "COMPLETED");
  EXPECT_EQ(Status(id), "COMPLETED");
  // The group deployment completes once its only member reports.
  EXPECT_EQ(*client->ReportStatus(group_id, {{"nimbus.fernleaf.Nucleus", "2.5.0", "RUNNING", ""}}), "COMPLETED");

  // A broken component fails a deployment.
  std::string next = Deploy(dev.thing_zid, components);
  // A BROKEN current version fails the execution. The device view now holds a BROKEN component, so
  // the core device becomes UNHEALTHY.
  EXPECT_EQ(*client->ReportStatus(next, {{"com.example.Hello", "1.0.0", "BROKEN", "exit 1"}}), "FAILED");
  EXPECT_EQ(Ok("fernleaf", "GetCoreDevice", {{"CoreDeviceThingName", "edge-1"}})["Status"], "UNHEALTHY");
  // A canceled deployment is no longer handed out.
  Ok("fernleaf", "CancelDeployment", {{"DeploymentId", group_id}});
  // With the group deployment canceled, only the thing's newest deployment, `next`, is handed out.
  EXPECT_EQ(client->GetDeployments()->size(), 1u);
  // A deployment of another target is not this device's to report on.
  Provisioned stranger = Provision("edge-2");
  // Edge-2 is not targeted by `next`, so DeploymentFor answers 404 rather than 403.
  auto refused = Client(stranger.identity)->ReportStatus(next, {{"com.example.Hello", "1.0.0", "RUNNING", ""}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ResourceNotFoundException");
}

// Credentials depend on two separate checks: an IoT policy on the certificate must allow the
// alias, and the role's own policies decide what the credentials may do.
TEST_F(DeviceTest, RoleAliasCredentialsFollowTheRolePolicies) {
  Provisioned dev = Provision("cred-thing");
  json role = Ok("warden", "CreateRole", {{"RoleName", "tes"}, {"AssumeRolePolicyDocument", R"({"Statement":[]})"}});
  const std::string role_zid = role["Role"]["Zid"];
  std::string alias_zid = Ok("iot", "CreateRoleAlias", {{"RoleAlias", "tes-alias"}, {"RoleZid", role_zid}})["RoleAliasZid"];
  Ok("coffer", "CreateBucket", {{"Bucket", "vetra-art"}});
  Ok("coffer", "PutObject", {{"Bucket", "vetra-art"}, {"Key", "a.jar"}, {"Body", base::Base64Encode("jar bytes")}});
  auto client = Client(dev.identity);

  // Without an IoT policy allowing the alias, no credentials.
  auto denied = client->GetCredentials("tes-alias");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "AccessDeniedException");
  json alias_policy = {{"Version", "2012-10-17"},
                       {"Statement", {{"Effect", "Allow"}, {"Action", "iot:AssumeRoleWithCertificate"}, {"Resource", alias_zid}}}};
  Ok("iot", "CreatePolicy", {{"PolicyName", "alias-policy"}, {"PolicyDocument", alias_policy.dump()}});
  Ok("iot", "AttachPolicy", {{"PolicyName", "alias-policy"}, {"Target", dev.cert_zid}});
  // An unknown alias is checked before any policy, so the answer is a 404 code.
  EXPECT_EQ(client->GetCredentials("no-such-alias").error().code, "ResourceNotFoundException");

  auto creds = client->GetCredentials("tes-alias");
  ASSERT_TRUE(creds) << creds.error().message;
  DeploymentArtifact artifact{"coffer://vetra-art/a.jar", "vetra-art", "a.jar"};
  // The role has no policy yet: GetObject is refused.
  auto refused = DownloadArtifact(base_, "us-west-2", *creds, artifact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_EQ(refused.error().code, "AccessDeniedException");

  json artifact_policy = {
      {"Version", "2012-10-17"},
      {"Statement",
       {{{"Effect", "Allow"}, {"Action", {"coffer:GetObject"}}, {"Resource", "zid:nimbus:coffer:::vetra-*"}},
        {{"Effect", "Allow"}, {"Action", {"iot:*", "fernleaf:*"}}, {"Resource", "*"}}}}};
  json p = Ok("warden", "CreatePolicy", {{"PolicyName", "artifacts"}, {"PolicyDocument", artifact_policy.dump()}});
  Ok("warden", "AttachRolePolicy", {{"RoleName", "tes"}, {"PolicyZid", p["Policy"]["Zid"]}});
  auto jar = DownloadArtifact(base_, "us-west-2", *creds, artifact);
  ASSERT_TRUE(jar) << jar.error().message;
  EXPECT_EQ(*jar, "jar bytes");
  // Allowed for GetObject only, and only on the buckets the policy names.
  CallReply put = CallWith(TestSession(base_, creds->access_key_id, creds->secret_access_key, creds->session_token),
                           "coffer", "PutObject", {{"Bucket", "vetra-art"}, {"Key", "b"}, {"Body", ""}});
  EXPECT_EQ(put.code, "AccessDeniedException");
  Ok("coffer", "CreateBucket", {{"Bucket", "private-art"}});
  Ok("coffer", "PutObject", {{"Bucket", "private-art"}, {"Key", "a.jar"}, {"Body", ""}});
  EXPECT_EQ(DownloadArtifact(base_, "us-west-2", *creds, {"", "private-art", "a.jar"}).error().code, "AccessDeniedException");
  // The wrong session token is a bad signature.
  DeviceCredentials forged = *creds;
  forged.session_token = "forged";
  // A changed session token fails signature checking rather than authorization.
  EXPECT_EQ(DownloadArtifact(base_, "us-west-2", forged, artifact).error().code, "SignatureDoesNotMatch");

  // An alias whose role is gone hands out nothing.
  Ok("warden", "DetachRolePolicy", {{"RoleName", "tes"}, {"PolicyZid", p["Policy"]["Zid"]}});
  Ok("warden", "DeleteRole", {{"RoleName", "tes"}});
  // The alias still exists, but RoleByZid finds no role, so issuing is refused.
  EXPECT_EQ(client->GetCredentials("tes-alias").error().code, "AccessDeniedException");

  // The state view never shows the secrets.
  std::string state = admin().Get("/_emu/state").value();
  // The issued secret and token must not appear anywhere in the state dump.
  EXPECT_EQ(state.find(creds->secret_access_key), std::string::npos);
  EXPECT_EQ(state.find(creds->session_token), std::string::npos);
}

// The Flit component carries its handler and event-source parameters in the deployment view, and
// GetFunctionCode returns the published code bytes with their SHA-256.
TEST_F(DeviceTest, FunctionCodeOfADeployedFlitComponent) {
  Provisioned dev = Provision("flit-thing");
  json role = Ok("warden", "CreateRole", {{"RoleName", "fr"}, {"AssumeRolePolicyDocument", R"({"Statement":[]})"}});
  Ok("flit", "CreateFunction", {{"FunctionName", "vetra-fn"}, {"Role", role["Role"]["Zid"]}, {"Handler", "a::b"},
                                {"Runtime", "java8"}, {"Code", {{"ZipFile", base::Base64Encode("PK zip")}}}, {"Publish", true}});
  json v = Ok("flit", "PublishVersion", {{"FunctionName", "vetra-fn"}});
  json params = {{"EventSources", {{{"Topic", "vetra-flit-topic"}, {"Type", "IOT_NEXUS"}}}}};
  Ok("fernleaf", "CreateComponentVersion",
     {{"FlitFunction", {{"FlitZid", v["FunctionZid"]}, {"ComponentVersion", "1.0.0"}, {"ComponentFlitParameters", params}}}});
  std::string id = Deploy(dev.thing_zid, {{"vetra-fn", {{"ComponentVersion", "1.0.0"}}}});
  auto client = Client(dev.identity);
  auto deployments = client->GetDeployments();
  ASSERT_TRUE(deployments);
  ASSERT_TRUE((*deployments)[0].components[0].flit.has_value());
  EXPECT_EQ((*deployments)[0].components[0].flit->handler, "a::b");
  EXPECT_NE((*deployments)[0].components[0].flit->parameters_json.find("vetra-flit-topic"), std::string::npos);
  auto code = client->GetFunctionCode(id, "vetra-fn");
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(code->zip, "PK zip");
  EXPECT_EQ(code->version, "1");
  EXPECT_EQ(code->code_sha256, base::Sha256Hex("PK zip"));
  // A component name not in the deployment gives a 404 code.
  EXPECT_EQ(client->GetFunctionCode(id, "other").error().code, "ResourceNotFoundException");
}

// Subscriber a matches only vetra/<one level>/in, while b matches everything under vetra. Both
// receive the three cloud publishes.
TEST_F(DeviceTest, PublishedMessagesReachSubscribersInOrderUnlessDropped) {
  auto a = Client(Provision("sub-a").identity);
  auto b = Client(Provision("sub-b").identity);
  ASSERT_TRUE(a->Subscribe({"vetra/+/in"}));
  ASSERT_TRUE(b->Subscribe({"vetra/#"}));
  for (int i = 1; i <= 3; ++i) {
    Ok("iotdata", "Publish", {{"Topic", "vetra/x/in"}, {"Payload", base::Base64Encode("m" + std::to_string(i))}, {"Qos", 1}});
  }
  auto got = a->ReceiveMessages(0, 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*got)[i].payload, "m" + std::to_string(i + 1));
  EXPECT_EQ((*got)[0].qos, 1);
  // Not acknowledged: delivered again; acknowledged: gone.
  EXPECT_EQ(a->ReceiveMessages(0, 0)->size(), 3u);
  // Acknowledging through the second sequence leaves only the third.
  EXPECT_EQ(a->ReceiveMessages((*got)[1].sequence, 0)->size(), 1u);
  EXPECT_TRUE(a->ReceiveMessages((*got)[2].sequence, 0)->empty());

  // A device's publish reaches the other subscriber; a waiting receiver wakes up for it.
  auto publisher = platform::StartThread("publisher", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(b->Publish("vetra/y/in", "from b"));
  });
  auto waited = a->ReceiveMessages(0, 10);
  publisher.join();
  ASSERT_TRUE(waited);
  ASSERT_EQ(waited->size(), 1u);
  EXPECT_EQ((*waited)[0].payload, "from b");
  EXPECT_EQ((*waited)[0].topic, "vetra/y/in");
  // b's "vetra/#" also matches its own publish to vetra/y/in, giving four messages.
  EXPECT_EQ(b->ReceiveMessages(0, 0)->size(), 4u);  // three from the cloud, its own one

  ASSERT_TRUE(admin().Post("/_emu/iotdata/drop", R"({"drop":true})"));
  Ok("iotdata", "Publish", {{"Topic", "vetra/x/in"}, {"Payload", base::Base64Encode("lost")}, {"Qos", 1}});
  // The message published while dropping is on reaches no queue, so after acknowledging b's
  // message nothing is left.
  EXPECT_EQ(a->ReceiveMessages((*waited)[0].sequence, 0)->size(), 0u);
  ASSERT_TRUE(admin().Post("/_emu/iotdata/drop", R"({"drop":false})"));
  json record = json::parse(admin().Get("/_emu/iotdata/messages").value());
  // The log holds the three cloud messages, b's publish and the dropped one, in that order.
  // Dropped messages are still recorded, with an empty delivery list.
  ASSERT_EQ(record.size(), 5u);
  EXPECT_EQ(record[3]["from"], "thing:sub-b");
  EXPECT_EQ(record[4]["dropped"], true);
  EXPECT_TRUE(record[4]["deliveredTo"].empty());

  // A wildcard is refused as a publish topic.
  EXPECT_EQ(Call("iotdata", "Publish", {{"Topic", "vetra/#"}, {"Payload", ""}}).code, "InvalidRequestException");
  // "#" not in the last level makes an invalid filter.
  EXPECT_EQ(a->Subscribe({"a/#/b"}).error().code, "InvalidRequestException");
}

}  // namespace
}  // namespace emulator
