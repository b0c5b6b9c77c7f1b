/*
 * Builds suite folders under a temporary root and checks what NewSuiteManager loads, skips and
 * rejects. The tests cover the folder and id rules, each stage at which a test.json can fail,
 * repeated group and test ids, numeric version order, the root check and the default state
 * machine. Log output goes to a memory sink, so the tests can look for the messages the loader
 * writes.
 */
#include "vetra/suite/suite_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "vetra/suite/default_state_machine.h"

namespace suite {
namespace {

// Writes suite trees under a temporary test path.
class SuiteTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vetra-suites-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Logging goes to the in-memory sink at debug level, so debug-only messages such as the
    // missing group.json note can be found in log_ later.
    base::log::SetDefaultLogger(log_);
    base::log::Console()->SetLevel(base::log::Level::kDebug);
  }
  void TearDown() override { (void)base::file::RemoveAll(root_); }

  void Write(const std::string& rel, const std::string& text) {
    std::string p = base::path::Join(root_, rel);
    // Parent folders are created first, so a path of any depth can be written.
    ASSERT_TRUE(base::file::MkdirAll(base::path::Dir(p)));
    ASSERT_TRUE(base::file::WriteFile(p, text));
  }
  void Suite(const std::string& folder, const std::string& id, const std::string& extra = "") {
    // `extra` is spliced in before the closing brace, so it must begin with a comma, as in
    // ,"version":"2.0.1-s".
    Write(folder + "/suite/suite.json", R"({"id":")" + id +
                                            R"(","title":"T )" + folder + R"(","details":"d","userDataRequired":false)" +
                                            extra + "}");
  }
  void Group(const std::string& folder, const std::string& dir, const std::string& id) {
    Write(folder + "/suite/" + dir + "/group.json", R"({"id":")" + id + R"(","title":"g","details":"d"})");
  }
  void Test(const std::string& folder, const std::string& groupDir, const std::string& dir, const std::string& id,
            const std::string& extra = "", const std::string& timeout = "1000") {
    // timeout is inserted without quotes, so a value such as 1.5 gives a number that is not whole.
    Write(folder + "/suite/" + groupDir + "/" + dir + "/test.json",
          R"({"id":")" + id + R"(","title":"t","details":"d","execution":{"timeout":)" + timeout +
              R"(,"mac":{"cmd":"m"},"linux":{"cmd":"./run.sh","args":["-x"]},"win":{"cmd":"w"}})" + extra + "}");
  }

  std::string root_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
};

TEST_F(SuiteTree, LoadsGoodSuitesAndSkipsBadOnes) {
  // Test cases take this version field as their SuiteVersion, while the suite's own Version comes
  // from the folder name.
  Suite("FLV2Q_2.0.1", "FLV2Q_2.0.1", R"(,"version":"2.0.1-s")");
  Group("FLV2Q_2.0.1", "g1", "A");
  Test("FLV2Q_2.0.1", "g1", "t1", "T1",
       R"(,"requiredResources":[{"name":"r1","features":[{"name":"f"},{"name":"g","jobSlots":3}]}])");
  // This file passes the schema but fails decoding, so the log shows the unmarshall message.
  Test("FLV2Q_2.0.1", "g1", "t2", "T2", "", "1.5");  // not a whole number: skipped
  Write("FLV2Q_2.0.1/suite/notagroup/readme.txt", "x");
  // Folder BAD_1.0.0 with id BAD fails the id check, my_suite_1.0 has three parts, and README.md
  // is not a folder, so only FLV2Q_2.0.1 remains.
  Suite("BAD_1.0.0", "BAD");  // id must be the folder name
  Suite("my_suite_1.0", "my_suite_1.0");
  Write("README.md", "not a folder");

  auto m = NewSuiteManager(root_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  auto suites = (*m)->ListSuites();
  ASSERT_EQ(suites.size(), 1u);
  auto s = (*m)->SearchSuites("FLV2Q", "2.0.1");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->Id, "FLV2Q");
  EXPECT_EQ((*s)->Version, "2.0.1");
  ASSERT_EQ((*s)->Groups.size(), 1u);
  ASSERT_EQ((*s)->Groups[0].TestCases.size(), 1u);
  const TestCase& t = (*s)->Groups[0].TestCases[0];
  // SuiteId keeps the whole folder name, because test cases are filled in before the suite id is
  // split.
  EXPECT_EQ(t.SuiteId, "FLV2Q_2.0.1");
  EXPECT_EQ(t.SuiteVersion, "2.0.1-s");
  EXPECT_EQ(t.UniqueId, "A_T1");
  // The test.json does not set requireDUT, so this value is the decoded default.
  EXPECT_TRUE(t.RequiresDUT);
  EXPECT_EQ(t.DirPath, root_ + "/FLV2Q_2.0.1/suite/g1/t1");
  // The first feature gave no jobSlots and is raised to 1; the second keeps its 3.
  EXPECT_EQ(t.RequiredResources[0].Features[0].JobSlots, 1);
  EXPECT_EQ(t.RequiredResources[0].Features[1].JobSlots, 3);
  EXPECT_EQ(GetCmdLineFor(t, "linux")->Cmd, "./run.sh");
  EXPECT_FALSE(GetCmdLineFor(t, "plan9").has_value());

  std::string log = log_->Text();
  EXPECT_NE(log.find("suite ID and directory name are expected to be identical"), std::string::npos);
  EXPECT_NE(log.find("incorrect suite directory format: my_suite_1.0. Expected <suite>_<version>"), std::string::npos);
  EXPECT_NE(log.find("unable to unmarshall test JSON"), std::string::npos);
  EXPECT_NE(log.find("no group.json file, assuming not a test group"), std::string::npos);

  // No state machine: the default one is written beside suite.json and is valid JSON.
  auto def = base::file::ReadFile(root_ + "/FLV2Q_2.0.1/suite/default_state_machine.json");
  ASSERT_TRUE(def.has_value());
  auto doc = base::json::Parse(*def);
  ASSERT_TRUE(doc.has_value());
  // The only group, A, gives the branch start state A_RUN.
  EXPECT_EQ((*doc)["States"]["RUN_ALL_TESTS"]["Branches"][0]["StartAt"], "A_RUN");
  EXPECT_EQ((*s)->StateMachine, *def);
}

// Each file is read once; a broken one is still reported at its stage, with its place.
TEST_F(SuiteTree, BrokenTestFilesAreReportedAtTheirStage) {
  Suite("S_1.0", "S_1.0");
  Group("S_1.0", "g", "G");
  // The appended id comes after the first one, so the decoded id is T9, not T1.
  Test("S_1.0", "g", "good", "T1", R"(,"id":"T9")");  // a repeated key: the last value counts
  Write("S_1.0/suite/g/syntax/test.json", "{\n\"id\": \"x\",\n}\n");
  Test("S_1.0", "g", "schema", "T3", R"(,"requireDUT":"yes")");
  // The single byte after "caf" is not valid UTF-8; the file passes validation and fails at
  // decoding.
  Test("S_1.0", "g", "utf8", "T4", ",\"details\":\"caf\xE9\"");

  auto m = NewSuiteManager(root_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  auto tests = (*m)->ListTestCases("S_1.0", "G");
  ASSERT_TRUE(tests.has_value());
  // Only the good test survives; each of the other three is dropped with its own message.
  ASSERT_EQ(tests->size(), 1u);
  EXPECT_EQ((*tests)[0].Id, "T9");
  std::string log = log_->Text();
  EXPECT_NE(log.find("unable to validate test JSON"), std::string::npos);
  EXPECT_NE(log.find("syntax error at line 3, character 0: invalid character '}' looking for beginning of object key string"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("requireDUT: Invalid type. Expected: boolean, given: string"), std::string::npos) << log;
  EXPECT_NE(log.find("unable to unmarshall test JSON"), std::string::npos);
  EXPECT_NE(log.find("invalid string: ill-formed UTF-8 byte"), std::string::npos) << log;
}

TEST_F(SuiteTree, DuplicateGroupIdMakesTheManagerUnavailable) {
  Suite("S_1.0.0", "S_1.0.0");
  Group("S_1.0.0", "a", "A");
  // Two group folders with the same id A make the whole manager fail, not just this suite.
  Group("S_1.0.0", "b", "A");
  auto m = NewSuiteManager(root_);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "GroupId cannot be the same in one suite: A");
  EXPECT_TRUE(m.error().Is(base::ErrorKind::kDuplicate));
}

TEST_F(SuiteTree, DuplicateTestIdInOneGroupFails) {
  Suite("S_1.0.0", "S_1.0.0");
  Group("S_1.0.0", "a", "A");
  Test("S_1.0.0", "a", "x", "T");
  // The same test id twice in one group fails the whole load in the same way.
  Test("S_1.0.0", "a", "y", "T");
  auto m = NewSuiteManager(root_);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "TestCaseId cannot be the same in one group: T");
  EXPECT_TRUE(m.error().Is(base::ErrorKind::kDuplicate));
}

TEST_F(SuiteTree, LatestVersionIsNumeric) {
  Suite("DEMO_1.9.1", "DEMO_1.9.1");
  Suite("DEMO_1.10.0", "DEMO_1.10.0");
  auto m = NewSuiteManager(root_);
  ASSERT_TRUE(m.has_value());
  // Numeric comparison puts 1.10.0 above 1.9.1, where plain text order would not.
  EXPECT_EQ((*m)->FindLatestSuiteById("DEMO"), "1.10.0");
  EXPECT_EQ((*m)->FindLatestSuiteById("NONE"), "");
  EXPECT_EQ(LatestSuiteKey(**m), "DEMO_1.10.0");
  // ListGroups takes the full key, so the id alone is not found.
  EXPECT_EQ((*m)->ListGroups("DEMO").error().message(), "suite with id 'DEMO' does not exist");
  EXPECT_EQ((*m)->SearchGroup("X", "DEMO", "1.9.1").error().message(),
            "group with id 'X' in suite 'DEMO_1.9.1' does not exist");
}

TEST_F(SuiteTree, RootMustBeAFolder) {
  // A missing root and a file given as the root both fail before anything loads.
  EXPECT_FALSE(NewSuiteManager(root_ + "/missing").has_value());
  Write("file", "x");
  EXPECT_EQ(NewSuiteManager(root_ + "/file").error().message(),
            "not a valid location because root is not a directory");
}

TEST(DefaultStateMachineTest, GroupIdsCannotChangeTheStructure) {
  std::vector<TestGroup> groups(2);
  groups[0].Id = "A";
  // This id holds quotes and JSON-like text; it must stay one string, used as both a key and a
  // value.
  groups[1].Id = R"(B", "Type": "Fail)";
  auto doc = NewDefaultStateMachine(groups);
  ASSERT_TRUE(doc.has_value());
  auto j = base::json::Parse(*doc);
  ASSERT_TRUE(j.has_value());
  const auto& branches = (*j)["States"]["RUN_ALL_TESTS"]["Branches"];
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[1]["States"][groups[1].Id + "_RUN"]["TestGroup"], groups[1].Id);
  EXPECT_EQ(branches[1]["States"][groups[1].Id + "_RUN"]["Type"], "RunTask");
  // An empty group list still produces a document.
  EXPECT_TRUE(NewDefaultStateMachine({}).has_value());
}

}  // namespace
}  // namespace suite
