/*
 * Tests for the release helpers: numeric version comparison, signed request construction,
 * latest-version and supported-products calls against a local service emulator, the products
 * table, suite detection from a tests folder, and the update prompt. ServiceTest starts an
 * emulator for each test and points ServiceSettings at it. Replies are scripted through the
 * emulator's admin client, and its request log is read back to check queries and signing key ids.
 * TestsFolder creates a temporary folder with named subfolders and deletes it on destruction.
 * UpdateCheckTest combines both with recording metrics, a captured output stream and a scripted
 * prompter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/version.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/sigv_api.h"
#include "vetra/releases/product_info.h"
#include "vetra/releases/products_table.h"
#include "vetra/releases/suite_service.h"
#include "vetra/releases/update_check.h"

namespace releases {
namespace {

using nlohmann::json;

// The cases pin down CompareVersions. Parts compare by numeric value, so 4.9.0 < 4.10.0, and
// missing or empty parts equal 0, so 4.1.0 == 4.1 and ".4.1." == 4.1. "2-beta" equals 2, "x"
// equals 0 and "1.-1" is below "1.0". A 20-digit part still beats 1. Each case is checked in both
// directions, and CompareVersionString(a, b) is true exactly when a <= b.
TEST(VersionCompare, NumericPerPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"4.9.0", "4.10.0", -1}, {"4.1.0", "4.1", 0},    {"4.1.0", "4.1.0.1", -1}, {".4.1.", "4.1", 0},
      {"2-beta.1", "2.1", 0},  {"x.1", "0.1", 0},      {"1.-1", "1.0", -1},      {"", "0", 0},
      {"10", "9.99", 1},       {"99999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(base::CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    EXPECT_EQ(base::CompareVersionString(c.a, c.b), c.want <= 0);
  }
  // 4.1 against 4.1.0 compares equal, not less.
  EXPECT_FALSE(base::CompareVersions("4.1", "4.1.0") < 0);
}

// The address is the base with its trailing slashes reduced to one, then the operation's path,
// then the query parameters sorted by name. Operation 1 maps to "checkversion" and 7 is rejected
// at construction.
TEST(SigVAPIHandle, BuildsTheAddressFromBaseOperationAndSortedQuery) {
  auto creds = nimbus::NewStaticCredentials("K", "S");
  auto h = nimbus::NewCloudTestSuitesSigVAPIHandle(creds, "https://svc.example/prod//", "vetra", nimbus::kTestSuite,
                                                   std::chrono::seconds(15),
                                                   {{"TestSuiteType", "FLV2Q"}, {"HostOs", "windows"}});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->request().uri, "https://svc.example/prod/testsuite?HostOs=windows&TestSuiteType=FLV2Q");
  EXPECT_EQ(h->request().httpMethod, "GET");
  EXPECT_EQ(h->request().serviceName, "vetra");
  auto none = nimbus::NewCloudTestSuitesSigVAPIHandle(creds, "https://svc.example/prod", "vetra", 1,
                                                      std::chrono::seconds(1), {});
  EXPECT_EQ(none->request().uri, "https://svc.example/prod/checkversion");
  auto bad = nimbus::NewCloudTestSuitesSigVAPIHandle(creds, "https://svc.example", "vetra", 7, std::chrono::seconds(1), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown endpoint type provided to call backend");
  // A handle built with empty credentials is still created; the signing error only appears when
  // Call signs the request.
  auto unsigned_call =
      nimbus::NewCloudTestSuitesSigVAPIHandle(nimbus::Credentials(), "https://svc.example", "vetra", 2,
                                              std::chrono::seconds(1), {});
  EXPECT_EQ(unsigned_call->Call().error().message(),
            "signing HTTP request with Nimbus creds failed with error : (no nimbus credentials were configured)");
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    // The trailing slash is fine because the handle trims repeated trailing slashes.
    service_.base_uri = emu_.BaseUrl() + "/prod/";
    service_.service_name = "vetra";
    service_.region = "us-west-2";
  }
  void Reply(const json& entry) { ASSERT_TRUE(admin().SetTestSuiteReply(entry.dump())); }
  emulator::AdminClient admin() { return emulator::AdminClient(emu_.BaseUrl()); }
  json Log() { return json::parse(admin().Log().value()); }
  static nimbus::Credentials Creds() { return nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret); }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  ServiceSettings service_;
};

// Each case resets the emulator, scripts a latestvetra reply, and checks both the result and that
// exactly one request went out, signed with the test key and querying HostOs and TestSuiteType. A
// non-200 status yields the status-and-body text. Success false yields the service's Message. A
// non-JSON body yields some decode error whose text isn't pinned.
TEST_F(ServiceTest, LatestVetraVersion) {
  struct Case {
    const char* name;
    json reply;
    std::string want;  // value, or "error: <text>"
  } cases[] = {
      {"success", {{"status", 200}, {"body", {{"Success", true}, {"LatestTg", {{"Version", "4.2.0"}}}}}}, "4.2.0"},
      {"service says no", {{"status", 200}, {"body", {{"Success", false}, {"Message", "unknown suite"}}}},
       "error: unknown suite"},
      {"server error", {{"status", 500}, {"bodyText", "internal"}},
       "error: CheckVersionCompatibility: failed with error, status is 500, error is internal"},
      {"not json", {{"status", 200}, {"bodyText", "<html>"}}, "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(admin().Reset());
    json reply = c.reply;
    reply["operation"] = "latestvetra";
    Reply(reply);
    auto v = GetLatestVetraVersion("FLV2Q", "linux", Creds(), service_);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(v);
      // substr(7) strips "error: ". For "not json" this leaves an empty prefix, so any message
      // matches, and the next line requires it to be non-empty.
      EXPECT_TRUE(v.error().message().starts_with(c.want.substr(7))) << v.error().message();
      EXPECT_FALSE(v.error().message().empty());
    } else {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, c.want);
    }
    json log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["query"], json({{"HostOs", "linux"}, {"TestSuiteType", "FLV2Q"}}));
    EXPECT_EQ(log[0]["keyId"], emulator::kTestKeyId);
  }
  std::string base = emu_.BaseUrl();
  // Once the emulator is stopped, the connection failure comes back wrapped in the "fetching
  // latest vetra info" text.
  emu_.Stop();
  auto down = GetLatestVetraVersion("FLV2Q", "linux", Creds(), service_);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(),
            "fetching latest vetra info failed with error : (unable to reach vetra service, please try again later)");
}

// Rows come back ordered by product version, then by test-suite version, numerically: 1.0/1.1,
// 1.0/1.2, 2.0/1.1, 10.0/1.0. As text, 10.0 would sort before 2.0. This query also carries
// TgVersion.
TEST_F(ServiceTest, SupportedProductsAreSortedByVersion) {
  Reply({{"operation", "supportedversion"},
         {"query", {{"TestSuiteType", "FLV2Q"}}},
         {"body",
          {{"Success", true},
           {"SupportedVersions",
            {{{"ProductVersion", "2.0"}, {"TestSuiteVersion", "1.1"}},
             {{"ProductVersion", "10.0"}, {"TestSuiteVersion", "1.0"}},
             {{"ProductVersion", "1.0"}, {"TestSuiteVersion", "1.2"}},
             {{"ProductVersion", "1.0"}, {"TestSuiteVersion", "1.1"}}}}}}});
  auto rows = GetSupportedProducts(Creds(), "4.1.0", "linux", "FLV2Q", service_);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<SupportedProductRow>{{"1.0", "1.1"}, {"1.0", "1.2"}, {"2.0", "1.1"}, {"10.0", "1.0"}}));
  EXPECT_EQ(Log()[0]["query"], json({{"HostOs", "linux"}, {"TestSuiteType", "FLV2Q"}, {"TgVersion", "4.1.0"}}));

  struct Case {
    const char* name;
    json reply;
    std::string error;
  } failures[] = {
      {"no data", {{"body", {{"Success", false}, {"Message", "ignored"}}}}, "No supported products version found"},
      {"server error", {{"status", 500}, {"body", {{"Success", false}, {"Message", "backend unavailable"}}}},
       "backend unavailable"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    json reply = c.reply;
    reply["operation"] = "supportedversion";
    Reply(reply);  // later entries win
    auto r = GetSupportedProducts(Creds(), "4.1.0", "linux", "FLV2Q", service_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A 500 scripted by the admin interface with a non-JSON body fails with the decode error.
  ASSERT_TRUE(admin().Script(R"({"service":"testsuite","operation":"supportedversion","status":500,"bodyText":"oops"})"));
  auto r = GetSupportedProducts(Creds(), "4.1.0", "linux", "FLV2Q", service_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
}

// In the first table each column is exactly as wide as its title, because no value is longer. With
// an unknown suite the heading and first title are empty, so the long value sets that width. With
// no rows, only the header and closing border are printed.
TEST(ProductsTable, PrintsTheBorderedTable) {
  std::ostringstream out;
  ShowSupportedProductsTable({{"1.0.0", "1.0.0"}, {"2.10.3", "12.0.1"}}, "4.1.0", "FLV2Q", out);
  EXPECT_EQ(out.str(),
            "For VETRA 4.1.0, supported versions of Nimbus IoT Fernleaf Nucleus and test suites are:\n"
            "+==========================+===================+\n"
            "| Fernleaf Nucleus Version | TestSuite Version |\n"
            "+==========================+===================+\n"
            "| 1.0.0                    | 1.0.0             |\n"
            "| 2.10.3                   | 12.0.1            |\n"
            "+==========================+===================+\n");
  std::ostringstream other;
  ShowSupportedProductsTable({{"a-very-long-product-version", "1"}}, "4.1.0", "DEMO", other);
  EXPECT_EQ(other.str(),
            "For VETRA 4.1.0, \n"
            "+=============================+===================+\n"
            "|                             | TestSuite Version |\n"
            "+=============================+===================+\n"
            "| a-very-long-product-version | 1                 |\n"
            "+=============================+===================+\n");
  std::ostringstream tkq;
  ShowSupportedProductsTable({}, "4.1.0", "TKQ", tkq);
  EXPECT_EQ(tkq.str(),
            "For VETRA 4.1.0, supported versions of Tinykern and test suites are:\n"
            "+==================+===================+\n"
            "| Tinykern Version | TestSuite Version |\n"
            "+==================+===================+\n"
            "+==================+===================+\n");
}

class TestsFolder {
 public:
  explicit TestsFolder(std::initializer_list<const char*> suites) {
    char tmpl[] = "/tmp/vetra-tests-XXXXXX";
    // mkdtemp fills in the XXXXXX of the template in place and returns it. The result is copied
    // into dir_ before tmpl goes out of scope.
    dir_ = mkdtemp(tmpl);
    for (const char* s : suites) EXPECT_TRUE(base::file::MkdirAll(base::path::Join(dir_, s)));
  }
  ~TestsFolder() { EXPECT_TRUE(base::file::RemoveAll(dir_)); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Suite patterns are tried in a fixed order, and the first one that prefixes any folder entry
// wins. TKQ therefore beats FLQ, and FLV2Q beats FLQ, whichever other folders exist. Matching
// nothing, or a folder that can't be listed, gives a kNotFound error.
TEST(SuiteInfo, FirstPatternInOrderWins) {
  TestsFolder both({"FLQ_1.0.0", "TKQ_2.0.0"});
  EXPECT_EQ(GetSuiteInfo(both.dir())->Type, "Tinykern");
  TestsFolder v2({"FLQ_1.0.0", "FLV2Q_2.1.0"});
  auto info = GetSuiteInfo(v2.dir());
  EXPECT_EQ(info->Name, "FLV2Q");
  EXPECT_EQ(info->Type, "Nimbus Fernleaf v2");
  TestsFolder none({"DEMO_1.0.0"});
  EXPECT_EQ(GetSuiteInfo(none.dir()).error().message(), "no test suites were found");
  EXPECT_EQ(GetSuiteInfo(none.dir() + "/missing").error().message(), "no test suites were found");
  EXPECT_TRUE(GetSuiteInfo(none.dir()).error().Is(base::ErrorKind::kNotFound));
}

class UpdateCheckTest : public ServiceTest {
 protected:
  // Resets the emulator and scripts latestvetra to report `latest`, then clears captured output
  // and prompts. It then runs ChooseToUpdateVETRA with `preset` as the command-line answer.
  // `typed` is what the prompter returns; nullopt makes the prompter fail as a timeout.
  bool Check(const std::string& latest, const std::string& preset, std::optional<std::string> typed) {
    EXPECT_TRUE(admin().Reset());
    Reply({{"operation", "latestvetra"}, {"body", {{"Success", true}, {"LatestTg", {{"Version", latest}}}}}});
    out_.str("");
    prompts_.clear();
    UpdateCheckSettings s;
    s.service = service_;
    s.metrics = &metrics_;
    s.out = &out_;
    s.credentials = [](const std::string&, const std::string&) -> base::Result<nimbus::Credentials> { return Creds(); };
    Prompter prompt = [&](const std::string& q) -> base::Result<std::string> {
      prompts_.push_back(q);
      if (!typed) return base::Err("timed out");
      return *typed;
    };
    return ChooseToUpdateVETRA(s, config_, prompt, preset);
  }

  void SetUp() override {
    ServiceTest::SetUp();
    config_.TestPath = folder_.dir();
    // The installed version, 4.9.0, is what the service's latest version is compared against.
    config_.BuildVersion = {"4", "9", "0"};
  }

  // Only an FLV2Q suite is installed, so that is the suite type sent and named in the question.
  TestsFolder folder_{"FLV2Q_1.0.0"};
  config::Config config_;
  metrics::RecordingMetrics metrics_;
  std::ostringstream out_;
  std::vector<std::string> prompts_;
};

TEST_F(UpdateCheckTest, AsksOnlyForANewerVersionAndHonoursTheAnswer) {
  const std::string question =
      "Newer version of Nimbus Vetra (VETRA) is available, we recommend you to use latest version of Nimbus Vetra "
      "(VETRA v4.10.0 for Nimbus Fernleaf v2) and latest Nimbus Fernleaf v2. \nIf you want to manually download the "
      "latest version of Nimbus Vetra then enter 'y' and then press enter,\nIf you want to continue to run with the "
      "existing version press enter";
  // 4.10.0 is newer than 4.9.0 although it sorts before it as text.
  EXPECT_TRUE(Check("4.10.0", "", "Y\n"));
  ASSERT_EQ(prompts_, std::vector<std::string>{question});
  EXPECT_TRUE(out_.str().starts_with("Please download latest version below and then restart your qualification. \n"
                                     "Download the latest version of Nimbus Vetra for Nimbus Fernleaf v2 from https://"));
  // An empty answer and a failed prompt both keep the current version and print nothing.
  EXPECT_FALSE(Check("4.10.0", "", ""));
  EXPECT_FALSE(Check("4.10.0", "", std::nullopt));  // no answer in time
  EXPECT_EQ(out_.str(), "");

  // A preset answer skips the prompt: the question is written to the output, followed by the line
  // saying which input was detected.
  EXPECT_TRUE(Check("4.10.0", "y", std::nullopt));
  EXPECT_TRUE(prompts_.empty());
  EXPECT_EQ(out_.str(), question + "\nCli input detected, defaulting to: y\n");
  EXPECT_FALSE(Check("4.10.0", "Y", std::nullopt));  // the command line's answer must be exactly "y"

  // Equal or older versions, including "4.9", which equals 4.9.0, return false without asking.
  for (const char* same_or_older : {"4.9.0", "4.8.12", "4.9"}) {
    EXPECT_FALSE(Check(same_or_older, "", "y")) << same_or_older;
    EXPECT_TRUE(prompts_.empty()) << same_or_older;
  }

  // Every check that reached the service recorded its outcome.
  auto collected = metrics_.Collected();
  // Five checks against 4.10.0 plus three against equal or older versions give eight metrics, so a
  // metric is recorded even when nothing is asked.
  ASSERT_EQ(collected.size(), 8u);
  EXPECT_EQ(collected[0]->Name(), "vetra_version_update_status");
  EXPECT_EQ(collected[0]->MarshalJSON(),
            R"({"name":"vetra_version_update_status","type":"PING","value":null,"dimensions":)"
            R"({"latest_vetra_version":"4.10.0","userWillUpdate":true,"vetra_version":"4.9.0"}})");
  EXPECT_NE(collected[1]->MarshalJSON().find(R"("userWillUpdate":false)"), std::string::npos);
}

TEST_F(UpdateCheckTest, FailuresNeverStopTheRun) {
  auto sink = std::make_shared<base::log::MemorySink>();
  base::log::CreateTextLogger(base::log::kTestManagerLog, sink, base::log::Level::kDebug);
  auto console = std::make_shared<base::log::MemorySink>();
  base::log::SetDefaultLogger(console)->SetLevel(base::log::Level::kDebug);
  // The service fails.
  ASSERT_TRUE(admin().Script(R"({"service":"testsuite","operation":"latestvetra","status":500,"count":-1})"));
  UpdateCheckSettings s;
  s.service = service_;
  s.metrics = &metrics_;
  s.out = &out_;
  s.credentials = [](const std::string&, const std::string&) -> base::Result<nimbus::Credentials> { return Creds(); };
  bool asked = false;
  Prompter prompt = [&](const std::string&) -> base::Result<std::string> {
    asked = true;
    return std::string("y");
  };
  // A service failure returns false. It is logged at debug level on the default logger and not in
  // the test-manager log, which only holds the suite lookup message.
  EXPECT_FALSE(ChooseToUpdateVETRA(s, config_, prompt, ""));
  EXPECT_NE(sink->Text().find("msg=Getting test suite name"), std::string::npos) << sink->Text();
  EXPECT_NE(console->Text().find("level=debug msg=Failed to get latest VETRA version information: "
                                 "CheckVersionCompatibility: failed with error, status is 500"),
            std::string::npos)
      << console->Text();
  EXPECT_EQ(sink->Text().find("Failed to get latest VETRA version information"), std::string::npos);
  // Unusable credentials settings: no request at all.
  ASSERT_TRUE(admin().Reset());
  UpdateCheckSettings real = s;
  real.credentials = nullptr;  // config has no auth: the credentials error
  EXPECT_FALSE(ChooseToUpdateVETRA(real, config_, prompt, ""));
  // With no usable credentials, no request reaches the emulator.
  EXPECT_TRUE(Log().empty());
  // No qualification suite installed: nothing is asked.
  config::Config demo = config_;
  TestsFolder only_demo({"DEMO_1.0.0"});
  demo.TestPath = only_demo.dir();
  // With no known suite installed, nothing is asked and no metric is recorded.
  EXPECT_FALSE(ChooseToUpdateVETRA(s, demo, prompt, ""));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(metrics_.Collected().empty());
  // Restores a stdout logger as the default so that later tests don't log into this test's sink.
  base::log::SetDefaultLogger(base::log::StdoutSink());
}

}  // namespace
}  // namespace releases
