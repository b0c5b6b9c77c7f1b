/*
 * Tests the version check against a local emulator of the cloud test-suite service. Each test sets
 * the canned checkversion reply, then inspects the result and the request the emulator logged. A
 * derived fixture adds a temporary directory with a distribution zip and drives the whole
 * versionCompatibility case through its injected dependencies. Plain tests cover path parsing and
 * the product version file without the emulator.
 */
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "fernqual/testcases/version_check.h"
#include "fernqual/testcases/version_compatibility.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "util/testing/zip_fixture.h"

namespace fernqual::testcases {
namespace {

// The cloud test-suite service served by the emulator on loopback.
class VersionCheckTest : public ::testing::Test {
 protected:
  // The emulator is started before its address is read. The check is aimed at its /prod path, with
  // a program path whose suite folder yields version 2.0.1.
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    check_.service.base_uri = emu_.BaseUrl() + "/prod";
    check_.service.service_name = "vetra";
    check_.service.region = "us-west-2";
    check_.timeout = std::chrono::seconds(10);
    check_.programPath = "/opt/vetra/tests/FLV2Q_2.0.1";
    check_.hostOs = "linux";
  }
  void TearDown() override { emu_.Stop(); }

  // Replaces the emulator's answer for later checkversion calls through its admin client. A
  // failing ASSERT here ends only this helper.
  void Reply(const std::string& json) { ASSERT_TRUE(admin().SetTestSuiteReply(json)); }
  emulator::AdminClient admin() const { return emulator::AdminClient(emu_.BaseUrl()); }
  // Every check sends runner 4.1.0, product 2.4.0, suite type FLV2Q and signing name vetra, so the
  // expected messages below quote these values.
  base::Result<VersionCompatibility> Check(const nimbus::Credentials& creds = Creds()) {
    return CheckVersionCompatibility(check_, "4.1.0", "2.4.0", "FLV2Q", "vetra", creds);
  }
  // Static credentials built from the emulator's test key id and secret.
  static nimbus::Credentials Creds() {
    return nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
  }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  VersionCheck check_;
};

TEST_F(VersionCheckTest, ServiceAnswersAndTheirMeaning) {
  // With LatestTg equal to the runner's 4.1.0, the result is compatible and the message is empty.
  Reply(R"({"operation":"checkversion","body":{"Success":true,"Message":"","LatestTg":{"Version":"4.1.0"}}})");
  auto same = Check();
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_TRUE(same->compatible);
  EXPECT_EQ(same->message, "");

  Reply(R"({"operation":"checkversion","body":{"Success":true,"LatestTg":{"Version":"4.2.0"}}})");
  auto newer = Check();
  ASSERT_TRUE(newer);
  EXPECT_TRUE(newer->compatible);
  EXPECT_EQ(newer->message, "4.2.0");

  // Success false is still a successful call: the result carries compatible false and the composed
  // message, not the service's "unsupported".
  Reply(R"({"operation":"checkversion","body":{"Success":false,"Message":"unsupported"}})");
  auto no = Check();
  ASSERT_TRUE(no);
  EXPECT_FALSE(no->compatible);
  EXPECT_EQ(no->message, "CheckVersionCompatibility: product version 2.4.0 is not supported by VETRA version 4.1.0");

  // An error status becomes an error whose text ends with the body verbatim: JSON for the 403
  // here, plain text for the 500 below.
  Reply(R"({"operation":"checkversion","status":403,"body":{"Code":"AccessDenied","Message":"not allowed"}})");
  auto denied = Check();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "CheckVersionCompatibility: reaching vetra service failed with status 403 and error: "
            "{\"Code\":\"AccessDenied\",\"Message\":\"not allowed\"}");

  Reply(R"({"operation":"checkversion","status":500,"bodyText":"internal failure"})");
  auto broken = Check();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "CheckVersionCompatibility: reaching vetra service failed with status 500 and error: internal failure");

  // The query the service saw, signed with our key.
  auto log = admin().Log();
  ASSERT_TRUE(log);
  auto entries = base::json::Parse(*log).value();
  // The admin log is accepted either as a bare array or as an object holding a "log" array, and
  // its last entry is inspected.
  const auto& last = entries.is_array() ? entries.back() : entries["log"].back();
  std::string query = last["query"].dump();
  // Each query name and value must appear, including TestSuiteVersion 2.0.1 taken from the program
  // path.
  for (const char* part : {"TgVersion", "4.1.0", "ProductVersion", "2.4.0", "TestSuiteType", "FLV2Q",
                           "TestSuiteVersion", "2.0.1", "HostOs", "linux"})
    EXPECT_NE(query.find(part), std::string::npos) << part << " in " << query;
  EXPECT_EQ(last["keyId"], emulator::kTestKeyId);
}

TEST_F(VersionCheckTest, SigningAndPathFailures) {
  // A wrong secret still reaches the service and comes back as status 403, not as a transport
  // error.
  auto wrong = Check(nimbus::NewStaticCredentials(emulator::kTestKeyId, "not-the-secret"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("reaching vetra service failed with status 403"), std::string::npos);

  auto none = Check(nimbus::Credentials());
  ASSERT_FALSE(none);
  // With empty credentials the call fails before any reply. The rfind at position 0 tests only
  // that the message starts with the prefix.
  EXPECT_EQ(none.error().message().rfind("CheckVersionCompatibility: checking product compatibility failed with error: ", 0), 0u);

  // A path without a tests component fails before any request, with the unprefixed parsing
  // message.
  check_.programPath = "/opt/vetra/bin";
  auto path = Check();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(),
            "could not fetch test suite version, path provided \"/opt/vetra/bin\" does not contain \"tests\" folder");
}

TEST(ParseTestSuiteVersion, FolderAfterTests) {
  // An empty error means the case must parse to want.
  struct C {
    std::string path, sep, want, error;
  } cases[] = {
      {"/opt/vetra/tests/FLV2Q_1.1.1/fernqual", "/", "1.1.1", ""},
      {"/opt/vetra/tests/FLV2Q_1.1.1/", "/", "1.1.1", ""},
      {"C:\\vetra\\tests\\FLV2Q_2.0.1\\suite", "\\", "2.0.1", ""},
      {"/opt/vetra/tests/FLV2Q_beta_1.1.1/x", "/", "",
       "could not fetch test suite version, test suite folder name \"FLV2Q_beta_1.1.1\" is not in correct format"},
      {"/opt/vetra/tests", "/", "",
       "could not fetch test suite version, path provided \"/opt/vetra/tests\" does not contain the \"test suite\" folder"},
      {"/opt/vetra/tests/", "/", "",
       "could not fetch test suite version, path provided \"/opt/vetra/tests/\" does not contain the \"test suite\" folder"},
      {"/opt/vetra/testsuite/FLV2Q_1.0", "/", "",
       "could not fetch test suite version, path provided \"/opt/vetra/testsuite/FLV2Q_1.0\" does not contain \"tests\" folder"},
  };
  for (const auto& c : cases) {
    auto v = ParseTestSuiteVersion(c.path, c.sep);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.path << ": " << v.error().message();
      EXPECT_EQ(*v, c.want);
    } else {
      ASSERT_FALSE(v) << c.path;
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
  // The host's separator: a Linux path is read with "/".
  EXPECT_EQ(GetTestSuiteVersionFromTestExecutablePath("/opt/vetra/tests/FLV2Q_2.0.1").value(), "2.0.1");
}

TEST(WriteProductVersionFile, WritesTheVersionRecord) {
  util::testing::TempDir dir;
  ASSERT_TRUE(WriteProductVersionFile(dir.path(), "2.4.0"));
  // The file holds compact JSON without spaces.
  EXPECT_EQ(base::file::ReadFile(dir.File("product_version.json")).value(), R"({"version":"2.4.0"})");
  EXPECT_EQ(WriteProductVersionFile(dir.path(), "").error().message(), "Version string cannot be empty");
  EXPECT_EQ(WriteProductVersionFile("", "2.4.0").error().message(), "testArtifactPath cannot be empty");
}

// The whole test case: zip on the host, the service's answer, the product version file.
class VersionCompatibilityTestCase : public VersionCheckTest {
 protected:
  void SetUp() override {
    VersionCheckTest::SetUp();
    // The zip holds a build properties file naming version 2.4.0, which the case reads as the
    // product version.
    ASSERT_TRUE(util::testing::WriteZip(dir_.File("nucleus.zip"),
                                        {{"conf/nucleus-build.properties", "nucleus.version=2.4.0\n"}}));
    ctx_.UserData.HaNucleusZipPath = dir_.File("nucleus.zip");
    ctx_.Args.TestArtifactsPath = dir_.path();
  }
  // The runner version is injected and defaults to 4.1.0, matching the canned replies.
  std::unique_ptr<fernqual::Test> Make(std::function<base::Result<std::string>()> vetra = [] {
    return base::Result<std::string>("4.1.0");
  }) {
    VersionCompatibilityDeps deps{check_, "vetra", Creds(), std::move(vetra)};
    return NewVersionCompatibilityTest(ctx_, std::move(deps));
  }
  std::string VersionFile() const { return dir_.File("product_version.json"); }

  util::testing::TempDir dir_;
  TestCaseExecutionContext ctx_;
};

TEST_F(VersionCompatibilityTestCase, CompatibleLeavesTheProductVersion) {
  // Only a compatible answer leads to product_version.json being written, holding the version from
  // the zip.
  Reply(R"({"operation":"checkversion","query":{"ProductVersion":"2.4.0"},"body":{"Success":true,"LatestTg":{"Version":"4.1.0"}}})");
  auto t = Make();
  ASSERT_TRUE(t->Setup());
  auto r = t->Run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(base::file::ReadFile(VersionFile()).value(), R"({"version":"2.4.0"})");
  EXPECT_TRUE(t->Cleanup());
}

TEST_F(VersionCompatibilityTestCase, FailuresAndTheirMessages) {
  Reply(R"({"operation":"checkversion","body":{"Success":false}})");
  // Each failure maps to a fixed short message, and an incompatible answer is told apart from
  // status errors.
  EXPECT_EQ(Make()->Run().error().message(), "Failed version compatibility test");
  Reply(R"({"operation":"checkversion","status":403,"body":{"Code":"AccessDenied","Message":"no"}})");
  EXPECT_EQ(Make()->Run().error().message(), "Failed to check version compatibility");
  Reply(R"({"operation":"checkversion","status":500,"bodyText":"boom"})");
  EXPECT_EQ(Make()->Run().error().message(), "Failed to check version compatibility");
  // None of the runs above succeeded, so no version file may exist.
  EXPECT_FALSE(base::file::Exists(VersionFile()));

  // The zip is still valid here, so the injected runner-version error is what makes the run fail.
  EXPECT_EQ(Make([] { return base::Result<std::string>(base::Err("unable to read file: /x/version")); })->Run().error().message(),
            "Failed to derive VETRA version");
  ctx_.UserData.HaNucleusZipPath = dir_.File("missing.zip");
  EXPECT_EQ(Make()->Run().error().message(), "Failed to derive Fernleaf Nucleus version");
}

}  // namespace
}  // namespace fernqual::testcases
