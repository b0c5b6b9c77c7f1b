// Every typed client operation against the local cloud emulator: what is sent is understood,
// what comes back decodes, and the cloud's conflicts reach the caller with status, code and
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "nimbus-emulator/device_client.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/coffer.h"
#include "nimbus/fernleaf.h"
#include "nimbus/flit.h"
#include "nimbus/iot.h"
#include "nimbus/iotdata.h"
#include "nimbus/paging.h"
#include "nimbus/retry.h"
#include "nimbus/warden.h"

namespace nimbus {
namespace {

// On failure, prints the ApiError through ToError, so the message shows the code, the message, the
// status and the request id.
#define ASSERT_OK(r) ASSERT_TRUE(r) << (r).error().ToError().message()

// An in-process emulator and a session on it.
class Cloud : public ::testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so each test gets an empty emulator and names like
  // t1 or r1 can be reused across tests.
  void SetUp() override { ASSERT_TRUE(emu_.Start()); }
  void TearDown() override { emu_.Stop(); }

  // The default is no retrying, so a refusal reaches the assertions on its first attempt; the
  // throttling test passes its own retryer.
  Session session(std::shared_ptr<const Retryer> retryer = NoRetryer()) {
    Session s;
    // Credentials the emulator accepts; the base URL points every client built from this session
    // at the in-process emulator.
    s.credentials = NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
    s.region = "us-west-2";
    s.base_url = emu_.BaseUrl();
    s.retryer = std::move(retryer);
    return s;
  }
  // Talks to the emulator's own endpoints (scripted replies, the request log, recorded messages)
  // at the same base URL.
  emulator::AdminClient admin() { return emulator::AdminClient(emu_.BaseUrl()); }

  // The error of a call that must fail.
  template <typename T>
  static ApiError Failure(const ApiResult<T>& r) {
    EXPECT_FALSE(r) << "the call succeeded";
    // Returns an empty ApiError when the call unexpectedly succeeded, so the caller's checks fail
    // visibly instead of reading error() from a value.
    return r ? ApiError{} : r.error();
  }
  // Checks the whole error path: status 409, the service's code, a non-empty message and the
  // request id from the reply header all reached the caller.
  static void ExpectConflict(const ApiError& e, const std::string& code) {
    EXPECT_EQ(e.status, 409) << e.ToError().message();
    EXPECT_EQ(e.code, code);
    EXPECT_FALSE(e.message.empty());
    EXPECT_FALSE(e.request_id.empty());
  }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
};

// Minimal policy documents: the IoT one allows connecting, kTrust lets the flit service assume a
// role, and kRolePolicy allows object reads.
const char* kIotPolicy =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["iot:Connect"],"Resource":"*"}]})";
const char* kTrust =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"flit.nimbus.example"},"Action":"tokener:AssumeRole"}]})";
const char* kRolePolicy =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["coffer:GetObject"],"Resource":"*"}]})";

TEST_F(Cloud, IotRegistryRoundTripsAndRefusesAWrongCleanupOrder) {
  iot::Client iot(session());
  warden::Client warden(session());

  // set_as_active makes the certificate ACTIVE, which the first delete conflict below depends on.
  auto keys = iot.CreateKeysAndCertificate({.set_as_active = true});
  ASSERT_OK(keys);
  EXPECT_TRUE(keys->certificate_pem.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_NE(keys->key_pair.private_key.value.find("PRIVATE KEY"), std::string::npos);
  // The result's String form must not contain the private key text, so printing the result does
  // not show the key.
  EXPECT_EQ(keys->String().find(keys->key_pair.private_key.value), std::string::npos);
  auto described = iot.DescribeCertificate({.certificate_id = keys->certificate_id});
  ASSERT_OK(described);
  EXPECT_EQ(described->certificate_description.status, "ACTIVE");
  EXPECT_EQ(described->certificate_description.certificate_zid, keys->certificate_zid);
  auto certs = iot.ListCertificates({});
  ASSERT_OK(certs);
  // Exactly one certificate, because the emulator started empty for this test.
  ASSERT_EQ(certs->certificates.size(), 1u);

  auto thing = iot.CreateThing({.thing_name = "t1"});
  ASSERT_OK(thing);
  auto thing_again = iot.DescribeThing({.thing_name = "t1"});
  ASSERT_OK(thing_again);
  EXPECT_EQ(thing_again->thing_zid, thing->thing_zid);
  ASSERT_OK(iot.ListThings({}));
  // The certificate is attached by its zid; this attachment is what makes DeleteThing conflict
  // later.
  ASSERT_OK(iot.AttachThingPrincipal({.thing_name = "t1", .principal = keys->certificate_zid}));
  auto principals = iot.ListThingPrincipals({.thing_name = "t1"});
  ASSERT_OK(principals);
  EXPECT_EQ(principals->principals, std::vector<std::string>{keys->certificate_zid});

  auto policy = iot.CreatePolicy({.policy_name = "p1", .policy_document = kIotPolicy});
  ASSERT_OK(policy);
  auto got = iot.GetPolicy({.policy_name = "p1"});
  ASSERT_OK(got);
  EXPECT_EQ(got->policy_zid, policy->policy_zid);
  // Attaching the policy to the certificate is what makes DeletePolicy conflict below.
  ASSERT_OK(iot.AttachPolicy({.policy_name = "p1", .target = keys->certificate_zid}));
  auto targets = iot.ListTargetsForPolicy({.policy_name = "p1"});
  ASSERT_OK(targets);
  EXPECT_EQ(targets->targets, std::vector<std::string>{keys->certificate_zid});
  auto policies = iot.ListPolicies({});
  ASSERT_OK(policies);
  EXPECT_EQ(policies->policies.at(0).policy_name, "p1");

  ASSERT_OK(iot.CreateThingGroup({.thing_group_name = "g1"}));
  ASSERT_OK(iot.DescribeThingGroup({.thing_group_name = "g1"}));
  auto groups = iot.ListThingGroups({});
  ASSERT_OK(groups);
  EXPECT_EQ(groups->thing_groups.at(0).group_name, "g1");
  ASSERT_OK(iot.AddThingToThingGroup({.thing_group_name = "g1", .thing_name = "t1"}));

  auto role = warden.CreateRole({.role_name = "r1", .assume_role_policy_document = kTrust, .description = "d"});
  ASSERT_OK(role);
  // A role alias needs an existing role's zid, hence the warden client in this IoT test.
  auto alias = iot.CreateRoleAlias({.role_alias = "a1", .role_zid = role->role.zid});
  ASSERT_OK(alias);
  auto alias_again = iot.DescribeRoleAlias({.role_alias = "a1"});
  ASSERT_OK(alias_again);
  EXPECT_EQ(alias_again->role_alias_description.role_alias_zid, alias->role_alias_zid);
  EXPECT_EQ(alias_again->role_alias_description.role_zid, role->role.zid);
  auto aliases = iot.ListRoleAliases({});
  ASSERT_OK(aliases);
  EXPECT_EQ(aliases->role_aliases, std::vector<std::string>{"a1"});
  // The data and the credentials endpoints are two addresses of the emulator, so that a device
  // configured with one in the other's place is caught.
  const std::pair<const char*, const char*> endpoints[] = {{iot::kDataEndpoint, "127.0.0.1:"},
                                                           {iot::kCredentialProviderEndpoint, "127.0.0.2:"}};
  for (const auto& [type, host] : endpoints) {
    auto endpoint = iot.DescribeEndpoint({.endpoint_type = type});
    ASSERT_OK(endpoint);
    EXPECT_EQ(endpoint->endpoint_address, host + std::to_string(emu_.port())) << type;
  }

  // What the cloud refuses, as the caller sees it.
  ExpectConflict(Failure(iot.DeleteCertificate({.certificate_id = keys->certificate_id})), "CertificateStateException");
  // The attached policy blocks DeletePolicy, and the attached principal blocks DeleteThing.
  ExpectConflict(Failure(iot.DeletePolicy({.policy_name = "p1"})), "DeleteConflictException");
  ExpectConflict(Failure(iot.DeleteThing({.thing_name = "t1"})), "DeleteConflictException");
  // Names are unique: creating p1 or a1 a second time is refused rather than overwriting the
  // first.
  ExpectConflict(Failure(iot.CreatePolicy({.policy_name = "p1", .policy_document = kIotPolicy})),
                 "ResourceAlreadyExistsException");
  ExpectConflict(Failure(iot.CreateRoleAlias({.role_alias = "a1", .role_zid = role->role.zid})),
                 "ResourceAlreadyExistsException");
  // Deactivating clears the state conflict, but the certificate still has a policy and a thing
  // attached, so the next delete fails as DeleteConflictException instead.
  ASSERT_OK(iot.UpdateCertificate({.certificate_id = keys->certificate_id, .new_status = "INACTIVE"}));
  ExpectConflict(Failure(iot.DeleteCertificate({.certificate_id = keys->certificate_id})), "DeleteConflictException");

  // The order that works.
  ASSERT_OK(iot.DetachPolicy({.policy_name = "p1", .target = keys->certificate_zid}));
  ASSERT_OK(iot.DetachThingPrincipal({.thing_name = "t1", .principal = keys->certificate_zid}));
  ASSERT_OK(iot.DeleteCertificate({.certificate_id = keys->certificate_id}));
  // The thing leaves its group before the thing and the group are deleted.
  ASSERT_OK(iot.RemoveThingFromThingGroup({.thing_group_name = "g1", .thing_name = "t1"}));
  ASSERT_OK(iot.DeletePolicy({.policy_name = "p1"}));
  ASSERT_OK(iot.DeleteThing({.thing_name = "t1"}));
  ASSERT_OK(iot.DeleteThingGroup({.thing_group_name = "g1"}));
  ASSERT_OK(iot.DeleteRoleAlias({.role_alias = "a1"}));
  // A deleted resource answers 404 with ResourceNotFoundException, the status that ToError maps to
  // kNotFound.
  auto gone = Failure(iot.DescribeThing({.thing_name = "t1"}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.code, "ResourceNotFoundException");
}

TEST_F(Cloud, WardenRoundTripsAndRefusesDeletingAttachedPolicies) {
  warden::Client warden(session());
  auto role = warden.CreateRole({.role_name = "r1", .assume_role_policy_document = kTrust, .description = "test role"});
  ASSERT_OK(role);
  EXPECT_EQ(role->role.role_name, "r1");
  auto got = warden.GetRole({.role_name = "r1"});
  ASSERT_OK(got);
  EXPECT_EQ(got->role.zid, role->role.zid);
  auto roles = warden.ListRoles({});
  ASSERT_OK(roles);
  EXPECT_EQ(roles->roles.at(0).zid, role->role.zid);
  auto policy = warden.CreatePolicy({.policy_name = "wp1", .policy_document = kRolePolicy});
  ASSERT_OK(policy);
  auto policies = warden.ListPolicies({});
  ASSERT_OK(policies);
  EXPECT_EQ(policies->policies.at(0).zid, policy->policy.zid);
  // The policy is attached by its zid, but the listing returns names, hence wp1 below.
  ASSERT_OK(warden.AttachRolePolicy({.role_name = "r1", .policy_zid = policy->policy.zid}));
  auto attached = warden.ListRolePolicies({.role_name = "r1"});
  ASSERT_OK(attached);
  EXPECT_EQ(attached->policy_names, std::vector<std::string>{"wp1"});

  // While the policy is attached, neither the role nor the policy can be deleted, and a second r1
  // is refused with warden's own code EntityAlreadyExists.
  ExpectConflict(Failure(warden.DeleteRole({.role_name = "r1"})), "DeleteConflictException");
  ExpectConflict(Failure(warden.DeletePolicy({.policy_zid = policy->policy.zid})), "DeleteConflictException");
  ExpectConflict(Failure(warden.CreateRole({.role_name = "r1", .assume_role_policy_document = kTrust})),
                 "EntityAlreadyExists");

  // Detaching first, then deleting the policy and then the role, clears both conflicts.
  ASSERT_OK(warden.DetachRolePolicy({.role_name = "r1", .policy_zid = policy->policy.zid}));
  ASSERT_OK(warden.DeletePolicy({.policy_zid = policy->policy.zid}));
  ASSERT_OK(warden.DeleteRole({.role_name = "r1"}));
  EXPECT_EQ(Failure(warden.GetRole({.role_name = "r1"})).status, 404);
}

TEST_F(Cloud, CofferKeepsVersionsAndDeleteMarkers) {
  coffer::Client coffer(session());
  ASSERT_OK(coffer.CreateBucket({.bucket = "vetra-test-bucket"}));
  // Creating a bucket the caller already owns is a 409 conflict, not a success that repeats
  // quietly.
  ExpectConflict(Failure(coffer.CreateBucket({.bucket = "vetra-test-bucket"})), "BucketAlreadyOwnedByYou");
  auto buckets = coffer.ListBuckets({});
  ASSERT_OK(buckets);
  EXPECT_EQ(buckets->buckets.at(0).name, "vetra-test-bucket");

  auto v1 = coffer.PutObject({.bucket = "vetra-test-bucket", .key = "a/test.sh", .body = {"abc"}});
  ASSERT_OK(v1);
  // The second body holds a zero byte, so it must pass through as raw bytes rather than as a C
  // string.
  auto v2 = coffer.PutObject({.bucket = "vetra-test-bucket", .key = "a/test.sh", .body = {std::string("\0\x01\xff", 3)}});
  ASSERT_OK(v2);
  auto latest = coffer.GetObject({.bucket = "vetra-test-bucket", .key = "a/test.sh"});
  ASSERT_OK(latest);
  EXPECT_EQ(latest->body.data, std::string("\0\x01\xff", 3));
  // The first version stays readable by its version id after being overwritten.
  auto first = coffer.GetObject({.bucket = "vetra-test-bucket", .key = "a/test.sh", .version_id = v1->version_id});
  ASSERT_OK(first);
  EXPECT_EQ(first->body.data, "abc");
  // Deleting without a version id adds a delete marker: the object now answers 404, but its
  // versions remain, so the bucket is not empty.
  auto marker = coffer.DeleteObject({.bucket = "vetra-test-bucket", .key = "a/test.sh"});
  ASSERT_OK(marker);
  EXPECT_TRUE(marker->delete_marker);
  EXPECT_EQ(Failure(coffer.GetObject({.bucket = "vetra-test-bucket", .key = "a/test.sh"})).status, 404);
  ExpectConflict(Failure(coffer.DeleteBucket({.bucket = "vetra-test-bucket"})), "BucketNotEmpty");

  // One entry per page, so that paging is exercised.
  std::vector<std::string> ids;
  // ForEachPage calls ListObjectVersions with one result per page and hands every page to the
  // callback, which gathers both version ids and delete-marker ids.
  auto listed = ForEachPage(
      coffer::ListObjectVersionsInput{.bucket = "vetra-test-bucket", .max_results = 1},
      [&](const coffer::ListObjectVersionsInput& in) { return coffer.ListObjectVersions(in); },
      [&](const coffer::ListObjectVersionsOutput& page) {
        for (const auto& v : page.versions) ids.push_back(v.version_id);
        for (const auto& m : page.delete_markers) ids.push_back(m.version_id);
      });
  ASSERT_TRUE(listed) << listed.error().ToError().message();
  // Sorting both sides compares the ids as a set, whatever order the pages came in.
  std::ranges::sort(ids);
  std::vector<std::string> want = {v1->version_id, v2->version_id, marker->version_id};
  std::ranges::sort(want);
  EXPECT_EQ(ids, want);
  // Deleting every version id, the marker's included, removes the object entirely, which
  // DeleteBucket needs.
  for (const auto& id : ids) ASSERT_OK(coffer.DeleteObject({.bucket = "vetra-test-bucket", .key = "a/test.sh", .version_id = id}));
  ASSERT_OK(coffer.DeleteBucket({.bucket = "vetra-test-bucket"}));
}

TEST_F(Cloud, FlitFunctionsArePublishedInNumbers) {
  warden::Client warden(session());
  flit::Client flit(session());
  auto role = warden.CreateRole({.role_name = "flit-role", .assume_role_policy_document = kTrust});
  ASSERT_OK(role);
  flit::CreateFunctionInput create{.function_name = "fn",
                                   .role = role->role.zid,
                                   .handler = "com.example.Handler::handleRequest",
                                   .runtime = "java8",
                                   .code = {.zip_file = {"PK\x03\x04 jar bytes"}},
                                   .publish = true};
  auto fn = flit.CreateFunction(create);
  ASSERT_OK(fn);
  // Because publish is true, the create call already returns version 1.
  EXPECT_EQ(fn->version, "1");
  // The same function name again is refused with ResourceConflictException.
  ExpectConflict(Failure(flit.CreateFunction(create)), "ResourceConflictException");
  auto got = flit.GetFunction({.function_name = "fn"});
  ASSERT_OK(got);
  EXPECT_EQ(got->configuration.handler, "com.example.Handler::handleRequest");
  auto published = flit.PublishVersion({.function_name = "fn"});
  ASSERT_OK(published);
  EXPECT_EQ(published->version, "1");  // nothing changed since version 1
  auto functions = flit.ListFunctions({});
  ASSERT_OK(functions);
  EXPECT_EQ(functions->functions.at(0).function_name, "fn");
  ASSERT_OK(flit.DeleteFunction({.function_name = "fn"}));
  // After deletion, only the not-found code is checked.
  EXPECT_EQ(Failure(flit.GetFunction({.function_name = "fn"})).code, "ResourceNotFoundException");
}

TEST_F(Cloud, FernleafComponentsDeploymentsAndCoreDevices) {
  iot::Client iot(session());
  fernleaf::Client fl(session());
  auto keys = iot.CreateKeysAndCertificate({.set_as_active = true});
  ASSERT_OK(keys);
  auto thing = iot.CreateThing({.thing_name = "core-1"});
  ASSERT_OK(thing);
  ASSERT_OK(iot.AttachThingPrincipal({.thing_name = "core-1", .principal = keys->certificate_zid}));

  const std::string recipe =
      "RecipeFormatVersion: 2020-01-25\nComponentName: com.example.Hello\nComponentVersion: '1.0.0'\n"
      "Manifests:\n  - Platform:\n      os: linux\n    Lifecycle:\n      Run: echo hi\n";
  // The component's name and version come from the inline recipe text, not from request fields.
  auto created = fl.CreateComponentVersion({.inline_recipe = Bytes{recipe}});
  ASSERT_OK(created);
  EXPECT_EQ(created->component_name, "com.example.Hello");
  EXPECT_EQ(created->component_version, "1.0.0");
  // The same name and version again is a conflict.
  ExpectConflict(Failure(fl.CreateComponentVersion({.inline_recipe = Bytes{recipe}})), "ConflictException");
  auto described = fl.DescribeComponent({.zid = created->zid});
  ASSERT_OK(described);
  EXPECT_EQ(described->status.component_state, "DEPLOYABLE");
  // A recipe that does not parse is still accepted by the create call; the failure shows up as the
  // FAILED component state instead.
  auto broken = fl.CreateComponentVersion({.inline_recipe = Bytes{"not: [a recipe"}});
  ASSERT_OK(broken);
  auto failed = fl.DescribeComponent({.zid = broken->zid});
  ASSERT_OK(failed);
  EXPECT_EQ(failed->status.component_state, "FAILED");
  auto components = fl.ListComponents({});
  ASSERT_OK(components);
  // The list may hold other components, so Hello is looked up by name and its latest version zid
  // is compared.
  auto hello = std::ranges::find_if(components->components,
                                    [](const auto& c) { return c.component_name == "com.example.Hello"; });
  ASSERT_NE(hello, components->components.end());
  EXPECT_EQ(hello->latest_version.zid, created->zid);

  // Deploys to the thing's zid and pins both Hello and the nucleus to versions.
  fernleaf::CreateDeploymentInput deployment{
      .target_zid = thing->thing_zid,
      .components = {{"com.example.Hello", {.component_version = "1.0.0"}},
                     {"nimbus.fernleaf.Nucleus", {.component_version = "2.5.0"}}}};
  auto id = fl.CreateDeployment(deployment);
  ASSERT_OK(id);
  auto dep = fl.GetDeployment({.deployment_id = id->deployment_id});
  ASSERT_OK(dep);
  EXPECT_EQ(dep->deployment_status, "ACTIVE");
  EXPECT_EQ(dep->target_zid, thing->thing_zid);
  EXPECT_EQ(dep->components.at("com.example.Hello").component_version, "1.0.0");
  auto deployments = fl.ListDeployments({});
  ASSERT_OK(deployments);
  EXPECT_EQ(deployments->deployments.at(0).deployment_id, id->deployment_id);
  ASSERT_OK(fl.CancelDeployment({.deployment_id = id->deployment_id}));
  EXPECT_EQ(fl.GetDeployment({.deployment_id = id->deployment_id})->deployment_status, "CANCELED");
  // Deleting the component makes it answer 404.
  ASSERT_OK(fl.DeleteComponent({.zid = created->zid}));
  EXPECT_EQ(Failure(fl.DescribeComponent({.zid = created->zid})).status, 404);

  // A core device appears when its runtime first calls in.
  EXPECT_EQ(Failure(fl.GetCoreDevice({.core_device_thing_name = "core-1"})).status, 404);
  auto device = emulator::DeviceClient::New(
      "http://127.0.0.1:" + std::to_string(emu_.port()),
      {"core-1", keys->certificate_pem, keys->key_pair.private_key.value});
  ASSERT_TRUE(device) << device.error().message();
  // Hello reports a runtime version; after it the core device reads HEALTHY and appears in the
  // list.
  ASSERT_TRUE((*device)->Hello("2.5.0"));
  auto core = fl.GetCoreDevice({.core_device_thing_name = "core-1"});
  ASSERT_OK(core);
  EXPECT_EQ(core->status, "HEALTHY");
  auto cores = fl.ListCoreDevices({});
  ASSERT_OK(cores);
  EXPECT_EQ(cores->core_devices.at(0).core_device_thing_name, "core-1");
  ASSERT_OK(fl.DeleteCoreDevice({.core_device_thing_name = "core-1"}));
  // Deleting the core device leaves the list empty.
  EXPECT_TRUE(fl.ListCoreDevices({})->core_devices.empty());
}

TEST_F(Cloud, FlitComponentFromAPublishedFunction) {
  warden::Client warden(session());
  flit::Client flit(session());
  fernleaf::Client fl(session());
  auto role = warden.CreateRole({.role_name = "flit-role", .assume_role_policy_document = kTrust});
  ASSERT_OK(role);
  auto fn = flit.CreateFunction({.function_name = "vetra-fn",
                                 .role = role->role.zid,
                                 .handler = "h::handle",
                                 .runtime = "java8",
                                 .code = {.zip_file = {"PK"}},
                                 .publish = true});
  ASSERT_OK(fn);
  // PublishVersion supplies the function zid and the version that the component source needs.
  auto version = flit.PublishVersion({.function_name = "vetra-fn"});
  ASSERT_OK(version);
  fernleaf::CreateComponentVersionInput in;
  // The component version is the function version plus ".0.0", so version "1" gives "1.0.0", as
  // the assertion below expects.
  in.flit_function = fernleaf::FlitFunctionRecipeSource{
      .flit_zid = version->function_zid,
      .component_version = version->version + ".0.0",
      .component_flit_parameters = {.event_sources = {{.topic = "vetra-flit-topic", .type = "IOT_NEXUS"}},
                                    .linux_process_params = {.isolation_mode = "NoContainer"},
                                    .timeout_in_seconds = 60,
                                    .max_idle_time_in_seconds = 60}};
  auto created = fl.CreateComponentVersion(in);
  ASSERT_OK(created);
  // The component name comes from the function name.
  EXPECT_EQ(created->component_name, "vetra-fn");
  EXPECT_EQ(created->component_version, "1.0.0");
  EXPECT_EQ(fl.DescribeComponent({.zid = created->zid})->status.component_state, "DEPLOYABLE");
}

TEST_F(Cloud, DataPlanePublishIsRecorded) {
  iot::Client iot(session());
  auto endpoint = iot.DescribeEndpoint({.endpoint_type = iot::kDataEndpoint});
  ASSERT_OK(endpoint);
  // The data client's session targets the data endpoint address with an http scheme instead of the
  // emulator's base URL.
  auto data_session = iotdata::SessionForEndpoint(session(), "http://" + endpoint->endpoint_address);
  ASSERT_TRUE(data_session) << data_session.error().message();
  iotdata::Client data(*data_session);
  ASSERT_OK(data.Publish({.topic = "vetra/topic", .payload = {R"({"FlitInputIntField":10})"}, .qos = 1}));
  // The admin endpoint lists what the emulator received; the reply is read either as a bare array
  // or as an object holding messages.
  auto messages = admin().Get("/_emu/iotdata/messages");
  ASSERT_TRUE(messages) << messages.error().message();
  auto parsed = base::json::Parse(*messages);
  ASSERT_TRUE(parsed);
  const auto& list = parsed->is_array() ? *parsed : (*parsed)["messages"];
  ASSERT_EQ(list.size(), 1u) << *messages;
  EXPECT_EQ(list[0]["topic"], "vetra/topic");
  // A publish through the data client is recorded with from set to cloud.
  EXPECT_EQ(list[0]["from"], "cloud");
}

TEST_F(Cloud, ThrottledRequestsAreRetriedByTheCustomPolicy) {
  // Scripts two throttled CreateBucket replies (400, Throttling), so the third attempt reaches the
  // emulator normally.
  ASSERT_TRUE(admin().Script(
      R"({"service":"coffer","operation":"CreateBucket","status":400,"code":"Throttling","message":"Rate exceeded","count":2})"));
  std::vector<std::chrono::nanoseconds> pauses;
  // The session's sleep hook records each pause instead of waiting, so the test runs without real
  // delays.
  Session s = session(CustomRetryer([](int64_t n) { return n - 1; }));
  s.time.sleep = [&](std::chrono::nanoseconds d) { pauses.push_back(d); };
  coffer::Client coffer(s);
  ASSERT_OK(coffer.CreateBucket({.bucket = "throttled-bucket"}));
  // Two throttled attempts give two pauses of one second each before the third attempt succeeds.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));

  ASSERT_TRUE(admin().Script(
      R"({"service":"coffer","operation":"DeleteBucket","status":403,"code":"AccessDeniedException","message":"no"})"));
  // A 403 AccessDeniedException comes back at once with no pause, so pauses stays at two.
  auto denied = coffer.DeleteBucket({.bucket = "throttled-bucket"});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().status, 403);
  EXPECT_EQ(pauses.size(), 2u);
  auto log = admin().Log();
  ASSERT_TRUE(log) << log.error().message();
  auto parsed = base::json::Parse(*log);
  ASSERT_TRUE(parsed);
  const auto& entries = parsed->is_array() ? *parsed : (*parsed)["log"];
  int attempts = 0;
  // Counts CreateBucket requests in the emulator's log: two throttled attempts plus the successful
  // one give 3.
  for (const auto& e : entries) attempts += e.value("operation", "") == "CreateBucket";
  EXPECT_EQ(attempts, 3) << *log;
}

}  // namespace
}  // namespace nimbus
