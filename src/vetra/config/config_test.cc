/*
 * Tests configuration loading against a real temporary installation tree. SetUp makes bin/,
 * configs/ and a valid version file. Each test writes config.json, and sometimes a new version,
 * then calls Instance with the bin folder so relative paths resolve one level up. ResetForTest in
 * SetUp is needed because the loaded record is process-wide; without it a test would get the
 * previous test's record. Tests that change the file between calls pass forceReload.
 */
#include "vetra/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file.h"
#include "base/path.h"

namespace config {
namespace {

// An installation tree in a temporary folder: bin/, configs/config.json, version.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, and root_ keeps a copy of the resulting path.
    char tmpl[] = "/tmp/vetra-config-XXXXXX";
    root_ = mkdtemp(tmpl);
    bin_ = root_ + "/bin";
    ASSERT_TRUE(base::file::MkdirAll(bin_));
    ASSERT_TRUE(base::file::MkdirAll(root_ + "/configs"));
    WriteVersion("4.1.0\n");
    ResetForTest();
  }
  void TearDown() override { (void)base::file::RemoveAll(root_); }
  void WriteConfig(const std::string& text) {
    ASSERT_TRUE(base::file::WriteFile(root_ + "/configs/config.json", text));
  }
  void WriteVersion(const std::string& text) { ASSERT_TRUE(base::file::WriteFile(root_ + "/version", text)); }

  std::string root_, bin_;
};

// %s is a text placeholder that Minimal replaces, not a format argument; extra members are passed
// with a leading comma.
constexpr const char* kMinimal =
    R"({"log":{"location":"../results"},"configFiles":{"root":"../configs","device":"../configs/device.json"},
        "testPath":"../tests/","reportPath":"../results"%s})";

std::string Minimal(const std::string& extra = "") {
  std::string s = kMinimal;
  // For example, the extra ,"nimbusRegion":"eu-1" makes the object end with
  // "reportPath":"../results","nimbusRegion":"eu-1"}.
  return s.replace(s.find("%s"), 2, extra);
}

TEST_F(ConfigTest, PathsAreRelativeToTheExecutableFolder) {
  // The root path in the file is expected to be replaced by the folder above bin.
  WriteConfig(Minimal(R"(,"vetraRootPath":"/elsewhere","auth":{"method":"file","credentials":{"profile":"p"}})"));
  auto c = Instance(bin_, false);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ((*c)->TestPath, root_ + "/tests");
  EXPECT_EQ((*c)->ReportPath, root_ + "/results");
  EXPECT_EQ((*c)->ConfigFiles.Device, root_ + "/configs/device.json");
  EXPECT_EQ((*c)->VetraRootPath, root_);
  EXPECT_EQ((*c)->CertificatePath, bin_);  // empty relative value becomes the executable folder
  EXPECT_EQ((*c)->AuthMethod(), "file");
  EXPECT_EQ((*c)->AuthProfile(), "p");
  EXPECT_EQ((*c)->BuildVersion.String(), "4.1.0");
}

TEST_F(ConfigTest, TimeoutMultiplierBelowOneBecomesOne) {
  struct Case {
    std::string extra;
    double want;
  } cases[] = {{"", 1}, {R"(,"timeoutMultiplier":0.5)", 1}, {R"(,"timeoutMultiplier":2.5)", 2.5}};
  for (const auto& c : cases) {
    WriteConfig(Minimal(c.extra));
    auto cfg = Instance(bin_, true);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ((*cfg)->TimeoutMultiplier, c.want) << c.extra;
  }
}

TEST_F(ConfigTest, ServerLimitsHaveDefaultsAndMustBePositive) {
  WriteConfig(Minimal());
  auto defaults = Instance(bin_, true);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ((*defaults)->Server.MaxRequestBodyBytes, int64_t{64} << 20);
  EXPECT_EQ((*defaults)->Server.MaxConnections, 1024);
  EXPECT_EQ((*defaults)->Server.RequestReadTimeoutMs, 30000);

  WriteConfig(Minimal(R"(,"server":{"maxRequestBodyBytes":1000,"maxConnections":8,"requestReadTimeoutMs":250})"));
  auto set = Instance(bin_, true);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ((*set)->Server.MaxRequestBodyBytes, 1000);
  EXPECT_EQ((*set)->Server.MaxConnections, 8);
  EXPECT_EQ((*set)->Server.RequestReadTimeoutMs, 250);

  for (const char* bad : {R"(,"server":{"maxConnections":0})", R"(,"server":{"requestReadTimeoutMs":-1})",
                          R"(,"server":{"maxRequestBodyBytes":"big"})"}) {
    WriteConfig(Minimal(bad));
    EXPECT_FALSE(Instance(bin_, true).has_value()) << bad;
  }
}

TEST_F(ConfigTest, LoadsOnceUnlessReloadIsForced) {
  WriteConfig(Minimal());
  auto first = Instance(bin_, false);
  ASSERT_TRUE(first.has_value());
  WriteConfig(Minimal(R"(,"nimbusRegion":"eu-1")"));
  // Without forceReload the changed file is not read again: the same record comes back, still
  // without a region.
  auto second = Instance(bin_, false);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*second)->NimbusRegion, "");
  auto reloaded = Instance(bin_, true);
  EXPECT_EQ(first->get(), reloaded->get());  // reload writes into the shared record
  EXPECT_EQ((*first)->NimbusRegion, "eu-1");
}

TEST_F(ConfigTest, VersionFileNeedsThreeParts) {
  WriteConfig(Minimal());
  WriteVersion("4.1");
  auto c = Instance(bin_, false);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "major, minor, and patch versions are not in the version file");
}

TEST_F(ConfigTest, MissingAndMalformedFilesFail) {
  // No config.json has been written yet, so the existence check fails.
  EXPECT_FALSE(Instance(bin_, false).has_value());
  WriteConfig("{\"testPath\": 5}");
  auto c = Instance(bin_, false);
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().message().find("testPath"), std::string::npos);
  // The empty-path check comes before the lock and the cached record, so it fails even when a
  // record is already loaded.
  EXPECT_EQ(InstanceFromPath("", bin_, false).error().message(), "configPath cannot be empty");
}

}  // namespace
}  // namespace config

namespace config {
namespace {

// Validation reports one line per violation. Method file without credentials is rejected, while
// method environment passes without them.
TEST_F(ConfigTest, SchemaViolationsAreListed) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"log":{"location":"x"},"configFiles":{"device":"d"}})",
       "- (root): testPath is required\n- (root): reportPath is required"},
      {Minimal(R"(,"auth":{"method":"file"})"), "- auth: Does not match a valid configuration format"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    auto cfg = Instance(bin_, true);
    ASSERT_FALSE(cfg.has_value()) << c.text;
    EXPECT_NE(cfg.error().message().find(c.want), std::string::npos) << cfg.error().message();
  }
  WriteConfig(Minimal(R"(,"auth":{"method":"environment"})"));
  EXPECT_TRUE(Instance(bin_, true).has_value());
}

}  // namespace
}  // namespace config
