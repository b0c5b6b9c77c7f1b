/*
 * Tests ParseRunSuiteOptions against a fresh temporary directory. The directory holds two versions
 * of one suite, one suite that requires user data, a one-pool device file and a user-data file.
 * The fixture builds real suite and device managers from those files, captures log output in a
 * memory sink and records metric pings. Each test can therefore check the returned command
 * together with the log text, prompt answers, config changes and pings.
 */
#include "vetra/command/run_suite_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "vetra/config/config.h"
#include "vetra/device/manager.h"
#include "vetra/metrics/metric.h"
#include "vetra/suite/suite_manager.h"

namespace command {
namespace {

class RunSuiteOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, giving each test its own directory, which TearDown
    // removes.
    char tmpl[] = "/tmp/vetra-options-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The memory sink becomes the default logger so the parser's "Using suite" and "Using pool"
    // lines can be read back from log_.
    base::log::SetDefaultLogger(log_);
    cfg_.TestPath = root_ + "/tests";
    cfg_.ConfigFiles.Root = root_ + "/configs";
    cfg_.ConfigFiles.Device = root_ + "/configs/device.json";
    // Starting at 2 lets a test see the parser overwrite the multiplier with the flag's value.
    cfg_.TimeoutMultiplier = 2;
    // Two versions of FLV2Q make defaulting pick "2.0.1"; NEEDS is the only suite that requires
    // user data.
    for (const char* v : {"2.0.0", "2.0.1"}) AddSuite("FLV2Q", v, false);
    AddSuite("NEEDS", "1.0.0", true);
    // A single pool in the device file is what lets the parser fill in pool1 when pool-id is
    // absent.
    Write("configs/device.json",
          R"([{"id":"pool1","sku":"s","devices":[{"id":"d","connectivity":{"protocol":"docker","containerId":"c"}}]}])");
    Write("configs/userdata.json", R"({"sdkConfiguration":{"version":"1.2","name":"sdk"}})");
    // The managers are built only after the files are written because they read them here; the
    // dereferences assume both builds succeed.
    suites_ = *suite::NewSuiteManager(cfg_.TestPath);
    devices_ = *device::LocalDeviceManagerInstance(cfg_);
  }
  void TearDown() override { (void)base::file::RemoveAll(root_); }
  void Write(const std::string& rel, const std::string& text) {
    std::string p = base::path::Join(root_, rel);
    ASSERT_TRUE(base::file::MkdirAll(base::path::Dir(p)));
    ASSERT_TRUE(base::file::WriteFile(p, text));
  }
  void AddSuite(const std::string& id, const std::string& v, bool userData) {
    std::string key = id + "_" + v;
    // AddSuite("NEEDS", "1.0.0", true) writes tests/NEEDS_1.0.0/suite/suite.json with id
    // "NEEDS_1.0.0" and userDataRequired true, plus an empty schema file.
    Write("tests/" + key + "/suite/suite.json", R"({"id":")" + key + R"(","title":"t","details":"d","userDataRequired":)" +
                                                    (userData ? "true" : "false") + "}");
    if (userData) Write("tests/" + key + "/suite/userdata_schema.json", "{}");
  }
  // Each call uses the fixed execution id "exec-1" and writes prompt answers into answers_ for the
  // tests to inspect.
  base::Result<std::vector<StartSuiteCommand>> Parse(cli::ParsedCommand flags) {
    return ParseRunSuiteOptions(flags, "exec-1", cfg_, *suites_, *devices_, metrics_, &answers_);
  }

  std::string root_;
  config::Config cfg_;
  std::shared_ptr<suite::SuiteManager> suites_;
  std::shared_ptr<device::Manager> devices_;
  metrics::RecordingMetrics metrics_;
  PromptAnswers answers_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
};

// With no flags, both the suite key and the pool come from the defaults.
TEST_F(RunSuiteOptionsTest, DefaultsToTheLatestSuiteAndTheOnlyPool) {
  auto r = Parse({});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  const auto& p = (*r)[0].params;
  EXPECT_EQ(p.suiteId, "FLV2Q");
  EXPECT_EQ(p.suiteVersion, "2.0.1");
  EXPECT_EQ(p.poolId, "pool1");
  EXPECT_NE(log_->Text().find("Using suite: FLV2Q_2.0.1"), std::string::npos);
}

// "Y" must come back lowercased, the bare suite id must resolve to its latest version, and the
// multiplier must be overwritten from 2.
TEST_F(RunSuiteOptionsTest, SuiteWithoutVersionPicksItsLatest) {
  cli::ParsedCommand f;
  f.text["suite-id"] = "FLV2Q";
  f.text["upgrade-test-suite"] = "Y";
  auto r = Parse(f);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& p = (*r)[0].params;
  EXPECT_EQ(p.suiteId, "FLV2Q");
  EXPECT_EQ(p.suiteVersion, "2.0.1");
  EXPECT_EQ(p.poolId, "pool1");
  EXPECT_EQ(answers_.forceTestSuiteUpdate, "y");
  EXPECT_EQ(cfg_.TimeoutMultiplier, 1);  // the flag's default overrides config.json
  EXPECT_EQ((*r)[0].commandHeader.command, "startSuite");
  EXPECT_NE(log_->Text().find("Using pool: pool1"), std::string::npos);
}

// Each case starts from a valid key, FLV2Q_2.0.0, and changes one thing. Some cases replace that
// key; the last one keeps it and adds a missing user-data file.
TEST_F(RunSuiteOptionsTest, OptionErrors) {
  struct Case {
    std::function<void(cli::ParsedCommand&)> set;
    std::string want;
  } cases[] = {
      {[](auto& f) { f.text["upgrade-test-suite"] = "yes"; }, "upgrade-test-suite option can only be \"y\" or \"n\""},
      {[](auto& f) { f.text["update-managed-policy"] = "x"; }, "update-managed-policy option can only be \"y\" or \"n\""},
      {[](auto& f) { f.timeoutMultiplier = 0.5; }, "timeout-multiplier should be greater than 1.0"},
      {[](auto& f) { f.lists["group-id"] = {"A"}; f.lists["skip-group-id"] = {"B"}; },
       "You cannot specify specific test groups to run if you also specify test groups to skip"},
      {[](auto& f) { f.lists["test-id"] = {"T"}; f.lists["group-id"] = {"A", "B"}; },
       "When using the test-id flag you must specify 1 and only 1 group-id"},
      {[](auto& f) { f.lists["test-id"] = {"T"}; }, "When using the test-id flag you must specify 1 and only 1 group-id"},
      {[](auto& f) { f.text["suite-id"] = "FLV2Q_9.9.9"; },
       "Cannot find suite \"FLV2Q\" with version \"9.9.9\". Please check the suite-id entered. "},
      {[](auto& f) { f.text["suite-id"] = "NOPE"; }, "Cannot find suite \"NOPE\". Please check the suite-id entered. "},
      {[](auto& f) { f.text["suite-id"] = "NEEDS_1.0.0"; }, "Required field userdata is missing"},
      {[](auto& f) { f.text["userdata"] = "missing.json"; }, "unable to parse userdata from file "},
  };
  for (const auto& c : cases) {
    cli::ParsedCommand f;
    f.text["suite-id"] = "FLV2Q_2.0.0";
    c.set(f);
    auto r = Parse(f);
    ASSERT_FALSE(r.has_value()) << c.want;
    // Only the message prefix is compared, so the user-data case matches whatever path follows its
    // fixed text.
    EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want);
  }
}

// One test-id with one group-id is the allowed combination; stop-on-first-failure must be the only
// recorded ping.
TEST_F(RunSuiteOptionsTest, UserDataAndStopOnFirstFailure) {
  cli::ParsedCommand f;
  f.text["suite-id"] = "NEEDS_1.0.0";
  f.text["userdata"] = "userdata.json";
  f.bools["stop-on-first-failure"] = true;
  f.lists["test-id"] = {"T1"};
  f.lists["group-id"] = {"G"};
  auto r = Parse(f);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& p = (*r)[0].params;
  EXPECT_TRUE(p.StopOnFirstFailure);
  EXPECT_EQ((*p.userData)["sdkConfiguration"]["name"], "sdk");
  EXPECT_EQ(metrics_.Names(), std::vector<std::string>{"flag_stop_on_first_failure"});
}

}  // namespace
}  // namespace command
