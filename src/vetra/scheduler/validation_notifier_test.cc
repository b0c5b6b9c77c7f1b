/*
 * Tests the validation notifier against real files in a fresh temporary folder per test. They
 * cover how empty and non-empty findings merge, the entry for a run that failed to run, the
 * rendered text, and the rejection of missing, unparsable, non-object and wrongly typed files
 * without changing the run's result or the aggregate.
 */
#include "vetra/scheduler/validation_notifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/file.h"
#include "vetra/testrun/testrun.h"

namespace validationnotifier {
namespace {

class ValidationNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vetra-validation-XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the folder, so tests do not share
    // files.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { (void)base::file::RemoveAll(dir_); }

  // A passed run of G1/`id` whose artifacts folder holds `findings` (none when empty).
  std::shared_ptr<testrun::Testrun> Run(const std::string& id, const std::string& findings) {
    auto tc = std::make_shared<suite::TestCase>();
    tc->Id = id;
    tc->GroupId = "G1";
    auto run = std::make_shared<testrun::Testrun>();
    run->TestCase = tc;
    run->TestArtifactsPath = dir_ + "/" + id;
    EXPECT_TRUE(base::file::MkdirAll(run->TestArtifactsPath));
    if (!findings.empty()) {
      EXPECT_TRUE(base::file::WriteFile(run->TestArtifactsPath + "/validationResult.json", findings));
    }
    // Every run starts as passed, so a test can tell whether the notifier changed it to failed.
    run->SetReport({testrun::ExecutionResult::kPassed});
    return run;
  }
  static testrun::ExecutionResult Result(const testrun::Testrun& r) { return r.Report()->Result; }

  std::string dir_;
};

TEST_F(ValidationNotifierTest, EmptyFindingsChangeNothingAndRealOnesFail) {
  auto n = NewValidationNotifier();
  EXPECT_EQ(n->GetAggregatedValidationResult().error().message(),
            "unable to marshal aggregate validation result: problem generating validation errors summary, validation "
            "errors not in expected format");

  // Only empty strings: the run stays passed, the file is still removed, and the text is ""
  // because the aggregate is now an empty object.
  auto quiet = Run("T1", R"({"device":{"ssh":""},"top":""})");
  ASSERT_TRUE(n->AddValidationResult(*quiet));
  EXPECT_EQ(Result(*quiet), testrun::ExecutionResult::kPassed);
  EXPECT_FALSE(base::file::Exists(quiet->TestArtifactsPath + "/validationResult.json"));
  EXPECT_EQ(n->GetAggregatedValidationResult().value(), "");

  auto loud = Run("T2", R"({"device":{"ssh":"port closed","docker":""},"java":"missing"})");
  ASSERT_TRUE(n->AddValidationResult(*loud));
  EXPECT_EQ(Result(*loud), testrun::ExecutionResult::kFailed);

  // A later empty text never erases a finding; a nested object merges member by member.
  auto more = Run("T3", R"({"device":{"ssh":"","serial":"no tty"},"java":""})");
  ASSERT_TRUE(n->AddValidationResult(*more));

  // No file is written for T4; its failed-to-run error makes the notifier skip reading one.
  auto failed = Run("T4", "");
  failed->SetFailedToRunError(base::Error("test interrupted"));
  ASSERT_TRUE(n->AddValidationResult(*failed));

  auto text = n->GetAggregatedValidationResult();
  ASSERT_TRUE(text.has_value());
  // docker "" survives because T2's whole device object was copied in, ssh keeps "port closed"
  // despite T3's empty text, serial is added, and java stays "missing". Strings appear unquoted
  // and objects tab-indented.
  EXPECT_EQ(*text,
            "\"Failed to run test case T4 in test group G1\": test interrupted\n\n"
            "\"device\": {\n\t\"docker\": \"\",\n\t\"serial\": \"no tty\",\n\t\"ssh\": \"port closed\"\n}\n\n"
            "\"java\": missing\n\n");
}

TEST_F(ValidationNotifierTest, BadFilesAreRejected) {
  auto n = NewValidationNotifier();
  struct Case {
    std::string content;
    std::string wantPrefix;
  } cases[] = {
      {"", "unable to get validation result from file " + dir_ + "/T1/validationResult.json: validation result file does not exist: "},
      {"{not json", "unable to unmarshal validation result bytes: "},
      {R"(["a"])", "validation result file " + dir_ + "/T1/validationResult.json must hold a JSON object"},
      {R"({"a":{"b":3}})", "invalid validation result file " + dir_ + "/T1/validationResult.json: validation result member $.a.b must be a text or an object"},
  };
  // Every case reuses folder T1 and removes it afterwards, so the empty first case really has no
  // file.
  for (const auto& c : cases) {
    auto run = Run("T1", c.content);
    auto s = n->AddValidationResult(*run);
    ASSERT_FALSE(s) << c.content;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(s.error().message().rfind(c.wantPrefix, 0), 0u) << s.error().message();
    // A rejected file never changes the run's result.
    EXPECT_EQ(Result(*run), testrun::ExecutionResult::kPassed);
    (void)base::file::RemoveAll(run->TestArtifactsPath);
  }
  // Nothing was merged.
  EXPECT_FALSE(n->GetAggregatedValidationResult().has_value());
}

}  // namespace
}  // namespace validationnotifier
