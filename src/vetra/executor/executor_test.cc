/*
 * Exercises the executor end to end. Each test writes a small shell script as the test case's
 * program, launches it through Execute, and checks the report, the log text, the metrics and the
 * files the script leaves in its folder. The fixture builds a fresh temporary tree per test,
 * points the config's report path inside it, and routes the default logger to an in-memory sink so
 * log lines can be searched. Run must precede each Execute because it rewrites run.sh.
 * Free-standing tests cover timeout rounding and the path helpers.
 */
#include "vetra/executor/executor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/process.h"
#include "vetra/config/config.h"
#include "vetra/metrics/metric.h"
#include "vetra/testrun/testrun.h"

namespace executor {
namespace {

using namespace std::chrono_literals;
using testrun::ExecutionResult;

// True while `pid` names a live process (a zombie no longer counts).
bool Running(int pid) {
  // The state letter sits two characters after the last ')' of /proc/<pid>/stat, so searching from
  // the end skips a command name that itself contains ')'; an unreadable file means the process is
  // gone.
  auto stat = base::file::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

// A killed process may take a moment to be gone.
bool Alive(int pid) {
  // Polls up to 100 times at 10 ms, so a process gets about one second to disappear before it
  // counts as alive.
  for (int i = 0; i < 100 && Running(pid); ++i) std::this_thread::sleep_for(10ms);
  return Running(pid);
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vetra-executor-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The folder must exist before any launch because it becomes the test case's DirPath, where
    // the script runs.
    testDir_ = dir_ + "/tests/DEMO_1.0.0/suite/G1/T1";
    ASSERT_TRUE(base::file::MkdirAll(testDir_));
    cfg_ = std::make_shared<config::Config>();
    cfg_->ReportPath = dir_ + "/results";
    // A multiplier of 1 keeps the soft limit equal to the test case's own timeout; tests that need
    // scaling change it before Execute.
    cfg_->TimeoutMultiplier = 1;
    base::log::SetDefaultLogger(log_)->SetLevel(base::log::Level::kDebug);
  }
  void TearDown() override { (void)base::file::RemoveAll(dir_); }

  // `cleanup` becomes the executor's allowance past the soft limit before the hard kill, so a test
  // can shorten or stretch the time between the two limits.
  std::shared_ptr<Executor> NewExec(std::chrono::nanoseconds cleanup = 5s) {
    ExecutorOptions o;
    // The lambda holds its own reference to cfg_, so changes a test makes to *cfg_ after NewExec
    // still reach the executor.
    o.config = [c = cfg_]() -> base::Result<std::shared_ptr<config::Config>> { return c; };
    // Credentials always fail here, and the tests below still expect plain runs to pass.
    o.credentials = [](const config::Config&) -> base::Result<suite::NimbusCredentials> {
      return base::Err("no credentials here");
    };
    o.cleanupAllowance = cleanup;
    o.drainGrace = 200ms;
    return NewExecutor(metrics_, o);
  }

  // A run of test case G1/T1 whose program is the shell script `body`.
  std::shared_ptr<testrun::Testrun> Run(const std::string& body, int64_t timeoutMs = 0,
                                        std::vector<std::string> args = {}) {
    // Each call overwrites run.sh with mode 0755 so ./run.sh can be executed directly, and the
    // shebang makes /bin/sh interpret `body`.
    EXPECT_TRUE(base::file::WriteFile(testDir_ + "/run.sh", "#!/bin/sh\n" + body + "\n", 0755));
    auto tc = std::make_shared<suite::TestCase>();
    tc->Id = "T1";
    tc->Title = "First test";
    tc->GroupId = "G1";
    tc->SuiteId = "DEMO";
    tc->SuiteVersion = "1.2.3";
    tc->UniqueId = "G1_T1";
    tc->DirPath = testDir_;
    tc->Execution.Timeout = timeoutMs;
    // Arguments may hold placeholders such as {{device.id}}, which the executor replaces before
    // launch.
    tc->Execution.Linux = {"./run.sh", std::move(args)};
    auto run = std::make_shared<testrun::Testrun>();
    run->ExecId = "exec1";
    run->TestCase = tc;
    // The script inherits this process's environment plus the unique id.
    run->EnvironmentVariables = platform::Environ();
    run->EnvironmentVariables.push_back("VETRA_UNIQUE_ID=G1_T1");
    return run;
  }

  std::string Read(const std::string& name) {
    auto text = base::file::ReadFile(testDir_ + "/" + name);
    // A missing file yields a marker instead of an empty string, so a failed comparison shows
    // which file the script never wrote.
    return text ? base::TrimSpace(*text) : "<missing " + name + ">";
  }

  ExecutionResult Result(const testrun::Testrun& run) {
    auto r = run.Report();
    EXPECT_TRUE(r.has_value());
    // The fallback only supplies a value after the EXPECT above has already recorded the failure.
    return r ? r->Result : ExecutionResult::kPassed;
  }

  bool Collected(const std::string& name) {
    auto names = metrics_->Names();
    // Checks only that a metric of this name was recorded, not how often or with which labels.
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  std::string dir_, testDir_;
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
  std::shared_ptr<metrics::RecordingMetrics> metrics_ = std::make_shared<metrics::RecordingMetrics>();
};

// Halves round away from zero: 1.5 gives 2, while 1.25 and 2.4999 round down to 1 and 2.
TEST(TimeoutEnvTest, RoundsHalvesAwayFromZero) {
  struct Case {
    double seconds;
    int64_t want;
  } cases[] = {{0, 0}, {1.25, 1}, {1.5, 2}, {3, 3}, {2.4999, 2}};
  for (const auto& c : cases) EXPECT_EQ(TimeoutEnvSeconds(c.seconds), c.want) << c.seconds;
}

TEST(PathsTest, FormsOfARunsPaths) {
  // A backslash in the group id becomes a path separator, so G\1 yields the two folders G/1.
  EXPECT_EQ(TestArtifactsPath("/r/results", "e1", "DEMO", "G\\1", "T1"), "/r/results/e1/DEMO/G/1/T1");
  // Logs of every test case in an execution share one logs folder, each file named
  // group__testcase.log.
  EXPECT_EQ(TestLogFilePath("/r/results", "e1", "G1", "T1"), "/r/results/e1/logs/G1__T1.log");
  std::string src = NewSourcePath("/r/results/x");
  // From /r/results/x the source path drops the results level and adds a generated leaf below
  // /r/x/. That leaf has '-' at index 3 and only digits or lowercase letters after it.
  ASSERT_TRUE(base::HasPrefix(src, "/r/x/")) << src;
  std::string leaf = src.substr(5);
  ASSERT_GE(leaf.size(), 5u);
  EXPECT_EQ(leaf[3], '-');
  for (char c : leaf.substr(4)) EXPECT_TRUE(isdigit(c) || (c >= 'a' && c <= 'z')) << leaf;
}

TEST_F(ExecutorTest, ProgramSeesItsFolderTimeoutArgumentsAndTestData) {
  // userData.name itself holds a placeholder, so the argument {{userData.name}} must resolve
  // through it to the device name.
  nlohmann::json userData = {{"name", "{{device.name}}"}, {"nested", {{"list", {"{{device.id}}", 7}}}}};
  // The script records its working directory, VETRA_TEST_TIMEOUT, each argument on its own line,
  // and how many times the timeout variable appears in its environment.
  auto run = Run(
      "pwd > cwd\n"
      "echo \"$VETRA_TEST_TIMEOUT\" > timeout\n"
      "printf '%s\\n' \"$@\" > args\n"
      "env | grep -c '^VETRA_TEST_TIMEOUT=' > timeouts",
      1500, {"--device={{device.id}}", "{{userData.name}}", "{{testData.testArtifactsPath}}", "{{nope}}"});
  run->UserData = std::make_shared<nlohmann::json>(userData);
  device::Device dev;
  dev.Id = "dut-1";
  dev.Name = R"(bench "A", rack 2)";  // quotes would break a textual replacement in JSON
  run->SetDevice(dev);
  ASSERT_TRUE(NewExec()->Execute(run, false));

  EXPECT_EQ(Result(*run), ExecutionResult::kPassed);
  EXPECT_EQ(Read("cwd"), testDir_);
  EXPECT_EQ(Read("timeout"), "2");  // 1.5 s rounds up
  // Exactly one VETRA_TEST_TIMEOUT entry, although the run's environment was copied from this
  // process.
  EXPECT_EQ(Read("timeouts"), "1");
  EXPECT_DOUBLE_EQ(run->TimeoutSeconds(), 1.5);
  std::string artifacts = cfg_->ReportPath + "/exec1/DEMO/G1/T1";
  // The unknown {{nope}} stays as written, and a failed replacement is logged for it.
  EXPECT_EQ(Read("args"), "--device=dut-1\n" + dev.Name + "\n" + artifacts + "\n{{nope}}");
  EXPECT_EQ(run->TestArtifactsPath, artifacts);
  EXPECT_TRUE(base::file::IsDir(artifacts));
  // The run keeps its user data as written.
  EXPECT_EQ(*run->UserData, userData);

  // The run's context exposes the computed log file path under testData.
  vetracontext::GetValueResult got;
  ASSERT_TRUE(run->Context->GetValue("testData.logFilePath", &got));
  EXPECT_EQ(got.Value->get<std::string>(), cfg_->ReportPath + "/exec1/logs/G1__T1.log");
  EXPECT_NE(log_->Text().find("failed to replace placeholder"), std::string::npos);
}

TEST_F(ExecutorTest, TimeoutScalesWithTheMultiplier) {
  // 1250 ms times 2 is 2.5 s, which the environment variable rounds to 3.
  cfg_->TimeoutMultiplier = 2;
  auto run = Run("echo \"$VETRA_TEST_TIMEOUT\" > timeout", 1250);
  ASSERT_TRUE(NewExec()->Execute(run, false));
  EXPECT_DOUBLE_EQ(run->TimeoutSeconds(), 2.5);
  EXPECT_EQ(Read("timeout"), "3");
}

TEST_F(ExecutorTest, NoTimeoutMeansNoLimitAndZero) {
  auto run = Run("echo \"$VETRA_TEST_TIMEOUT\" > timeout; sleep 0.3", 0);
  // With no timeout there is no limit to pass, so even a 1 ms cleanup allowance leaves the 0.3 s
  // sleep alone.
  ASSERT_TRUE(NewExec(1ms)->Execute(run, false));
  EXPECT_EQ(Read("timeout"), "0");
  EXPECT_EQ(Result(*run), ExecutionResult::kPassed);
}

TEST_F(ExecutorTest, ExitMapsToResult) {
  struct Case {
    const char* script;
    ExecutionResult want;
  } cases[] = {
      {"exit 0", ExecutionResult::kPassed},
      {"exit 3", ExecutionResult::kExecutionError},
      {"kill -9 $$", ExecutionResult::kExecutionError},
  };
  // One executor serves every case, so its log collects all messages checked after the loop.
  auto exec = NewExec();
  for (const auto& c : cases) {
    auto run = Run(c.script);
    ASSERT_TRUE(exec->Execute(run, false));
    EXPECT_EQ(Result(*run), c.want) << c.script;
    // The run's PID is back to 0 once the process has ended, whichever way it ended.
    EXPECT_EQ(run->PID(), 0);
  }
  EXPECT_NE(log_->Text().find("msg=Test exited unsuccessfully"), std::string::npos);
  EXPECT_NE(log_->Text().find("error=exit status 3"), std::string::npos);

  // A result the test case reported stands, whatever the exit.
  auto reported = Run("exit 3");
  // A report set before launch plays the part of the result the test case sent; exit 3 alone would
  // give an execution error.
  reported->SetReport({ExecutionResult::kSkipped});
  ASSERT_TRUE(exec->Execute(reported, false));
  EXPECT_EQ(Result(*reported), ExecutionResult::kSkipped);

  auto missing = Run("exit 0");
  // Removing run.sh after Run makes the launch itself fail.
  ASSERT_TRUE(base::file::RemoveAll(testDir_ + "/run.sh"));
  ASSERT_TRUE(exec->Execute(missing, false));
  EXPECT_EQ(Result(*missing), ExecutionResult::kExecutionError);
  EXPECT_NE(log_->Text().find("msg=Test failed to start"), std::string::npos);

  // Metrics: one timer per launch.
  EXPECT_TRUE(Collected("testcase_T1_timer"));
}

// The cause the reports show beside an execution error or a time-out: the program's own last
// error lines (its log lines at error level, its standard error), or its last lines before the
// limit; never a secret of the run.
TEST_F(ExecutorTest, CauseComesFromTheProgramsOwnLastWords) {
  // Test-case log lines carry this prefix, followed by the level and msg fields the executor
  // reads.
  const std::string logLine = R"(time="2026-01-02T03:04:05Z" level=)";
  // Cases in order: an error-level log line's message wins over info and plain output. Without
  // such lines, the last three standard-error lines are taken and info log lines are skipped. With
  // neither, the exit status is used. After a time-out, the last output before the soft limit is
  // kept. A passing exit still leaves a cause.
  struct Case {
    std::string script;
    int64_t timeoutMs;
    ExecutionResult result;
    std::string cause;
  } cases[] = {
      {"echo '" + logLine + "info msg=Running test case'\n"
       "echo '" + logLine + "error msg=Failed to start test with error: key s3cret-server-value, pin hunter22'\n"
       "echo 'plain output is not an error'\nexit 1",
       0, ExecutionResult::kExecutionError, "Failed to start test with error: key ****, pin ****"},
      {"for i in 1 2 3 4; do echo \"line $i\" >&2; done\necho '" + logLine + "info msg=not an error' >&2\nexit 2", 0,
       ExecutionResult::kExecutionError, "line 2\nline 3\nline 4"},
      {"echo just output\nexit 3", 0, ExecutionResult::kExecutionError, "exit status 3"},
      {"echo waiting for the runtime\nsleep 4\necho after the limit\nexit 0", 2000, ExecutionResult::kTimedOut,
       "waiting for the runtime"},
      {"exit 0", 0, ExecutionResult::kPassed, "the program ended with exit status 0 without sending a result"},
  };
  // 20 s of cleanup keeps the time-out case from being killed, so its script runs to the end and
  // still prints the after-limit line.
  auto exec = NewExec(20s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = Run(c.script, c.timeoutMs);
    // This variable's value and the device password both appear in the error line, and the
    // expected cause shows each masked as ****.
    run->EnvironmentVariables.push_back("VETRA_SECRET=s3cret-server-value");
    device::Device d;
    d.Id = "d1";
    d.Connectivity.Auth = device::Auth{"password", {"dev", "hunter22", ""}};
    run->SetDevice(d);
    ASSERT_TRUE(exec->Execute(run, false));
    EXPECT_EQ(Result(*run), c.result);
    EXPECT_EQ(run->Cause(), c.cause);
  }
}

TEST_F(ExecutorTest, PastTheSoftLimitIsTimedOutWithoutHardTimeout) {
  // A 200 ms soft limit against a 0.6 s sleep with 20 s of cleanup means the script ends on its
  // own between the two limits.
  auto run = Run("sleep 0.6; exit 0", 200);
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(NewExec(20s)->Execute(run, false));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(Result(*run), ExecutionResult::kTimedOut);
  EXPECT_NE(log_->Text().find("msg=Test timed out "), std::string::npos);
  EXPECT_EQ(log_->Text().find("not cleaned up"), std::string::npos);
  EXPECT_FALSE(Collected("testcase_T1_hard_timeout"));
}

TEST_F(ExecutorTest, HardLimitKillsTheWholeGroup) {
  // The grandchild keeps the output pipes open; the program itself never ends.
  auto run = Run("sleep 60 & echo $! > grandchild\necho $$ > self\nsleep 60", 200);
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(NewExec(300ms)->Execute(run, false));
  auto took = std::chrono::steady_clock::now() - began;
  // The hard limit is 200 ms + 300 ms, so Execute cannot return before 500 ms.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(Result(*run), ExecutionResult::kTimedOut);
  EXPECT_NE(log_->Text().find("Test timed out and not cleaned up."), std::string::npos);
  EXPECT_TRUE(Collected("testcase_T1_hard_timeout"));
  // Both the shell and its backgrounded sleep must be gone, showing the kill reached the whole
  // group and not only the direct child.
  for (const char* f : {"self", "grandchild"}) {
    int pid = std::atoi(Read(f).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(Alive(pid)) << f;
  }
}

TEST_F(ExecutorTest, LeftoverGrandchildDoesNotHoldTheRun) {
  // The backgrounded sleep inherits the output pipes and would hold them open for 60 s after the
  // script exits.
  auto run = Run("sleep 60 & echo $! > grandchild\nexit 0", 0);
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(NewExec()->Execute(run, false));
  // Returning well under 60 s shows the run does not wait for the pipes to close; the check below
  // shows the leftover was also ended.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(Result(*run), ExecutionResult::kPassed);
  int pid = std::atoi(Read("grandchild").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));
}

TEST_F(ExecutorTest, OutputIsLoggedLineByLineAndLongLinesDoNotStopIt) {
  auto run = Run(
      "echo first\n"
      "head -c 200000 /dev/zero | tr '\\0' x; echo\n"
      "echo after-long-line\n"
      "echo 'Test case halted unexpectedly: boom' >&2\n"
      "exit 0");
  ASSERT_TRUE(NewExec()->Execute(run, false));
  EXPECT_EQ(Result(*run), ExecutionResult::kPassed);
  auto lines = log_->Lines();
  int pieces = 0;
  bool firstWithFields = false, afterWithoutFields = false, stderrLine = false;
  for (const auto& l : lines) {
    // Only the line that logged "first" decides this, recording whether it carried the test case
    // fields.
    if (l.find("msg=first ") != std::string::npos) firstWithFields = l.find("testCaseId=T1") != std::string::npos;
    if (base::HasSuffix(l, "msg=after-long-line")) afterWithoutFields = true;
    // Only full 64 KiB pieces match this search, so 200000 bytes count 3, since 3 × 65536 = 196608
    // and the 3392-byte rest does not match.
    if (l.find("msg=" + std::string(65536, 'x')) != std::string::npos) ++pieces;
    // Standard error is logged at error level, and this text also triggers the crash metric
    // checked below.
    if (l.find("level=error msg=Test case halted unexpectedly: boom") != std::string::npos) stderrLine = true;
  }
  EXPECT_TRUE(firstWithFields);
  EXPECT_TRUE(afterWithoutFields);  // one device: only a test's first line carries fields
  EXPECT_EQ(pieces, 3);             // 200000 bytes in pieces of at most 64 KiB
  EXPECT_TRUE(stderrLine);
  EXPECT_TRUE(Collected("test_case_crashed"));
}

TEST_F(ExecutorTest, VersionCheck) {
  // Surrounding whitespace and a CRLF ending are ignored when comparing with the suite version
  // 1.2.3; a different or empty answer fails the run.
  struct Case {
    const char* answer;
    ExecutionResult want;
  } cases[] = {
      {"printf '1.2.3\\r\\n'", ExecutionResult::kPassed},
      {"echo ' 1.2.3 '", ExecutionResult::kPassed},
      {"echo 1.2.4", ExecutionResult::kExecutionError},
      {"true", ExecutionResult::kExecutionError},
  };
  auto exec = NewExec();
  for (const auto& c : cases) {
    // The script answers --version with the case's text and exits; any other call touches ran, so
    // ran exists only when the real run went ahead.
    std::string body = std::string("if [ \"$1\" = --version ]; then ") + c.answer + "; exit 0; fi\ntouch ran";
    auto run = Run(body);
    (void)base::file::RemoveAll(testDir_ + "/ran");
    // Passing true asks for the version check before the real launch.
    ASSERT_TRUE(exec->Execute(run, true));
    EXPECT_EQ(Result(*run), c.want) << c.answer;
    EXPECT_EQ(base::file::Exists(testDir_ + "/ran"), c.want == ExecutionResult::kPassed) << c.answer;
  }
  EXPECT_NE(log_->Text().find(R"(Test suite version mismatch. was expecting test suite version "1.2.3", found "1.2.4")"),
            std::string::npos);
}

TEST_F(ExecutorTest, StoppedExecutorStartsNothing) {
  auto exec = NewExec();
  // After StopExecution the executor stays locked: Execute still succeeds as a call but reports an
  // execution error without launching.
  exec->StopExecution();
  EXPECT_TRUE(exec->IsLocked());
  auto run = Run("touch ran");
  ASSERT_TRUE(exec->Execute(run, false));
  EXPECT_EQ(Result(*run), ExecutionResult::kExecutionError);
  EXPECT_FALSE(base::file::Exists(testDir_ + "/ran"));
}

TEST_F(ExecutorTest, MissingConfigurationFailsTheRun) {
  ExecutorOptions o;
  o.config = []() -> base::Result<std::shared_ptr<config::Config>> { return base::Err("no config.json"); };
  auto run = Run("touch ran");
  // The config error comes back both as Execute's own status and as the run's result.
  auto s = NewExecutor(metrics_, o)->Execute(run, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no config.json");
  EXPECT_EQ(Result(*run), ExecutionResult::kExecutionError);
  EXPECT_NE(log_->Text().find("unable to retrieve config/config.json information"), std::string::npos);
}

TEST_F(ExecutorTest, UncreatableArtifactsFolderFailsTheRun) {
  // A plain file at the report path makes the artifacts folder impossible to create, so the run
  // fails before the script starts.
  ASSERT_TRUE(base::file::WriteFile(dir_ + "/results", "a file, not a folder"));
  auto run = Run("touch ran");
  ASSERT_TRUE(NewExec()->Execute(run, false));
  EXPECT_EQ(Result(*run), ExecutionResult::kExecutionError);
  EXPECT_FALSE(base::file::Exists(testDir_ + "/ran"));
  EXPECT_NE(log_->Text().find("An error occurred when attempting to run test: First test\n"), std::string::npos);
  // The cause names the step and its error, on one line.
  EXPECT_TRUE(base::HasPrefix(run->Cause(), "An error occurred when attempting to run test: First test: ")) << run->Cause();
}

}  // namespace
}  // namespace executor
