/*
 * Unit tests for the preTestValidation and javaVersion cases and for the name-based factory. Each
 * test drives a fresh context whose device handle records commands on a fake client and whose
 * console output is captured. The expectations check returned error texts, log lines and the last
 * device command issued.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "fernqual/testcases/java_version.h"
#include "fernqual/testcases/pre_test_validation.h"
#include "fernqual/testcases/test_factory.h"
#include "fernqual/testing/fixtures.h"

namespace fernqual::testcases {
namespace {

using fernqual::testing::CapturedLog;
using fernqual::testing::FakeClient;

// A context whose device handle talks to a recording client; the console log is kept.
struct Fixture {
  // The handle is built last because it takes the client and the BusyBox path set just above. The
  // removal command expected below comes from that path.
  Fixture() {
    ctx.Client = client;
    ctx.UserData.DutTestResourceDirectory = "/home/dut/vetra";
    ctx.UserData.BusyBoxExePath = "/home/dut/vetra/busybox";
    ctx.CliHandle = testing::NewTestHandle(client, ctx.UserData.BusyBoxExePath);
  }
  std::string Log() const { return log.Text(); }

  CapturedLog log;
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  TestCaseExecutionContext ctx;
};

TEST(PreTestValidation, PassesOnAGoodDevice) {
  Fixture f;
  // A uid of 0 from `id -u` lets the sudo check pass. No command is set to fail, so the whole run
  // is expected to pass.
  f.client->Output("id -u", "0\n");
  auto t = NewPreTestValidation(f.ctx);
  ASSERT_TRUE(t->Setup());
  EXPECT_TRUE(t->Run());
  EXPECT_NE(f.Log().find("Executing preTest validation test"), std::string::npos);
  ASSERT_TRUE(t->Cleanup());
  EXPECT_EQ(f.client->Lines().back(), "sudo rm -rf /home/dut/vetra/busybox");
  EXPECT_NE(f.Log().find("BusyBox successfully removed from device"), std::string::npos);
}

TEST(PreTestValidation, ReportsBothProblemsJoined) {
  Fixture f;
  // A uid of 1000 and a failing `which mkfifo` trigger both problems. The warning must carry them
  // in check order, root before commands, each after a space, newline and space.
  f.client->Output("id -u", "1000\n");
  f.client->Fail("which mkfifo", 1);
  auto t = NewPreTestValidation(f.ctx);
  auto r = t->Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Test execution environment check failed");
  const std::string joined =
      " \n your device doesn't have root permissions \n The following command(s) are not present in your device - "
      "mkfifo. Please make sure these commands are present in your device.";
  EXPECT_NE(f.Log().find("level=warning msg=Encountered failure running pretest validation with " + joined),
            std::string::npos)
      << f.Log();

  // Fresh fixtures keep the sudo failure and the removal failure apart from the earlier setup and
  // its log.
  Fixture g;
  g.client->Fail("sudo id -u", 1, "sudo: a password is required");
  EXPECT_FALSE(NewPreTestValidation(g.ctx)->Run());
  EXPECT_NE(g.Log().find("your device doesn't have sudo permissions"), std::string::npos);

  Fixture h;
  h.client->Fail("rm -rf /home/dut/vetra/busybox", 1);
  EXPECT_EQ(NewPreTestValidation(h.ctx)->Cleanup().error().message(), "error removing BusyBox to device");
}

TEST(JavaVersion, MinimumIsOneEight) {
  struct C {
    std::string output;
    std::string error;  // empty: passes
  } cases[] = {
      {"java version \"1.8.0_292\"\nJava(TM) SE Runtime Environment", ""},
      {"openjdk version \"11.0.11\" 2021-04-20", ""},
      {"openjdk version \"17\" 2021-09-14", ""},
      {"openjdk version \"1.7.0_80\"", "The java version on your device 1.7.0 does not meet minimum version requirement of 1.8.0"},
      {"garbage", "Encountered error while fetching java version on the device: Failed to parse Java version from output: garbage"},
  };
  // A new fixture for each case keeps log text from earlier cases out of the search.
  for (const auto& c : cases) {
    Fixture f;
    f.client->Output("java -version", c.output);
    auto t = NewJavaVersionTest(f.ctx);
    auto r = t->Run();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.output << ": " << r.error().message();
      EXPECT_NE(f.Log().find("Sucessfully validated the java version on Device"), std::string::npos);
    } else {
      ASSERT_FALSE(r) << c.output;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(JavaVersion, VersionComparison) {
  // By these expectations, a missing trailing component counts as equal (1.8 meets 1.8.0), and a
  // non-numeric component fails.
  EXPECT_TRUE(IsVersionSufficient("11.0.11", "1.8.0"));
  EXPECT_TRUE(IsVersionSufficient("1.8.0", "1.8.0"));
  EXPECT_TRUE(IsVersionSufficient("1.8", "1.8.0"));
  EXPECT_TRUE(IsVersionSufficient("17", "1.8.0"));
  EXPECT_FALSE(IsVersionSufficient("1.7.0", "1.8.0"));
  EXPECT_FALSE(IsVersionSufficient("1.x.9", "1.8.0"));
}

TEST(TestFactory, KnownAndUnknown) {
  Fixture f;
  EXPECT_TRUE(NewTest("javaVersion", f.ctx));
  EXPECT_TRUE(NewTest("preTestValidation", f.ctx));
  // Matching is exact, so a capitalised name is unknown.
  auto unknown = NewTest("JavaVersion", f.ctx);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "specified test case was not found");
  // Creation may still fail without cloud credentials, but never as unavailable.
  for (const char* name : {"cloudComponent", "localComponent", "mqtt", "flitDeploymentTest"}) {
    auto t = NewTest(name, f.ctx);
    // These factories may need cloud setup, so a failed creation is accepted; the only check is
    // that its message lacks the unavailable-in-build text.
    if (!t) {
      EXPECT_EQ(t.error().message().find("is not available in this build"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace fernqual::testcases
