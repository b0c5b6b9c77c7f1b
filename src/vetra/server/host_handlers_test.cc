/*
 * Tests for the executeOnHost, getContextValue, pollForNotifications and sendResult handlers, each
 * sent through the fixture's Call. Each test checks the HTTP status, the JSON reply, any files
 * written and the reporter's entries. Every test starts with a fresh temporary root holding a test
 * folder and an artifacts folder, and with a test run stored in the tracker under "G_T". Request
 * members are built as JSON text, so a test can append more members such as output file names or a
 * uniqueId.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "vetra/context/context.h"
#include "vetra/server/testing/handler_fixture.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using Json = base::json::Json;

class HostHandlersTest : public testing::HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // The random hex suffix gives every test its own root, even when several runs share TempDir.
    root_ = fs::path(::testing::TempDir()) / ("hosth-" + base::HexEncode(base::RandomBytes(4)));
    testDir_ = (root_ / "suite" / "T").string();
    artifacts_ = (root_ / "artifacts").string();
    fs::create_directories(testDir_);
    run_ = testing::NewTestRun("T", "G", testDir_, artifacts_);
    // The run is stored under "G_T"; requests that pass another uniqueId, such as "nope" or "x",
    // are expected to get 400.
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", run_));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns a bare member, `"command":{...}`, with no enclosing braces, so callers can append
  // `,"stdOutFile":...` and more. timeoutNs is in nanoseconds: 1'000'000'000 is one second.
  static std::string Cmd(const std::string& cmd, const std::vector<std::string>& args, int64_t timeoutNs = 0) {
    Json c = {{"cmd", cmd}, {"args", args}, {"timeout", timeoutNs}};
    return R"("command":)" + c.dump();
  }

  // An unreadable file compares as "<missing>", so a failed read shows up in the assertion message
  // instead of an empty string.
  static std::string Read(const std::string& path) { return base::file::ReadFile(path).value_or("<missing>"); }

  fs::path root_;
  std::string testDir_, artifacts_;
  std::shared_ptr<testrun::Testrun> run_;
};

// A nonzero exit still answers 200, with the note in errorMessage. Without named files, stdout and
// stderr go to the artifacts folder under one shared timestamp stem.
TEST_F(HostHandlersTest, ExitCodeNoteAndTimestampNamedOutputFiles) {
  auto r = Call("executeOnHost", Cmd("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["errorMessage"], "Command '/bin/sh' exited with code 3.");
  const auto& d = r.json["data"];
  EXPECT_EQ(d["exitCode"], 3);
  EXPECT_EQ(d["timedOut"], false);
  std::string out = d["stdOutFile"], err = d["stdErrFile"];
  EXPECT_EQ(fs::path(out).parent_path().string(), artifacts_);
  EXPECT_EQ(fs::path(err).parent_path().string(), artifacts_);
  // One timestamp for both: 2021-06-01_13.45.12.345.stdout / .stderr
  std::string stem = fs::path(out).stem().string();
  // The stem in the form shown above is 23 characters long: 10 for the date, 1 for the underscore
  // and 12 for the time.
  EXPECT_EQ(stem.size(), 23u) << stem;
  EXPECT_EQ(fs::path(out).extension(), ".stdout");
  EXPECT_EQ(fs::path(err).filename().string(), stem + ".stderr");
  EXPECT_EQ(Read(out), "out\n");
  EXPECT_EQ(Read(err), "err\n");
  // Exactly two entries in the artifacts folder: the run wrote nothing there besides the two
  // output files.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(artifacts_)) ++files;
  EXPECT_EQ(files, 2u);

  auto ok = Call("executeOnHost", Cmd("true", {}));  // found on the search path
  EXPECT_EQ(ok.status, 200);
  EXPECT_FALSE(ok.json.contains("errorMessage"));
  EXPECT_EQ(ok.json["data"]["exitCode"], 0);
}

// Each script runs with a 1 s timeout, so the call must take at least 1000 ms and under 2000 ms.
// That upper bound passes only if the backgrounded sleeps are not waited for: the setsid one would
// hold the pipes for 4 s.
TEST_F(HostHandlersTest, TimeOutKillsTheWholeGroupPromptly) {
  // A grandchild in the program's group dies with it; one in a session of its own keeps the
  // pipes open but is not waited for beyond a short grace.
  const char* scripts[] = {"echo before; sleep 30 & sleep 30", "echo before; setsid sleep 4 & sleep 30"};
  for (const char* script : scripts) {
    auto start = std::chrono::steady_clock::now();
    auto r = Call("executeOnHost", Cmd("/bin/sh", {"-c", script}, 1'000'000'000) + R"(,"stdOutFile":"t.out")");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["errorMessage"], "Command '/bin/sh' timed out.");
    EXPECT_EQ(r.json["data"]["timedOut"], true);
    EXPECT_EQ(r.json["data"]["exitCode"], -1);
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << script;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << script;
    // Output written before the kill is kept, and the relative name "t.out" lands in the artifacts
    // folder.
    EXPECT_EQ(Read(artifacts_ + "/t.out"), "before\n");
    // Named files are appended to, so without this removal the second script's check would read
    // "before\n" twice.
    fs::remove(artifacts_ + "/t.out");
  }
}

// The relative "logs/run.log" is placed under the artifacts folder, creating logs/. The absolute
// stdErrFile is used as given. "tool.sh" is looked up in the test folder, which is also the
// working directory.
TEST_F(HostHandlersTest, NamedOutputFilesAppendAndProgramsResolveAgainstTheTestFolder) {
  std::string script = testDir_ + "/tool.sh";
  // The script prints its first argument, $GREETING, and the last part of its working directory,
  // which is expected to be "T".
  ASSERT_TRUE(base::file::WriteFile(script, "#!/bin/sh\necho \"$1 $GREETING $(basename \"$PWD\")\"\n", 0755));
  std::string members = Cmd("tool.sh", {"first"}) + R"(,"stdOutFile":"logs/run.log","stdErrFile":")" + root_.string() +
                        R"(/abs.err")";
  auto first = Call("executeOnHost", members);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["data"]["stdOutFile"], artifacts_ + "/logs/run.log");
  EXPECT_EQ(first.json["data"]["stdErrFile"], root_.string() + "/abs.err");

  Json c = {{"cmd", "./tool.sh"}, {"args", {"second"}}, {"envVars", {{"GREETING", "hello"}}}};
  auto second = Call("executeOnHost", R"("command":)" + c.dump() + R"(,"stdOutFile":"logs/run.log")");
  ASSERT_EQ(second.status, 200) << second.body;
  // The first call has no GREETING, hence the two spaces in "first  T". The second call appends
  // its line to the same file.
  EXPECT_EQ(Read(artifacts_ + "/logs/run.log"), "first  T\nsecond hello T\n");
}

TEST_F(HostHandlersTest, ValidationFailures) {
  auto unknown = Call("executeOnHost", Cmd("/bin/true", {}) + R"(,"uniqueId":"nope")");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"errorMessage":"the uniqueId nope is not valid"})");

  // The trailing slash is dropped in the message, and a folder is not taken as an executable.
  auto folder = Call("executeOnHost", Cmd("/tmp/", {}));
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(folder.body, R"({"errorMessage":"failed to locate executable file /tmp"})");

  auto missing = Call("executeOnHost", Cmd("no-such-tool", {}));
  EXPECT_EQ(missing.status, 400);
  // A bare name that is not found is reported with the test folder's path in front of it.
  EXPECT_EQ(missing.json["errorMessage"], "failed to locate executable file " + testDir_ + "/no-such-tool");
}

// "plain" is a regular file, so making the folder plain/ for the output fails. The command is then
// killed rather than left to sleep for 20 s, and the call answers 500 with exit code -1.
TEST_F(HostHandlersTest, OutputThatCannotBeWrittenFailsWithTheNoteAndLogsTheCause) {
  ASSERT_TRUE(base::file::WriteFile(root_.string() + "/plain", "x"));
  auto start = std::chrono::steady_clock::now();
  auto r = Call("executeOnHost",
                Cmd("/bin/sh", {"-c", "sleep 20"}) + R"(,"stdOutFile":")" + root_.string() + R"(/plain/out.txt")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // killed, not waited for
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json["errorMessage"], "Command '/bin/sh' exited with code -1.");
  EXPECT_EQ(r.json["data"]["exitCode"], -1);
  EXPECT_NE(Log().find("failed to run command '/bin/sh' on the host: mkdir"), std::string::npos) << Log();
}

TEST_F(HostHandlersTest, GetContextValue) {
  // The "ref" value holds a placeholder pointing at a key that does not exist, so resolving it
  // leaves that path unresolved.
  ASSERT_TRUE(run_->Context->PutValue("userData", Json{{"name", "abc"}, {"ref", "{{userData.missing}}"}}));
  auto r = Call("getContextValue", R"("jsonPath":"userData.name")");
  ASSERT_EQ(r.status, 200) << r.body;
  // The value comes back Base64-encoded as JSON text: the string abc is encoded with its quotes.
  EXPECT_EQ(r.json["data"]["value"], base::Base64Encode("\"abc\""));
  EXPECT_EQ(r.json["data"]["encounteredJsonPaths"], Json({"userData.name"}));
  EXPECT_EQ(r.json["data"]["unresolvedJsonPaths"], Json::array());
  EXPECT_FALSE(r.json.contains("errorMessage"));

  // Members of extraDefs can be looked up like context values.
  auto withDefs = Call("getContextValue", R"("jsonPath":"extra","extraDefs":{"extra":{"n":[1,2]}})");
  EXPECT_EQ(withDefs.json["data"]["value"], base::Base64Encode(R"({"n":[1,2]})"));

  auto unresolved = Call("getContextValue", R"("jsonPath":"userData.ref")");
  EXPECT_EQ(unresolved.status, 200);
  EXPECT_TRUE(unresolved.json["data"]["value"].is_null());
  // rfind with position 0 only matches at the start, so this checks that errorMessage begins with
  // the prefix.
  EXPECT_EQ(unresolved.json["errorMessage"].get<std::string>().rfind("couldn't get value of userData.ref: ", 0), 0u);
  auto paths = unresolved.json["data"]["unresolvedJsonPaths"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "userData.missing"), paths.end());

  auto unknown = Call("getContextValue", R"("jsonPath":"userData.name","uniqueId":"x")");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"errorMessage":"the uniqueId x is not valid"})");
}

TEST_F(HostHandlersTest, PollForNotifications) {
  // The flag stays true on later polls: reading it does not clear it.
  EXPECT_EQ(Call("pollForNotifications").body, R"({"data":{"cancellationRequested":false}})");
  tracker_->SetShouldAllTestRunsStop();
  EXPECT_EQ(Call("pollForNotifications").body, R"({"data":{"cancellationRequested":true}})");
  EXPECT_EQ(Call("pollForNotifications").body, R"({"data":{"cancellationRequested":true}})");
  auto unknown = Call("pollForNotifications", R"("uniqueId":"x")");
  EXPECT_EQ(unknown.status, 400);
  // This handler's message for an unknown uniqueId differs from the other handlers' messages.
  EXPECT_EQ(unknown.body, R"({"errorMessage":"there is no stored test run with unique id 'x'"})");
}

TEST_F(HostHandlersTest, SendResultOutcomesAndDuplicates) {
  const std::string malformed =
      "malformed test result - please make sure the test result is either passed, skipped, failure, or error";
  EXPECT_EQ(Call("sendResult", R"("testResult":{"passed":true,"failure":{"message":"m"}})").json["errorMessage"],
            malformed);
  EXPECT_EQ(Call("sendResult", R"("testResult":{})").json["errorMessage"], malformed);
  EXPECT_EQ(Call("sendResult", R"("testResult":{"skipped":{},"error":{}})").status, 400);
  EXPECT_EQ(Call("sendResult", R"("testResult":{"passed":true},"uniqueId":"x")").body,
            R"({"errorMessage":"the uniqueId x is not valid"})");

  struct Step {
    std::string result;
    int status;
    size_t entries;   // entries recorded afterwards
    bool lastPassed;  // outcome of the entry named "A"
  };
  const Step steps[] = {
      {R"({"testCaseName":"A","skipped":{"message":"no device"}})", 200, 1, false},
      {R"({"testCaseName":"A","passed":true})", 200, 1, true},  // replaces the skip
      {R"({"testCaseName":"A","passed":true})", 400, 1, true},  // the skip was replaced once only
      {R"({"testCaseName":"A","failure":{"message":"x"}})", 400, 1, true},
      {R"({"testCaseName":"A","skipped":{"message":"late"}})", 200, 1, true},  // ignored
  };
  for (const auto& s : steps) {
    auto r = Call("sendResult", R"("testResult":)" + s.result);
    EXPECT_EQ(r.status, s.status) << s.result << " " << r.body;
    if (s.status == 400) {
      EXPECT_EQ(r.json["errorMessage"], "test case 'A' was already reported");
    } else {
      EXPECT_EQ(r.body, R"({"data":{}})");
    }
    auto entries = reporter_->Entries();
    ASSERT_EQ(entries.size(), s.entries);
    // Every step leaves a single entry, so entries[0] is always case A.
    EXPECT_EQ(entries[0].result.Passed, s.lastPassed);
  }
  EXPECT_NE(Log().find("ignored test result for test case 'A'"), std::string::npos);
}

// The start time is set 1.5 s back, so the elapsed time can be checked.
TEST_F(HostHandlersTest, SendResultFillsNamesAndDuration) {
  run_->StartTime = std::chrono::system_clock::now() - std::chrono::milliseconds(1500);
  // A result with no names gets the run's case name "T" and the category "DEMO G". A duration of 0
  // is replaced by the elapsed time, rounded up to 2 seconds.
  ASSERT_EQ(Call("sendResult", R"("testResult":{"passed":true,"duration":0})").status, 200);
  ASSERT_EQ(Call("sendResult", R"("testResult":{"testCaseName":"B","error":{"message":"e"}})").status, 200);
  auto entries = reporter_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].result.TestCategoryName, "DEMO G");
  EXPECT_EQ(entries[0].result.TestCaseName, "T");
  EXPECT_EQ(entries[0].result.Duration, 2);  // 1.5 s rounded up
  EXPECT_EQ(entries[0].groupId, "G");
  // When duration is left out entirely, it stays unset.
  EXPECT_EQ(entries[1].result.Duration, std::nullopt);

  // A reporter error answers 500 with the reporter's message and is logged with the case name.
  reporter_->failWith = base::Error("report is closed");
  auto failed = Call("sendResult", R"("testResult":{"testCaseName":"C","passed":true})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"errorMessage":"report is closed"})");
  EXPECT_NE(Log().find("unable to generate report for test result with test name C with error: report is closed"),
            std::string::npos);
}

// A server config built with its own context and a console logger runs in debug mode. Any
// uniqueId, even an empty one, is accepted. Relative commands are refused. sendResult only writes
// the result to the console, and the reporter stays empty.
TEST_F(HostHandlersTest, DebugModeUsesTheDebugContextAndOnlyLogsResults) {
  auto ctx = vetracontext::NewContext();
  ASSERT_TRUE(ctx->PutValue("testData", Json{{"testArtifactsPath", artifacts_}}));
  auto consoleSink = std::make_shared<base::log::MemorySink>();
  auto console = std::make_shared<base::log::Logger>("sysout", consoleSink, base::log::Level::kInfo);
  UseConfig(NewServerConfig(console, testing::NullLogger(), nullptr, connections_,
                            std::shared_ptr<const vetracontext::Context>(std::move(ctx))));

  auto value = Call("getContextValue", R"("jsonPath":"testData.testArtifactsPath","uniqueId":"anything")");
  EXPECT_EQ(value.json["data"]["value"], base::Base64Encode(Json(artifacts_).dump()));
  EXPECT_EQ(Call("pollForNotifications", R"("uniqueId":"")").body, R"({"data":{"cancellationRequested":false}})");

  auto relative = Call("executeOnHost", Cmd("no-such-tool", {}));
  EXPECT_EQ(relative.body, R"({"errorMessage":"relative paths are not supported in debug mode"})");
  auto host = Call("executeOnHost", Cmd("/bin/echo", {"dbg"}));
  ASSERT_EQ(host.status, 200) << host.body;
  EXPECT_EQ(Read(host.json["data"]["stdOutFile"]), "dbg\n");

  auto sent = Call("sendResult", R"("testResult":{"testCategoryName":"C","testCaseName":"N","skipped":{"message":"m"}})");
  EXPECT_EQ(sent.body, R"({"data":{}})");
  EXPECT_NE(consoleSink->Text().find("Test result:   Skipped test with reason: m"), std::string::npos)
      << consoleSink->Text();
  EXPECT_TRUE(reporter_->Entries().empty());
}

}  // namespace
}  // namespace server
