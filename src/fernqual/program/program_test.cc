// The fernqual program end to end: the built binary against the runner's real server, with a
// scripted device behind it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "localapi/cleanup_journal.h"
#include "platform/process.h"
#include "vetra/context/context.h"
#include "vetra/server/server.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/testrun/tracker.h"

namespace fernqual {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using namespace std::chrono_literals;

// What Wait collects from a child: its exit code (-1 when no status could be read) and everything
// it wrote to standard error.
struct Exit {
  int code = -1;
  std::string stderrText;
};

// Each test gets a fresh temp root with an artifacts folder, a tracker holding run G_T, a fake
// device whose shell runner is keyed by that id, and a server on a free port that the child
// reaches through its environment.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four random bytes, hex-encoded, keep concurrent runs from sharing a root.
    root_ = fs::path(::testing::TempDir()) / ("fernqual-" + base::HexEncode(base::RandomBytes(4)));
    fs::create_directories(root_ / "artifacts");
    // The busybox binary the program copies sits in suite/resources next to it.
    fs::path busybox = fs::path(FERNQUAL_BINARY).parent_path() / "suite" / "resources" / "busybox" / "busybox-x86_64";
    fs::create_directories(busybox.parent_path());
    // The two-line shell script is written only when nothing is there yet, which gives the program
    // a file to copy; an existing file is kept.
    if (!fs::exists(busybox)) {
      ASSERT_TRUE(base::file::WriteFile(busybox.string(), "#!/bin/sh\n", 0755));
    }

    tracker_ = testrun::NewTestRunTracker(server::testing::NullLogger());
    connections_ = std::make_shared<server::testing::FakeDeviceConnections>();
    reporter_ = std::make_shared<server::testing::RecordingReporter>();
    shell_ = std::make_shared<server::testing::FakeShellRunner>();
    // Keyed by G_T, the same id that Start passes as VETRA_UNIQUE_ID, with an empty second part.
    connections_->shellRunners[{"G_T", ""}] = shell_;
    run_ = server::testing::NewTestRun("T", "G", root_.string(), (root_ / "artifacts").string());
    // The user data the program reads: the scratch folder whose removal the tests count, the
    // install root and the nucleus zip.
    ASSERT_TRUE(run_->Context->PutValue("userData", Json{{"TempResourcesDirOnDevice", "/home/dut/vetra/"},
                                                         {"InstallationDirRootOnDevice", "/opt/rt"},
                                                         {"FernleafNucleusZip", "/host/n.zip"}}));
    // A supported architecture by default; SetupFailureIsReportedAndExitsOne overrides it with
    // mips.
    SetArch("x86_64");
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", run_));
    config_ = server::NewServerConfig(server::testing::NullLogger(), server::testing::NullLogger(), tracker_,
                                      connections_, nullptr);
    config_->SetResultReporter(reporter_);
    server_ = server::NewVETRAServer(config_);
    // Port 0 leaves the choice of port to the system; Start reads the chosen port back through
    // config_.
    ASSERT_TRUE(server_->StartListening(0));
  }
  void TearDown() override {
    // Set before the server stops, so that a shell handler still blocked in Java's loop returns.
    release_ = true;
    (void)server_->StopListening();
    fs::remove_all(root_);
  }

  void SetArch(const std::string& arch) {
    // The device pool's features list holds one arch entry, which the program checks during
    // set-up.
    ASSERT_TRUE(run_->Context->PutValue("devicePool", Json{{"id", "pool"}, {"features", Json::array({{{"name", "arch"}, {"value", arch}}})}}));
  }

  // The device answers "java -version" with `out`, or blocks until released when `block`.
  void Java(const std::string& out, bool block = false) {
    // Any other command gets an empty default response. The blocking loop polls every 100 ms for
    // at most 300 rounds (about 30 seconds) and ends early once release_ is set.
    shell_->onExecute = [this, out, block](const server::ExecuteOnDeviceRequest& r)
        -> base::Result<server::ExecuteOnDeviceResponse> {
      server::ExecuteOnDeviceResponse resp;
      if (r.Command.CommandLine == "java -version 2>&1") {
        // Set before blocking, so that WaitForJava can tell the run has reached the java check.
        javaSeen_ = true;
        for (int i = 0; block && !release_ && i < 300; ++i) std::this_thread::sleep_for(100ms);
        resp.StdOut = out;
      }
      return resp;
    };
  }

  // Starts the built binary with the parent's environment plus the server port, secret, run id,
  // device OS, log path, region and any extraEnv_ entries. Standard output is discarded and
  // standard error is left for Wait to read. A failed start is flagged and gives null.
  std::unique_ptr<platform::Process> Start(const std::vector<std::string>& args, const std::string& dutOs = "linux",
                                           const std::string& region = "us-west-2") {
    platform::ProcessOptions o;
    o.program = FERNQUAL_BINARY;
    o.args = args;
    o.env = platform::Environ();
    o.env->push_back("VETRA_SERVER_PORT=" + std::to_string(config_->ListeningPort()));
    o.env->push_back("VETRA_SECRET=" + config_->Secret());
    o.env->push_back("VETRA_UNIQUE_ID=G_T");
    o.env->push_back("DUT_OPERATING_SYSTEM=" + dutOs);
    o.env->push_back("LOG_FILE_PATH=" + LogPath());
    o.env->push_back("NIMBUS_REGION=" + region);
    for (const auto& e : extraEnv_) o.env->push_back(e);
    o.stdout_mode = platform::Stdio::kNull;
    auto p = platform::StartProcess(o);
    EXPECT_TRUE(p) << p.error().message();
    return p ? std::move(*p) : nullptr;
  }

  // Standard error is read to its end before waiting, which keeps a child that writes a lot from
  // blocking on a full pipe. A child still running 30 s later is killed.
  Exit Wait(platform::Process& p) {
    Exit e;
    std::string err;
    char buf[4096];
    // The loop ends on a failed read (an empty result) or on a zero-byte read at end of stream.
    while (auto n = p.Stderr()->Read(buf, sizeof buf)) {
      if (*n == 0) break;
      err.append(buf, *n);
    }
    if (!p.WaitFor(30s)) (void)p.Kill();
    auto st = p.Wait();
    e.code = st ? st->exit_code : -1;
    e.stderrText = err;
    return e;
  }

  Exit RunProgram(const std::vector<std::string>& args, const std::string& dutOs = "linux",
                  const std::string& region = "us-west-2") {
    auto p = Start(args, dutOs, region);
    // A process that did not start gives the default Exit, with code -1.
    return p ? Wait(*p) : Exit{};
  }

  std::string LogPath() const { return (root_ / "fernqual.log").string(); }
  std::string Log() const { return base::file::ReadFile(LogPath()).value_or(""); }
  // Counts executed commands whose line matches exactly; for example, the passing test expects two
  // removals of /home/dut/vetra, one in set-up and one in clean-up.
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& r : shell_->Executed()) n += r.Command.CommandLine == line;
    return n;
  }
  std::vector<std::string> TestArgs(const std::string& name) const {
    return {"-test", name, "-test-artifacts-path", (root_ / "artifacts").string()};
  }
  void WaitForJava() {
    // Polls every 50 ms for up to 200 rounds, about 10 seconds.
    for (int i = 0; !javaSeen_ && i < 200; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(javaSeen_);
  }

  fs::path root_;
  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<server::testing::FakeDeviceConnections> connections_;
  std::shared_ptr<server::testing::RecordingReporter> reporter_;
  std::shared_ptr<server::testing::FakeShellRunner> shell_;
  std::shared_ptr<testrun::Testrun> run_;
  std::shared_ptr<server::ServerConfig> config_;
  std::shared_ptr<server::VETRAServer> server_;
  // Written by the shell handler, which the server calls, while the test thread reads them.
  std::atomic<bool> javaSeen_{false}, release_{false};
  // NAME=value entries that Start appends after the fixed ones; only the sweep test sets them.
  std::vector<std::string> extraEnv_;
};

// The full path: one passing result, the scratch folder removed twice with the removal as the last
// command, one busybox copy into it, and the suite-info line first in the log.
TEST_F(ProgramTest, PassingTestSendsItsResultAndCleansUp) {
  Java("java version \"1.8.0_292\"\nJava(TM) SE Runtime Environment");
  auto e = RunProgram(TestArgs("javaVersion"));
  EXPECT_EQ(e.code, 0) << e.stderrText << Log();
  auto entries = reporter_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].result.Passed);
  EXPECT_FALSE(entries[0].result.Error);
  auto lines = shell_->Executed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().Command.CommandLine, "sudo rm -rf /home/dut/vetra");
  EXPECT_EQ(Count("sudo rm -rf /home/dut/vetra"), 2);  // set-up and clean-up
  auto copies = shell_->Copied();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].TargetPath, "/home/dut/vetra/busybox");
  std::string log = Log();
  // Only the first log line is checked, because LogSuiteInfo runs right after logging is set up.
  auto first = log.substr(0, log.find('\n'));
  EXPECT_NE(first.find("msg=FLV2 Suite Info hostOs=linux hostArch="), std::string::npos) << first;
  for (const char* line : {"Running test case", "Setting up device for testing", "Cleaning up test resources...",
                           "Cleaning up dut resources...", "Cleaning up Nimbus resources... This may take a while...",
                           "Finished running test case"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A version below the minimum is a failed test, not a program error: the result carries the test's
// error type and message, and the process still exits 0.
TEST_F(ProgramTest, FailingRunIsAResultAndExitsZero) {
  Java("openjdk version \"1.7.0_80\"");
  auto e = RunProgram(TestArgs("javaVersion"));
  EXPECT_EQ(e.code, 0) << Log();
  auto entries = reporter_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].result.Passed);
  ASSERT_TRUE(entries[0].result.Error);
  EXPECT_EQ(entries[0].result.Error->Type, "Example Error Type");
  EXPECT_EQ(entries[0].result.Error->Message,
            "The java version on your device 1.7.0 does not meet minimum version requirement of 1.8.0");
  EXPECT_NE(Log().find("Test failed with error: The java version on your device 1.7.0"), std::string::npos);
}

// Java blocks, so the stop flag arrives while the run is in progress; the test expects a single
// clean-up, no result and exit code 0.
TEST_F(ProgramTest, CancellationDuringRunCleansUpOnceAndSendsNothing) {
  Java("java version \"1.8.0_292\"", true);
  auto p = Start(TestArgs("javaVersion"));
  ASSERT_TRUE(p);
  WaitForJava();
  tracker_->SetShouldAllTestRunsStop();
  auto e = Wait(*p);
  // Releasing after Wait lets the blocked handler return once the process is gone.
  release_ = true;
  EXPECT_EQ(e.code, 0) << Log();
  EXPECT_TRUE(reporter_->Entries().empty());
  EXPECT_EQ(Count("sudo rm -rf /home/dut/vetra"), 2);  // set-up, then exactly one clean-up
  EXPECT_NE(Log().find("Cleaning up test resources..."), std::string::npos);
}

TEST_F(ProgramTest, InterruptDuringRunCleansUpOnceAndSendsNothing) {
  Java("java version \"1.8.0_292\"", true);
  auto p = Start(TestArgs("javaVersion"));
  ASSERT_TRUE(p);
  WaitForJava();
  // SIGINT goes through the interrupt handler rather than the poller, and the test expects the
  // same outcome.
  ASSERT_EQ(kill(p->Pid(), SIGINT), 0);
  auto e = Wait(*p);
  release_ = true;
  EXPECT_EQ(e.code, 0) << Log();
  EXPECT_TRUE(reporter_->Entries().empty());
  EXPECT_EQ(Count("sudo rm -rf /home/dut/vetra"), 2);
}

TEST_F(ProgramTest, SetupFailureIsReportedAndExitsOne) {
  // mips fails the architecture check in set-up before java runs; a Setup Error result is still
  // sent, the clean-up still runs, and the exit code is 1.
  SetArch("mips");
  Java("java version \"1.8.0_292\"");
  auto e = RunProgram(TestArgs("javaVersion"));
  EXPECT_EQ(e.code, 1);
  auto entries = reporter_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].result.Passed);
  ASSERT_TRUE(entries[0].result.Error);
  EXPECT_EQ(entries[0].result.Error->Type, "Setup Error");
  EXPECT_EQ(entries[0].result.Error->Message,
            "only the following CPU architectures are supported : x86_64, armv6l, armv7l, aarch64");
  EXPECT_EQ(Count("java -version 2>&1"), 0);
  EXPECT_EQ(Count("sudo rm -rf /home/dut/vetra"), 2);  // the clean-up still runs
}

// Failures before any test exists: no result is sent and no device command runs. Every run appends
// to the same log file, so each check looks for a message that only its own run writes. Only the
// misspelled flag exits 2, with the usage on standard error.
TEST_F(ProgramTest, BootstrapFailuresExitWithoutAResult) {
  auto noOs = RunProgram(TestArgs("javaVersion"), "");
  EXPECT_EQ(noOs.code, 1);
  EXPECT_NE(Log().find("DUT operating system type has not been provided in device.json"), std::string::npos);

  auto windows = RunProgram(TestArgs("javaVersion"), "Windows");
  EXPECT_EQ(windows.code, 1);
  EXPECT_NE(Log().find("provided operating system \"windows\" is not supported by tool"), std::string::npos);

  // The region reaches the program as an empty NIMBUS_REGION value.
  auto noRegion = RunProgram(TestArgs("javaVersion"), "linux", "");
  EXPECT_EQ(noRegion.code, 1);
  EXPECT_NE(Log().find("Failed to start test with error: a region is required to make a nimbus session"),
            std::string::npos);

  auto unknown = RunProgram(TestArgs("nosuch"));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(Log().find("Invalid testcase: nosuch"), std::string::npos);
  EXPECT_NE(Log().find("Generating test case handle failed with error : specified test case was not found"),
            std::string::npos);

  auto badFlag = RunProgram({"-tset", "javaVersion"});
  EXPECT_EQ(badFlag.code, 2);
  EXPECT_NE(badFlag.stderrText.find("flag provided but not defined: -tset"), std::string::npos) << badFlag.stderrText;
  EXPECT_NE(badFlag.stderrText.find("flag to pass test in"), std::string::npos);

  EXPECT_TRUE(reporter_->Entries().empty());
  EXPECT_TRUE(shell_->Executed().empty());
}

// The runner's sweep of a killed run: the same program and arguments in clean-up mode. It
// deletes what the journal names on the device, keeps and names what it cannot, exits 1 while
// anything is left and 0 once the journal is gone; it never sets up, runs or reports a test.
TEST_F(ProgramTest, SweepModeDeletesWhatTheJournalNamesAndNothingElse) {
  // Kept inside the artifacts folder, which TearDown removes along with the root.
  const std::string path = (root_ / "artifacts" / "cleanup-journal.json").string();
  extraEnv_ = {"VETRA_CLEANUP_ONLY=1", "VETRA_CLEANUP_JOURNAL=" + path};
  // Replaces any Java handler: every command succeeds except the user and group lookups, which
  // exit 1.
  shell_->onExecute = [](const server::ExecuteOnDeviceRequest& r) -> base::Result<server::ExecuteOnDeviceResponse> {
    server::ExecuteOnDeviceResponse resp;
    // The device no longer knows the user and the group once deluser and delgroup ran.
    if (r.Command.CommandLine.starts_with("id -u ") || r.Command.CommandLine.starts_with("grep -q ")) resp.ExitCode = 1;
    return resp;
  };
  {
    // The journal is written and goes out of scope before the program starts, as a killed run
    // would leave it.
    localapi::CleanupJournal killed(path);
    // The scratch folder, user and group are kinds the sweep handles on the device; mystery is a
    // kind no step handles, so it stays and makes the exit code 1.
    for (const localapi::JournalEntry& e : std::vector<localapi::JournalEntry>{{"scratch-folder", "/home/dut/left"},
                                                                                {"device-user", "vetra_flc_user"},
                                                                                {"device-group", "vetra_flc_group"},
                                                                                {"mystery", "x"}})
      ASSERT_TRUE(killed.Record(e));
  }
  auto e = RunProgram(TestArgs("javaVersion"));
  EXPECT_EQ(e.code, 1) << Log();
  // After the first sweep, only the unhandled entry remains.
  EXPECT_EQ(*localapi::ReadCleanupJournal(path), (std::vector<localapi::JournalEntry>{{"mystery", "x"}}));
  EXPECT_NE(Log().find("Could not delete mystery x"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Setting up device for testing"), std::string::npos);
  EXPECT_EQ(Count("java -version 2>&1"), 0);
  EXPECT_TRUE(reporter_->Entries().empty());
  // The scratch-folder removal comes last and uses the journal's folder, not the /home/dut/vetra
  // named in the user data.
  EXPECT_EQ(shell_->Executed().back().Command.CommandLine, "sudo rm -rf /home/dut/left");  // the journal's folder
  EXPECT_EQ(Count("sudo rm -rf /home/dut/vetra"), 0);

  {
    // A journal holding only the scratch folder lets the second sweep delete everything, exit 0
    // and remove the journal file.
    localapi::CleanupJournal killed(path);
    ASSERT_TRUE(killed.Record({"scratch-folder", "/home/dut/left"}));
  }
  e = RunProgram(TestArgs("javaVersion"));
  EXPECT_EQ(e.code, 0) << Log();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(reporter_->Entries().empty());
}

}  // namespace
}  // namespace fernqual
