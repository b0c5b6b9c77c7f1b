// The cloud helpers over a scripted HTTP client: what they send, what they return, what they
// log, and the Coffer resources through a real registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "fernqual/cloud/coffer_resources.h"
#include "fernqual/cloud/coffer_utils.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/cloud/flit_utils.h"
#include "fernqual/cloud/iot_utils.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/cloud/session.h"
#include "fernqual/cloud/warden_utils.h"
#include "nimbus/retry.h"
#include "nimbus/scripted_http_test_util.h"
#include "platform/thread.h"
#include "re2/re2.h"

namespace fernqual::cloud {
namespace {

using nimbus::Response;
using nimbus::ScriptedHttp;
using namespace std::chrono_literals;

Response Reply(int status, std::string body, std::string request_id = "req-1") {
  return ScriptedHttp::Reply(status, std::move(body), std::move(request_id));
}

struct Fixture {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::shared_ptr<base::log::MemorySink> log = std::make_shared<base::log::MemorySink>();

  Fixture() { base::log::SetDefaultLogger(log)->SetLevel(base::log::Level::kDebug); }
  ~Fixture() { base::log::SetDefaultLogger(base::log::StdoutSink()); }

  nimbus::Session session() {
    nimbus::Session s;
    s.credentials = nimbus::NewStaticCredentials("K", "S");
    s.region = "us-west-2";
    s.base_url = "https://api.example.com";
    s.retryer = nimbus::NoRetryer();
    s.http = http;
    return s;
  }
  base::json::Json Body(size_t i) { return *base::json::Parse(http->sent.at(i).body); }
  std::string Operation(size_t i) { return http->sent.at(i).url.substr(std::string("https://api.example.com/").size()); }
};

TEST(Helpers, WithoutTheirClientEveryOperationFails) {
  Fixture f;
  auto registry = registry::New({.tick = 1ms});
  CofferUtilsClient coffer(std::nullopt, registry);
  struct Case {
    base::Status status;
    const char* message;
  };
  std::vector<Case> cases = {
      {FLv2UtilsClient(std::nullopt).CancelDeployment("d"), "Fernleaf v2 service client has not been initialized"},
      {IotUtilsClient(std::nullopt).DeleteThing("t"), "IoT service client has not been initialized"},
      {WardenUtilsClient(std::nullopt).DeleteRole("r"), "Warden service client has not been initialized"},
      {FlitUtilsClient(std::nullopt).DeleteFunction("f"), "Flit service client has not been initialized"},
      {coffer.CreateBucket("b"), "Coffer service client has not been initialized"},
      {coffer.WriteFileToCoffer("f", "abc", "k"), "Coffer service client has not been initialized"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().message(), c.message);
  }
  EXPECT_TRUE(f.http->sent.empty());
}

TEST(ResourceName, RandomNonNegativeAndUniqueAcrossThreads) {
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn) {
    threads.push_back(platform::StartThread("draw-names", [&d] {
      for (int i = 0; i < 200; ++i) d.push_back(NewResourceName());
    }));
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& d : drawn) {
    for (const auto& n : d) {
      EXPECT_TRUE(RE2::FullMatch(n, R"(vetra-\d{1,19})")) << n;
      all.insert(n);
    }
  }
  EXPECT_EQ(all.size(), 800u);
}

TEST(FLv2Utils, DeploymentsSendOneEntryPerComponentName) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"DeploymentId":"d-1"})"), Reply(200, R"({"DeploymentId":"d-2"})")};
  FLv2UtilsClient fl(nimbus::fernleaf::Client(f.session()));
  std::vector<FLV2DeploymentComponent> comps = {
      {.ComponentName = "nimbus.fernleaf.Nucleus", .ComponentVersion = "2.5.0"},
      {.ComponentName = "x", .ComponentVersion = "1.0.0"},
      {.ComponentName = "x", .ComponentVersion = "2.0.0"},
  };
  auto id = fl.CreateMultiDeployment(comps, "zid:thing");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "d-1");
  EXPECT_EQ(f.Body(0), base::json::Json::parse(R"({"TargetZid":"zid:thing","Components":{
      "nimbus.fernleaf.Nucleus":{"ComponentVersion":"2.5.0"},"x":{"ComponentVersion":"2.0.0"}}})"));
  EXPECT_NE(f.log->Text().find(
                R"(msg=Component multi deployment input {TargetZid: "zid:thing", Components: {"nimbus.fernleaf.Nucleus")"),
            std::string::npos)
      << f.log->Text();
  EXPECT_NE(f.log->Text().find("Created deployment with deploymentId: d-1"), std::string::npos);

  ASSERT_TRUE(fl.CreateDeployment({comps[0]}, "1.0.0", "com.example.Hello", "zid:thing"));
  EXPECT_EQ(f.Body(1)["Components"], base::json::Json::parse(R"({"nimbus.fernleaf.Nucleus":{"ComponentVersion":"2.5.0"},
      "com.example.Hello":{"ComponentVersion":"1.0.0"}})"));

  auto bad = fl.CreateMultiDeployment({{.ComponentName = "y"}}, "zid:thing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(f.http->sent.size(), 2u);
}

TEST(FLv2Utils, DeletesTheLatestVersionOfEveryComponentOfThatName) {
  Fixture f;
  f.http->replies = {
      Reply(200, R"({"Components":[{"ComponentName":"a","LatestVersion":{"ComponentVersion":"2.0.0","Zid":"za2"}},
                                   {"ComponentName":"b","LatestVersion":{"ComponentVersion":"1.0.0","Zid":"zb1"}}],
                     "NextToken":"more"})"),
      Reply(200, "{}")};
  FLv2UtilsClient fl(nimbus::fernleaf::Client(f.session()));
  ASSERT_TRUE(fl.DeleteComponentsByNameAndVersion("a", "1.0.0"));
  ASSERT_EQ(f.http->sent.size(), 2u);  // the first page only
  EXPECT_EQ(f.Operation(1), "fernleaf/DeleteComponent");
  EXPECT_EQ(f.Body(1), base::json::Json::parse(R"({"Zid":"za2"})"));
  EXPECT_NE(f.log->Text().find("List component  {Components: ["), std::string::npos);
}

TEST(FLv2Utils, PollingCallbacks) {
  struct Case {
    const char* name;
    bool deployment;
    base::Result<Response> reply;
    std::optional<bool> value;
    std::string error;
  };
  auto component = [](std::string state) { return Reply(200, R"({"Status":{"ComponentState":")" + state + R"("}})"); };
  auto deployment = [](std::string state) { return Reply(200, R"({"DeploymentStatus":")" + state + R"("})"); };
  std::vector<Case> cases = {
      {"deployable", false, component("DEPLOYABLE"), true, ""},
      {"requested", false, component("REQUESTED"), std::nullopt, ""},
      {"failed", false, component("FAILED"), std::nullopt, "failed to create component"},
      {"deprecated", false, component("DEPRECATED"), std::nullopt, "component is deprecated"},
      {"lookup", false, Reply(404, R"({"Code":"ResourceNotFoundException","Message":"no such component"})", "r4"),
       std::nullopt, "ResourceNotFoundException: no such component (status code: 404, request id: r4)"},
      {"completed", true, deployment("COMPLETED"), true, ""},
      {"active", true, deployment("ACTIVE"), std::nullopt, ""},
      {"deployment failed", true, deployment("FAILED"), std::nullopt, "component deployment is in failed state"},
      {"canceled", true, deployment("CANCELED"), std::nullopt, "component deployment is in canceled state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.http->replies = {c.reply};
    FLv2UtilsClient fl(nimbus::fernleaf::Client(f.session()));
    auto cb = c.deployment ? fl.VerifyDeploymentStatusCallback("d-1") : fl.VerifyComponentCreationStatusCallback("z-1");
    auto r = cb();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.value);
    }
  }
  Fixture f;
  auto r = FLv2UtilsClient(nimbus::fernleaf::Client(f.session())).VerifyDeploymentStatusCallback("")();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to get deploymentId");
  EXPECT_TRUE(f.http->sent.empty());
}

TEST(IotUtils, ThingAndCertificateWithoutLeakingTheKey) {
  Fixture f;
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nSECRETSECRET\n-----END RSA PRIVATE KEY-----\n";
  nimbus::iot::CreateKeysAndCertificateOutput keys{
      .certificate_zid = "zid:cert/c1", .certificate_id = "c1", .certificate_pem = "PEM", .key_pair = {.private_key = {key}}};
  base::json::Json reply = {{"CertificateZid", "zid:cert/c1"},
                            {"CertificateId", "c1"},
                            {"CertificatePem", "PEM"},
                            {"KeyPair", {{"PublicKey", "PUB"}, {"PrivateKey", key}}}};
  f.http->replies = {Reply(200, reply.dump()), Reply(200, R"({"ThingName":"t1","ThingZid":"zid:thing/t1"})"),
                     Reply(200, "{}"), Reply(200, R"({"ThingName":"t1","ThingZid":"zid:thing/t1"})")};
  IotUtilsClient iot(nimbus::iot::Client(f.session()));
  auto thing = iot.CreateThingAndCert("t1");
  ASSERT_TRUE(thing) << thing.error().message();
  EXPECT_EQ(thing->ThingZid, "zid:thing/t1");
  EXPECT_EQ(thing->CertificateZid, "zid:cert/c1");
  EXPECT_EQ(thing->CertificateId, "c1");
  EXPECT_EQ(thing->CertificateContent, "PEM");
  EXPECT_EQ(thing->PrivateKeyContent, key);
  EXPECT_EQ(f.Body(0), base::json::Json::parse(R"({"SetAsActive":true})"));
  EXPECT_EQ(f.Body(2), base::json::Json::parse(R"({"ThingName":"t1","Principal":"zid:cert/c1"})"));
  ASSERT_TRUE(iot.GetThingZid("t1"));

  EXPECT_EQ(thing->String().find("SECRET"), std::string::npos);
  EXPECT_NE(thing->String().find("PrivateKeyContent: <redacted>"), std::string::npos);
  EXPECT_EQ(keys.String().find("SECRET"), std::string::npos);
  std::string logged = f.log->Text();
  EXPECT_EQ(logged.find("SECRET"), std::string::npos);
  for (const char* line : {"Creating keys and certificate...", "Creating IoT Thing t1", "Attach certificate to IoT thing...",
                           R"(Querying thing ZID with response {ThingName: "t1", ThingZid: "zid:thing/t1")"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line;
  }
}

TEST(IotUtils, FirstFailingCallEndsThingCreation) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"CertificateZid":"z","CertificateId":"c","CertificatePem":"p","KeyPair":{"PrivateKey":"k"}})"),
                     Reply(409, R"({"Code":"ResourceAlreadyExistsException","Message":"thing t1 exists"})", "r2")};
  auto thing = IotUtilsClient(nimbus::iot::Client(f.session())).CreateThingAndCert("t1");
  ASSERT_FALSE(thing);
  EXPECT_EQ(thing.error().message(), "ResourceAlreadyExistsException: thing t1 exists (status code: 409, request id: r2)");
  EXPECT_EQ(f.http->sent.size(), 2u);
}

TEST(IotUtils, DataPlaneAtTheDataEndpointWithEnvironmentCredentials) {
  Fixture f;
  unsetenv("NIMBUS_ENDPOINT_URL");
  setenv("NIMBUS_ACCESS_KEY_ID", "ENVKEY", 1);
  setenv("NIMBUS_SECRET_ACCESS_KEY", "envsecret", 1);
  f.http->replies = {Reply(200, R"({"EndpointAddress":"abc-ats.iot.us-west-2.nimbus.example"})"), Reply(200, "{}")};
  IotUtilsClient iot(nimbus::iot::Client(f.session()));
  auto data = iot.GetIotDataPlaneClient();
  ASSERT_TRUE(data) << data.error().message();
  ASSERT_TRUE(data->PublishToTopic("topic/1", R"({"FlitInputIntField":10, "payload": "flit-qualification-payload"})"));
  EXPECT_EQ(f.Body(0), base::json::Json::parse(R"({"EndpointType":"iot:Data-Merlo"})"));
  EXPECT_EQ(f.http->sent[1].url, "https://abc-ats.iot.us-west-2.nimbus.example/iotdata/Publish");
  EXPECT_NE(f.http->sent[1].headers.Value("Authorization").find("Credential=ENVKEY/"), std::string::npos);
  EXPECT_EQ(f.Body(1)["Qos"], 1);
  unsetenv("NIMBUS_ACCESS_KEY_ID");
  unsetenv("NIMBUS_SECRET_ACCESS_KEY");

  auto empty = NewIoTDataPlaneClient("", f.session());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "endPoint is empty");
}

TEST(WardenUtils, PolicyZidLooksAtTheFirstPageOnly) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"Policies":[{"PolicyName":"p1","Zid":"z1"},{"PolicyName":"p2","Zid":"z2"}],
                                    "NextToken":"page2"})"),
                     Reply(200, R"({"Policies":[{"PolicyName":"p1","Zid":"z1"}],"NextToken":"page2"})")};
  WardenUtilsClient warden(nimbus::warden::Client(f.session()));
  EXPECT_EQ(warden.GetPolicyZid("p2").value(), "z2");
  auto beyond = warden.GetPolicyZid("p3");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(*beyond, "");
  EXPECT_EQ(f.http->sent.size(), 2u);
  EXPECT_NE(f.log->Text().find(R"(List policies output {Policies: [{PolicyName: "p1", Zid: "z1"})"),
            std::string::npos);
}

TEST(FlitUtils, PublishedVersionBecomesAComponentVersion) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"FunctionName":"fn","FunctionZid":"zid:fn","Version":"1"})"),
                     Reply(200, R"({"FunctionName":"fn","FunctionZid":"zid:fn:1","Version":"1"})")};
  FlitUtilsClient flit(nimbus::flit::Client(f.session()));
  auto zid = flit.CreateFlitFunction("PK\x03\x04", "fn", "zid:role", "com.example::handle", "java8");
  ASSERT_TRUE(zid);
  EXPECT_EQ(*zid, "zid:fn");
  EXPECT_EQ(f.Body(0)["Publish"], true);
  EXPECT_EQ(f.Body(0)["Code"]["ZipFile"], "UEsDBA==");
  auto published = flit.PublishFlitVersion("fn");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->FunctionName, "fn");
  EXPECT_EQ(published->FunctionZid, "zid:fn:1");
  EXPECT_EQ(published->Version, "1.0.0");
}

// A private temporary folder for the Coffer helper's scratch files.
struct TempRoot {
  std::string path;
  std::string old;
  TempRoot() {
    path = (std::filesystem::temp_directory_path() / ("cloud-test-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(path);
    if (const char* t = getenv("TMPDIR")) old = t;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempRoot() {
    old.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", old.c_str(), 1);
    std::filesystem::remove_all(path);
  }
  bool Empty() const { return std::filesystem::is_empty(path); }
};

TEST(CofferUtils, WrittenFilesReachTheBucketAndLeaveNoScratchFolder) {
  Fixture f;
  TempRoot tmp;
  auto registry = registry::New({.tick = 1ms});
  CofferUtilsClient coffer(nimbus::coffer::Client(f.session()), registry);
  EXPECT_EQ(coffer.BucketName().error().message(), "Bucket nme is empty");
  auto early = coffer.WriteFileToCoffer("test.sh", "abc", "k");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "cofferbucket cannot be empty to create CofferFile resource");

  f.http->replies = {Reply(200, R"({"Location":"/b"})"), Reply(200, R"({"ETag":"e1","VersionId":"v1"})"),
                     Reply(500, R"({"Code":"InternalError","Message":"disk full"})")};
  ASSERT_TRUE(coffer.CreateBucket("vetra-flv2-testing-bucket"));
  std::string bucket = coffer.BucketName().value();
  EXPECT_TRUE(RE2::FullMatch(bucket, R"(vetra-flv2-testing-bucket-vetra-\d+)")) << bucket;
  ASSERT_TRUE(coffer.WriteFileToCoffer("test.sh", "abc", "artifacts/c/1.0.0/test.sh"));
  EXPECT_TRUE(tmp.Empty());
  EXPECT_EQ(f.Body(1), base::json::Json::parse(R"({"Bucket":")" + bucket +
                                               R"(","Key":"artifacts/c/1.0.0/test.sh","Body":"YWJj"})"));
  EXPECT_NE(f.log->Text().find(R"(Coffer object put response {ETag: "e1", VersionId: "v1"})"), std::string::npos);

  auto failed = coffer.WriteFileToCoffer("test.sh", "abcd", "k2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "InternalError: disk full (status code: 500, request id: req-1)");
  EXPECT_TRUE(tmp.Empty());
  EXPECT_EQ(registry->Size(), 2u);  // the bucket and the first object
}

TEST(CofferUtils, UploadsTheRestOfAnOpenFile) {
  Fixture f;
  TempRoot tmp;
  std::string path = tmp.path + "/jar";
  ASSERT_TRUE(base::file::WriteFile(path, "0123456789"));
  auto registry = registry::New({.tick = 1ms});
  CofferUtilsClient coffer(nimbus::coffer::Client(f.session()), registry);
  f.http->replies = {Reply(200, "{}"), Reply(200, "{}")};
  ASSERT_TRUE(coffer.CreateBucket("b"));
  ASSERT_TRUE(coffer.UploadFileToCoffer(path, "VetraQualificationComponent-1.0.jar"));
  EXPECT_EQ(f.Body(1)["Body"], base::Base64Encode("0123456789"));

  auto missing = coffer.UploadFileToCoffer(tmp.path + "/nothing", "k");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + tmp.path + "/nothing: No such file or directory");

  auto file = std::make_shared<std::istringstream>("0123456789");
  file->seekg(4);
  auto r = CofferUploadFileResource::New("b", "k", file, nimbus::coffer::Client(f.session()));
  ASSERT_TRUE(r);
  f.http->replies = {Reply(200, R"({"VersionId":"v9"})")};
  ASSERT_TRUE((*r)->Setup());
  EXPECT_EQ(f.Body(2)["Body"], base::Base64Encode("456789"));
  EXPECT_EQ((*r)->PutObjectResp().version_id, "v9");

  EXPECT_EQ(CofferUploadFileResource::New("b", "", file, nimbus::coffer::Client(f.session())).error().message(),
            "cofferKey cannot be empty to create CofferFile resource");
  EXPECT_EQ(CofferUploadFileResource::New("b", "k", file, std::nullopt).error().message(),
            "downloader cannot be nil to create CofferFile resource");
}

TEST(CofferResources, BucketCreationFailureNamesTheRequest) {
  Fixture f;
  f.http->replies = {Reply(409, R"({"Code":"BucketAlreadyOwnedByYou","Message":"b exists"})", "rq-42")};
  CofferBucketResource bucket("b", nimbus::coffer::Client(f.session()));
  auto s = bucket.Setup();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "CreateBucketRequestId: rq-42, error: BucketAlreadyOwnedByYou: b exists (status code: 409, request id: rq-42)");
}

TEST(CofferResources, BucketCleanupDeletesEveryVersionAndMarkerThenTheBucket) {
  Fixture f;
  f.http->replies = {
      Reply(200, R"({"Versions":[{"Key":"a","VersionId":"a1"},{"Key":"a","VersionId":"a2"}],
                     "DeleteMarkers":[{"Key":"a","VersionId":"m1"}],"IsTruncated":true,"NextToken":"p2"})"),
      Reply(200, "{}"), Reply(404, R"({"Code":"NoSuchVersion","Message":"gone"})"), Reply(200, "{}"),
      Reply(200, R"({"Versions":[{"Key":"b","VersionId":"b1"}],"DeleteMarkers":[],"IsTruncated":false})"),
      Reply(200, "{}"), Reply(200, "{}")};
  CofferBucketResource bucket("b", nimbus::coffer::Client(f.session()));
  ASSERT_TRUE(bucket.Cleanup());
  std::vector<std::string> ops;
  for (size_t i = 0; i < f.http->sent.size(); ++i) {
    auto body = f.Body(i);
    ops.push_back(f.Operation(i) + " " + (body.contains("VersionId") ? body["VersionId"].get<std::string>() : ""));
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"coffer/ListObjectVersions ", "coffer/DeleteObject a1",
                                           "coffer/DeleteObject a2", "coffer/DeleteObject m1",
                                           "coffer/ListObjectVersions ", "coffer/DeleteObject b1",
                                           "coffer/DeleteBucket "}));
  EXPECT_EQ(f.Body(4)["NextToken"], "p2");

  // A listing failure is returned and the bucket is left alone.
  Fixture g;
  g.http->replies = {Reply(403, R"({"Code":"AccessDeniedException","Message":"no"})", "r1")};
  CofferBucketResource other("b", nimbus::coffer::Client(g.session()));
  auto s = other.Cleanup();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "AccessDeniedException: no (status code: 403, request id: r1)");
  EXPECT_EQ(g.http->sent.size(), 1u);
}

}  // namespace
}  // namespace fernqual::cloud

namespace fernqual::cloud {
namespace {

TEST(Session, RegionFromTheEnvironmentAndTheCustomPolicy) {
  unsetenv("NIMBUS_ENDPOINT_URL");
  setenv("NIMBUS_ACCESS_KEY_ID", "ENVKEY", 1);
  setenv("NIMBUS_SECRET_ACCESS_KEY", "envsecret", 1);
  unsetenv("NIMBUS_REGION");
  auto none = NewNimbusSession();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "a region is required to make a nimbus session");

  setenv("NIMBUS_REGION", "eu-central-1", 1);
  for (auto make : {NewNimbusSession, NewNimbusSessionFromEnvironment}) {
    auto s = make();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->region, "eu-central-1");
    EXPECT_NE(s->base_url.find("eu-central-1"), std::string::npos);
    EXPECT_EQ(s->retryer->MaxRetries(), 5);
    EXPECT_EQ(s->credentials.Get()->access_key_id, "ENVKEY");
  }
  NimbusClientManager manager(*NewNimbusSession());
  EXPECT_EQ(manager.NewCofferClient().session().retryer->MaxRetries(), 5);
  unsetenv("NIMBUS_REGION");
  unsetenv("NIMBUS_ACCESS_KEY_ID");
  unsetenv("NIMBUS_SECRET_ACCESS_KEY");
}

}  // namespace
}  // namespace fernqual::cloud
