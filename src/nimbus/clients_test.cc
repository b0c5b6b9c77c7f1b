// The typed service clients over a scripted HTTP client: what goes on the wire, how replies
// decode, and the text form used in debug logs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/crypto.h"
#include "base/json.h"
#include "nimbus/coffer.h"
#include "nimbus/fernleaf.h"
#include "nimbus/flit.h"
#include "nimbus/iot.h"
#include "nimbus/iotdata.h"
#include "nimbus/paging.h"
#include "nimbus/scripted_http_test_util.h"
#include "nimbus/warden.h"

namespace nimbus {
namespace {

Response Reply(int status, std::string body, std::string request_id = "req-1") {
  return ScriptedHttp::Reply(status, std::move(body), std::move(request_id));
}

struct Fixture {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  Session session() {
    Session s;
    s.credentials = NewStaticCredentials("K", "S");
    s.region = "us-west-2";
    s.base_url = "https://api.example.com";
    s.retryer = NoRetryer();
    s.http = http;
    return s;
  }
  base::json::Json SentBody(size_t i = 0) { return *base::json::Parse(http->sent.at(i).body); }
};

TEST(Clients, RequestsCarryTheContractMembers) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"Zid":"zid:c:1","ComponentName":"f","ComponentVersion":"3.0.0"})"),
                     Reply(200, R"({"Zid":"zid:c:2","ComponentName":"r","ComponentVersion":"1.0.0"})"),
                     Reply(200, R"({"DeploymentId":"d-1"})"), Reply(200, R"({"ETag":"e","VersionId":"v1"})"),
                     Reply(200, R"({"DeleteMarker":true,"VersionId":"v2"})"), Reply(200, "{}")};
  fernleaf::Client fl(f.session());
  fernleaf::CreateComponentVersionInput flit;
  flit.flit_function = fernleaf::FlitFunctionRecipeSource{
      .flit_zid = "zid:flit:fn:3",
      .component_version = "3.0.0",
      .component_flit_parameters = {.pinned = false,
                                    .event_sources = {{.topic = "t", .type = "IOT_NEXUS"}},
                                    .linux_process_params = {.isolation_mode = "NoContainer"},
                                    .timeout_in_seconds = 60,
                                    .max_idle_time_in_seconds = 60}};
  ASSERT_TRUE(fl.CreateComponentVersion(flit));
  ASSERT_TRUE(fl.CreateComponentVersion({.inline_recipe = Bytes{"RecipeFormatVersion: x\n"}}));
  fernleaf::CreateDeploymentInput dep{.target_zid = "zid:thing", .components = {{"a", {.component_version = "1.0.0"}}}};
  auto d = fl.CreateDeployment(dep);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->deployment_id, "d-1");

  coffer::Client cf(f.session());
  ASSERT_TRUE(cf.PutObject({.bucket = "b", .key = "k", .body = {"abc"}}));
  ASSERT_TRUE(cf.DeleteObject({.bucket = "b", .key = "k"}));
  ASSERT_TRUE(cf.DeleteObject({.bucket = "b", .key = "k", .version_id = "v1"}));

  EXPECT_EQ(f.http->sent[0].url, "https://api.example.com/fernleaf/CreateComponentVersion");
  EXPECT_EQ(f.SentBody(0), base::json::Json::parse(R"({"FlitFunction":{"FlitZid":"zid:flit:fn:3","ComponentVersion":"3.0.0",
      "ComponentFlitParameters":{"Pinned":false,"EventSources":[{"Topic":"t","Type":"IOT_NEXUS"}],
      "LinuxProcessParams":{"IsolationMode":"NoContainer"},"TimeoutInSeconds":60,"MaxIdleTimeInSeconds":60}}})"));
  EXPECT_EQ(f.SentBody(1), base::json::Json::parse(R"({"InlineRecipe":")" +
                                                   base::Base64Encode("RecipeFormatVersion: x\n") + "\"}"));
  EXPECT_EQ(f.SentBody(2),
            base::json::Json::parse(R"({"TargetZid":"zid:thing","Components":{"a":{"ComponentVersion":"1.0.0"}}})"));
  EXPECT_EQ(f.http->sent[3].url, "https://api.example.com/coffer/PutObject");
  EXPECT_EQ(f.SentBody(3), base::json::Json::parse(R"({"Bucket":"b","Key":"k","Body":"YWJj"})"));
  EXPECT_EQ(f.SentBody(4), base::json::Json::parse(R"({"Bucket":"b","Key":"k"})"));
  EXPECT_EQ(f.SentBody(5), base::json::Json::parse(R"({"Bucket":"b","Key":"k","VersionId":"v1"})"));
}

TEST(Clients, RepliesDecodeOrFailWithTheReplysStatusAndRequestId) {
  struct Case {
    const char* name;
    std::function<ApiError(Session)> call;
    std::string body;
    std::string message;  // empty: decodes
  };
  auto endpoint = [](Session s) {
    auto r = iot::Client(s).DescribeEndpoint({.endpoint_type = iot::kDataEndpoint});
    return r ? ApiError{} : r.error();
  };
  auto keys = [](Session s) {
    auto r = iot::Client(s).CreateKeysAndCertificate({.set_as_active = true});
    return r ? ApiError{} : r.error();
  };
  auto components = [](Session s) {
    auto r = fernleaf::Client(s).ListComponents({});
    return r ? ApiError{} : r.error();
  };
  std::vector<Case> cases = {
      {"present", endpoint, R"({"EndpointAddress":"abc.iot.example"})", ""},
      {"any key case", endpoint, R"({"endpointaddress":"abc.iot.example"})", ""},
      {"missing", endpoint, R"({"Endpoint":"abc"})", "iot/DescribeEndpoint reply: missing member EndpointAddress"},
      {"null counts as missing", endpoint, R"({"EndpointAddress":null})",
       "iot/DescribeEndpoint reply: missing member EndpointAddress"},
      {"wrong type", endpoint, R"({"EndpointAddress":7})", "EndpointAddress"},
      {"not json", endpoint, "<html>", "iot/DescribeEndpoint reply: the reply is not JSON"},
      {"nested", keys, R"({"CertificateZid":"z","CertificateId":"i","CertificatePem":"p","KeyPair":{"PublicKey":"x"}})",
       "iot/CreateKeysAndCertificate reply: missing member KeyPair.PrivateKey"},
      {"list item", components, R"({"Components":[{"ComponentName":"a","LatestVersion":{"ComponentVersion":"1"}}]})",
       "fernleaf/ListComponents reply: missing member Components[0].LatestVersion.Zid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.http->replies = {Reply(200, c.body, "rid-7")};
    ApiError e = c.call(f.session());
    if (c.message.empty()) {
      EXPECT_EQ(e.code, "");
      continue;
    }
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.code, "SerializationError");
    EXPECT_EQ(e.request_id, "rid-7");
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
  }
}

TEST(Clients, ServiceErrorsKeepStatusCodeAndMessage) {
  Fixture f;
  f.http->replies = {Reply(409, R"({"Code":"DeleteConflictException","Message":"certificate is ACTIVE"})", "r-9")};
  auto r = iot::Client(f.session()).DeleteCertificate({.certificate_id = "c1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 409);
  EXPECT_EQ(r.error().code, "DeleteConflictException");
  EXPECT_EQ(r.error().message, "certificate is ACTIVE");
  EXPECT_EQ(r.error().ToError().message(),
            "DeleteConflictException: certificate is ACTIVE (status code: 409, request id: r-9)");
}

TEST(Clients, TextFormIsNestedAndHidesPrivateKeys) {
  iot::CreateKeysAndCertificateOutput keys{.certificate_zid = "zid:cert/1",
                                           .certificate_id = "1",
                                           .certificate_pem = "-----BEGIN CERTIFICATE-----",
                                           .key_pair = {.public_key = "PUB", .private_key = {"-----BEGIN PRIVATE KEY-----"}}};
  EXPECT_EQ(keys.String(),
            R"({CertificateZid: "zid:cert/1", CertificateId: "1", CertificatePem: "-----BEGIN CERTIFICATE-----", )"
            R"(KeyPair: {PublicKey: "PUB", PrivateKey: <redacted>}})");

  fernleaf::CreateDeploymentInput dep{
      .target_zid = "zid:thing",
      .components = {{"nimbus.fernleaf.Nucleus", {.component_version = "2.5.0"}}, {"x", {.component_version = "1.0.0"}}}};
  EXPECT_EQ(dep.String(),
            R"({TargetZid: "zid:thing", Components: {"nimbus.fernleaf.Nucleus": {ComponentVersion: "2.5.0"}, )"
            R"("x": {ComponentVersion: "1.0.0"}}})");
  coffer::PutObjectInput put{.bucket = "b", .key = "k", .body = {"abc"}};
  EXPECT_EQ(put.String(), R"({Bucket: "b", Key: "k", Body: <3 bytes>})");
  EXPECT_EQ(Empty{}.String(), "{}");
  warden::ListRolePoliciesOutput names{.policy_names = {"a", "b"}};
  EXPECT_EQ(names.String(), R"({PolicyNames: ["a", "b"]})");
}

TEST(Paging, FollowsNextTokenToTheLastPage) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"Things":[{"ThingName":"a","ThingZid":"za"}],"NextToken":"p2"})"),
                     Reply(200, R"({"Things":[{"ThingName":"b","ThingZid":"zb"}],"NextToken":"p3"})"),
                     Reply(200, R"({"Things":[{"ThingName":"c","ThingZid":"zc"}],"NextToken":""})")};
  iot::Client c(f.session());
  std::vector<std::string> names;
  auto s = ForEachPage(
      ListInput{}, [&](const ListInput& in) { return c.ListThings(in); },
      [&](const iot::ListThingsOutput& page) {
        for (const auto& t : page.things) names.push_back(t.thing_name);
      });
  ASSERT_TRUE(s);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.SentBody(0), base::json::Json::object());
  EXPECT_EQ(f.SentBody(2), base::json::Json::parse(R"({"NextToken":"p3"})"));
}

TEST(Paging, EndlessListingsAreErrors) {
  Fixture f;
  f.http->replies = {Reply(200, R"({"Things":[],"NextToken":"p2"})"), Reply(200, R"({"Things":[],"NextToken":"p2"})")};
  iot::Client c(f.session());
  auto s = ForEachPage(ListInput{}, [&](const ListInput& in) { return c.ListThings(in); }, [](const auto&) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, "PaginationError");

  f.http->replies = {Reply(200, R"({"Versions":[],"DeleteMarkers":[],"IsTruncated":true})")};
  coffer::Client cf(f.session());
  auto t = ForEachPage(
      coffer::ListObjectVersionsInput{.bucket = "b"},
      [&](const coffer::ListObjectVersionsInput& in) { return cf.ListObjectVersions(in); }, [](const auto&) {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "a truncated page carries no NextToken");

  // A page that is not truncated ends the listing even with a token.
  f.http->replies = {Reply(200, R"({"Versions":[],"DeleteMarkers":[],"IsTruncated":false,"NextToken":"x"})")};
  size_t before = f.http->sent.size();
  EXPECT_TRUE(ForEachPage(
      coffer::ListObjectVersionsInput{.bucket = "b"},
      [&](const coffer::ListObjectVersionsInput& in) { return cf.ListObjectVersions(in); }, [](const auto&) {}));
  EXPECT_EQ(f.http->sent.size(), before + 1);
}

TEST(IotData, SessionForTheDataEndpoint) {
  unsetenv("NIMBUS_ENDPOINT_URL");
  Fixture f;
  struct Case {
    std::string address;
    std::string base;  // empty: refused with `error`
    std::string error;
  };
  std::vector<Case> cases = {
      {"abc-ats.iot.us-west-2.nimbus.example", "https://abc-ats.iot.us-west-2.nimbus.example", ""},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000", ""},
      {"", "", "endPoint is empty"},
      {"http://data.example.com", "", "refusing plain http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto s = iotdata::SessionForEndpoint(f.session(), c.address);
    if (c.base.empty()) {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->base_url, c.base);
    }
  }
  setenv("NIMBUS_ENDPOINT_URL", "http://127.0.0.1:18080", 1);
  auto kept = iotdata::SessionForEndpoint(f.session(), "abc-ats.iot.example");
  unsetenv("NIMBUS_ENDPOINT_URL");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base_url, "https://api.example.com");

  f.http->replies = {Reply(200, "{}")};
  iotdata::Client data(f.session());
  ASSERT_TRUE(data.Publish({.topic = "t/1", .payload = {R"({"a":1})"}, .qos = 1}));
  EXPECT_EQ(f.http->sent[0].url, "https://api.example.com/iotdata/Publish");
  EXPECT_EQ(f.SentBody(), base::json::Json::parse(R"({"Topic":"t/1","Payload":")" + base::Base64Encode(R"({"a":1})") +
                                                  R"(","Qos":1})"));
}

}  // namespace
}  // namespace nimbus
