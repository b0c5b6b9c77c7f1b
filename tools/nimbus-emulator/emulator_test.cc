/*
 * Tests the emulator end to end over real HTTP. Requests are signed with the nimbus signer and
 * sent with its HTTP client, and the emulator is then inspected through the admin client. The
 * fixture starts an emulator with default options on any free port. Tests that need other options
 * build their own instance, and the last test runs the emulator as a separate program. The tests
 * cover signature rejection, scripted replies, the test-suite defaults, metrics recording,
 * persistence through the state file, and command-line credentials.
 */
#include "emulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "nimbus/http.h"
#include "nimbus/signer.h"
#include "testing.h"

namespace emulator {
namespace {

using nlohmann::json;

// Defaults match an emulator built with default options: the built-in test pair and region
// us-west-2.
struct Call {
  std::string method = "GET";
  std::string path;
  std::string body;
  std::string key = kTestKeyId;
  std::string secret = kTestSecret;
  std::string region = "us-west-2";
  std::string service = "vetra";
  // Applied after signing: what an attacker or a broken proxy would change.
  std::function<void(nimbus::Request&)> after_signing;
};

// Signs first and then applies after_signing, so that any change invalidates the signature. A
// transport failure is reported through EXPECT and yields an empty Response, whose status then
// fails the caller's checks.
nimbus::Response Send(const std::string& base, const Call& c) {
  nimbus::Request req;
  req.method = c.method;
  req.url = base + c.path;
  req.body = c.body;
  if (!c.body.empty()) req.headers.Set("Content-Type", "application/json");
  nimbus::Signer signer(nimbus::NewStaticCredentials(c.key, c.secret));
  EXPECT_TRUE(signer.Sign(req, c.service, c.region));
  if (c.after_signing) c.after_signing(req);
  auto resp = nimbus::NewHttpClient(std::chrono::seconds(10))->Do(req);
  EXPECT_TRUE(resp) << resp.error().message();
  return resp ? *resp : nimbus::Response{};
}

json Parse(const std::string& text) { return json::parse(text); }

Call Make(std::string method, std::string path, std::string body = "") {
  Call c;
  c.method = std::move(method);
  c.path = std::move(path);
  c.body = std::move(body);
  return c;
}
Call Get(std::string path) { return Make("GET", std::move(path)); }
// Takes the Call by value and returns the changed copy, so cases can be built inline in the
// arrays.
template <typename F>
Call With(Call c, F change) {
  change(c);
  return c;
}

EmulatorOptions StateOptions(const std::string& file) {
  EmulatorOptions o;
  o.state_file = file;
  return o;
}

// Every test gets a fresh emulator with no state file; its destructor calls Stop.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    base_ = emu_.BaseUrl();
  }
  // Default options: the test key pair, port 0 and no state file.
  Emulator emu_{EmulatorOptions{}};
  std::string base_;
  AdminClient admin() const { return AdminClient(base_); }
};

TEST_F(EmulatorTest, SignedRequestsAreServedAndBadSignaturesGet403) {
  ASSERT_TRUE(admin().SetTestSuiteReply(
      R"({"operation":"latestvetra","body":{"Success":true,"LatestTg":{"Version":"4.2.0"}}})"));
  auto ok = Send(base_, Get("/prod/latestvetra?TestSuiteType=FLV2Q&HostOs=linux"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Parse(ok.body)["LatestTg"]["Version"], "4.2.0");
  EXPECT_FALSE(ok.headers.Value("X-Nimbus-Request-Id").empty());

  // Each case is sent once; every one must get a 403 with a non-empty message and still carry a
  // request id.
  struct Case {
    const char* name;
    Call call;
    const char* code;
  } cases[] = {
      {"tampered body",
       With(Make("POST", "/prod/metrics", R"({"header":{},"payload":[]})"),
            [](Call& c) { c.after_signing = [](nimbus::Request& r) { r.body = R"({"header":{},"payload":[1]})"; }; }),
       "SignatureDoesNotMatch"},
      {"wrong secret", With(Get("/prod/latestvetra"), [](Call& c) { c.secret = "not-the-secret"; }), "SignatureDoesNotMatch"},
      {"wrong region", With(Get("/prod/latestvetra"), [](Call& c) { c.region = "eu-west-1"; }), "SignatureDoesNotMatch"},
      {"wrong service", With(Get("/prod/latestvetra"), [](Call& c) { c.service = "gateway"; }), "SignatureDoesNotMatch"},
      {"unknown key", With(Get("/prod/latestvetra"), [](Call& c) { c.key = "SOMEBODY"; }), "UnrecognizedClient"},
      {"unsigned",
       With(Get("/prod/latestvetra"),
            [](Call& c) { c.after_signing = [](nimbus::Request& r) { r.headers.Remove("Authorization"); }; }),
       "MissingAuthenticationToken"},
  };
  for (const auto& c : cases) {
    auto r = Send(base_, c.call);
    EXPECT_EQ(r.status, 403) << c.name;
    json body = Parse(r.body);
    EXPECT_EQ(body["Code"], c.code) << c.name;
    EXPECT_FALSE(body["Message"].get<std::string>().empty()) << c.name;
    EXPECT_FALSE(r.headers.Value("X-Nimbus-Request-Id").empty()) << c.name;
  }
  // Nothing of the rejected batch was recorded; every call is in the log with its status.
  EXPECT_EQ(Parse(admin().MetricBatches().value()).size(), 0u);
  json log = Parse(admin().Log().value());
  // One accepted call plus six rejected ones gives 7 entries. Admin calls go around Serve and are
  // not logged.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0]["operation"], "latestvetra");
  EXPECT_EQ(log[0]["query"]["TestSuiteType"], "FLV2Q");
  EXPECT_EQ(log[0]["keyId"], kTestKeyId);
  // log[1] is the tampered-body case, the first one sent.
  EXPECT_EQ(log[1]["status"], 403);
  EXPECT_EQ(log[1]["code"], "SignatureDoesNotMatch");
}

TEST_F(EmulatorTest, ScriptedRepliesRunOutAfterTheirCount) {
  // Two entries for the same operation: the first answers two calls, then the second answers once.
  // Its bodyText and headers are returned as given.
  ASSERT_TRUE(admin().Script(R"([{"service":"testsuite","operation":"supportedversion","status":500,
      "code":"InternalFailure","message":"boom","count":2},
      {"service":"testsuite","operation":"supportedversion","status":200,"bodyText":"plain","headers":{"X-Extra":"1"}}])"));
  for (int i = 0; i < 2; ++i) {
    auto r = Send(base_, Get("/prod/supportedversion"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Parse(r.body), json({{"Code", "InternalFailure"}, {"Message", "boom"}}));
  }
  auto third = Send(base_, Get("/prod/supportedversion"));
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, "plain");
  EXPECT_EQ(third.headers.Value("X-Extra"), "1");
  auto fourth = Send(base_, Get("/prod/supportedversion"));
  // With both entries used up, the fourth call reaches the real service.
  EXPECT_EQ(Parse(fourth.body)["Success"], false);  // no table of products without an entry
  json log = Parse(admin().Log().value());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["scripted"], true);
  EXPECT_EQ(log[3]["scripted"], false);

  // Metrics error replies carry the error type header the probe reads.
  ASSERT_TRUE(admin().Script(R"({"service":"metrics","operation":"PutMetrics","status":403,"code":"AccessDeniedException","message":"no"})"));
  auto denied = Send(base_, Make("POST", "/prod/metrics", "test request"));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.headers.Value("X-Cumulo-Errortype"), "AccessDeniedException");

  // Reset empties both the log and the fault script.
  ASSERT_TRUE(admin().Reset());
  EXPECT_EQ(Parse(admin().Log().value()).size(), 0u);
  EXPECT_EQ(Parse(admin().Get("/_emu/faults").value()).size(), 0u);
  // Bad entries get a clear 400 naming the member.
  for (const char* bad : {R"({"operation":"x"})", R"({"service":"metrics","status":"500"})",
                          R"({"service":"metrics","count":0})", R"({"service":"metrics","headers":{"a":1}})"}) {
    auto r = admin().Script(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("400 Bad Request"), std::string::npos) << r.error().message();
  }
}

// A freshly started emulator lets a run go ahead: the suite that asks is current and
// supported, the runner asking is the latest; an entry in the table still wins.
TEST_F(EmulatorTest, TestSuiteServiceAnswersWithoutAnyConfiguration) {
  // With no table configured, the reply echoes these versions back, so the suite and the runner
  // look current.
  const std::string q = "?HostOs=linux&ProductVersion=2.4.0&TestSuiteType=FLV2Q&TestSuiteVersion=1.2.0&TgVersion=4.1.0";
  struct Case {
    std::string path;
    json want;  // members of the reply
  } cases[] = {
      {"/prod/testsuite" + q,
       {{"Success", true},
        {"LatestTestSuite", {{"Version", "1.2.0"}, {"DownloadUri", ""}, {"ConfigFiles", json::object()}}},
        {"CurrentTestSuite",
         {{"Version", "1.2.0"}, {"Supported", true}, {"HasCriticalIssue", false}, {"ConfigFiles", json::object()}}},
        {"LatestTg", {{"Version", "4.1.0"}, {"TestSuiteVersion", "1.2.0"}}}}},
      {"/prod/checkversion" + q, {{"Success", true}, {"LatestTg", {{"Version", "4.1.0"}, {"TestSuiteVersion", "1.2.0"}}}}},
      {"/prod/latestvetra?HostOs=windows&TestSuiteType=FLV2Q",
       {{"Success", true}, {"LatestTg", {{"Version", "9.8.7"}, {"TestSuiteVersion", ""}}}}},
      {"/prod/supportedversion?HostOs=linux&TestSuiteType=FLV2Q&TgVersion=4.1.0",
       {{"Success", false},
        {"Message", "the emulator has no supported-products table; add one through /_emu/testsuite/replies"}}},
  };
  EmulatorOptions options;
  // The configured version is what latestvetra reports when nothing else is set.
  options.vetra_version = "9.8.7";
  Emulator emu(options);
  ASSERT_TRUE(emu.Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Send(emu.BaseUrl(), Get(c.path));
    ASSERT_EQ(r.status, 200);
    json got = Parse(r.body);
    // Only the listed members are compared; extra members in the reply are allowed.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
  }
  // The admin table still overrides the default.
  AdminClient admin(emu.BaseUrl());
  ASSERT_TRUE(admin.Post("/_emu/testsuite/replies",
                         R"({"operation":"testsuite","body":{"Success":true,"CurrentTestSuite":{"Supported":false}}})"));
  auto r = Send(emu.BaseUrl(), Get("/prod/testsuite" + q));
  EXPECT_EQ(Parse(r.body)["CurrentTestSuite"]["Supported"], false);
  // The version defaults to the runner built with the emulator.
  Emulator built{EmulatorOptions{}};
  ASSERT_TRUE(built.Start());
  auto latest = Send(built.BaseUrl(), Get("/prod/latestvetra?HostOs=windows&TestSuiteType=FLV2Q"));
  EXPECT_FALSE(Parse(latest.body)["LatestTg"]["Version"].get<std::string>().empty());
}

TEST_F(EmulatorTest, MetricsBatchesAreRecordedPerEndpoint) {
  auto primary = Send(base_, Make("POST", "/prod/metrics", R"({"header":{"dimensions":{}},"payload":[]})"));
  EXPECT_EQ(primary.status, 200);
  // The fallback route is signed with the gateway signing name, the default gateway_service.
  auto fallback = Send(base_, With(Make("POST", "/fallback/prod/metrics", R"({"header":{"dimensions":{"a":1}},"payload":[]})"),
                                    [](Call& c) { c.service = "execute-api"; }));
  EXPECT_EQ(fallback.status, 200);
  // The probe body is not JSON: it gets a 400 with the error-type header, and no batch is
  // recorded.
  auto probe = Send(base_, Make("POST", "/prod/metrics", "test request"));
  EXPECT_EQ(probe.status, 400);
  EXPECT_EQ(probe.headers.Value("X-Cumulo-Errortype"), "SerializationException");
  json batches = Parse(admin().MetricBatches().value());
  // Only the two JSON batches were recorded, in arrival order.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["endpoint"], "primary");
  EXPECT_EQ(batches[1]["endpoint"], "fallback");
  EXPECT_EQ(batches[1]["batch"]["header"]["dimensions"]["a"], 1);
  auto unknown = Send(base_, Get("/prod/nothing"));
  EXPECT_EQ(unknown.status, 404);
}

TEST(EmulatorState, SurvivesARestartThroughTheStateFile) {
  char dir_tmpl[] = "/tmp/nimbus-emu-XXXXXX";
  std::string dir = mkdtemp(dir_tmpl);
  std::string file = dir + "/state.json";
  {
    Emulator emu(StateOptions(file));
    ASSERT_TRUE(emu.Start());
    ASSERT_TRUE(AdminClient(emu.BaseUrl()).SetTestSuiteReply(R"({"operation":"latestvetra","body":{"Success":true}})"));
    EXPECT_EQ(Send(emu.BaseUrl(), Get("/prod/latestvetra")).status, 200);
  }
  Emulator again(StateOptions(file));
  ASSERT_TRUE(again.Start());
  EXPECT_EQ(Parse(Send(again.BaseUrl(), Get("/prod/latestvetra")).body)["Success"], true);
  // One call from each run: the loaded log plus the new call, with no admin calls counted.
  EXPECT_EQ(Parse(AdminClient(again.BaseUrl()).Log().value()).size(), 2u);
  // Stopped explicitly so that its destructor neither saves again nor recreates the file after
  // RemoveAll.
  again.Stop();

  ASSERT_TRUE(base::file::WriteFile(file, "{not json"));
  Emulator broken(StateOptions(file));
  // Start fails while reading the file, before any port is bound, so this instance never saves
  // over the broken file.
  auto s = broken.Start();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "state file " + file + " is not valid JSON");
  EXPECT_TRUE(base::file::RemoveAll(dir));
}

TEST(EmulatorProgram, PrintsItsPortAndAcceptsGivenCredentials) {
  // Credentials are given as KEY:secret; the region flag changes which signing scope is accepted.
  auto proc = EmulatorProcess::Start({"--credentials", "MYKEY:my-secret", "--region", "eu-west-1"});
  ASSERT_TRUE(proc) << proc.error().message();
  std::string base = (*proc)->BaseUrl();
  EXPECT_EQ(Send(base, With(Get("/prod/latestvetra"),
                            [](Call& c) {
                              c.key = "MYKEY";
                              c.secret = "my-secret";
                              c.region = "eu-west-1";
                            }))
                .status,
            200);
  // With --credentials, the built-in test pair is no longer accepted.
  EXPECT_EQ(Send(base, With(Get("/prod/latestvetra"), [](Call& c) { c.region = "eu-west-1"; })).status, 403);
  EXPECT_TRUE((*proc)->Stop());
}

}  // namespace
}  // namespace emulator
