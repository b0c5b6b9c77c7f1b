/*
 * Tests that start real children through StartProcess and check them from outside through /proc:
 * exit codes and signals, both output pipes, the environment and PATH lookup, the process group
 * and its group-wide kill, the drain grace that stops readers after the child ends, the group
 * journal, and EndGroupIfOurs on a group whose leader is gone. The helpers Start, Shell, ReadLines
 * and ReadBoth build every child and collect its lines, while IsDead reads the state letter of
 * /proc/<pid>/stat. JournalLearnsOfRecordedGroupsOnly installs a journal with SetGroupJournal and
 * sets it back to null, so children started by later tests reach no journal.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/file.h"
#include "base/strings.h"
#include "platform/line_reader.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Steady = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A failed start marks the test failed through EXPECT_TRUE and yields null, so each caller must
// ASSERT_TRUE on the result before using it.
std::unique_ptr<Process> Start(ProcessOptions o) {
  auto p = StartProcess(o);
  EXPECT_TRUE(p.has_value()) << p.error().message();
  return p ? std::move(*p) : nullptr;
}

// The program name has no slash, so StartProcess resolves "sh" through the runner's PATH whatever
// environment the options give the child.
std::unique_ptr<Process> Shell(const std::string& script, ProcessOptions o = {}) {
  o.program = "sh";
  o.args = {"-c", script};
  return Start(std::move(o));
}

// Collects lines until ReadLine gives nullopt: the pipe ended, or the reader closed it once the
// drain grace had run out.
std::vector<std::string> ReadLines(Reader* r) {
  std::vector<std::string> out;
  LineReader lines(r);
  while (auto l = lines.ReadLine()) out.push_back(*l);
  return out;
}

// Reads both pipes at once, as a caller must so neither can fill up.
struct Output {
  std::vector<std::string> out, err;
};
// Stderr is read on a thread of its own while this thread reads stdout; err.get() then waits for
// that thread, so both readers have finished when this returns.
Output ReadBoth(Process* p) {
  auto err = std::async(std::launch::async, [&] { return ReadLines(p->Stderr()); });
  Output o;
  o.out = ReadLines(p->Stdout());
  o.err = err.get();
  return o;
}

// Dead means gone, or a zombie waiting for whoever inherited it.
bool IsDead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  // The state letter sits two characters after the last ')': in "123 (sh) Z 1" the ')' is at index
  // 7 and index 9 holds 'Z'. A missing stat file means the process is gone and counts as dead.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX with a unique name and creates the folder.
  TempDir() {
    char tmpl[] = "/tmp/platform_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ProcessTest, ExitCodeAndBothStreams) {
  // Lines from the two streams interleave in the script, yet each reader must see only its own
  // stream, in order.
  auto p = Shell("echo out1; echo err1 >&2; echo out2; exit 3");
  ASSERT_TRUE(p);
  Output o = ReadBoth(p.get());
  EXPECT_THAT(o.out, ElementsAre("out1", "out2"));
  EXPECT_THAT(o.err, ElementsAre("err1"));
  auto st = p->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->exit_code, 3);
  EXPECT_EQ(st->signal, 0);
  EXPECT_EQ(st->String(), "exit status 3");
  EXPECT_EQ(st->AsError().error().message(), "exit status 3");
  // Waiting again gives the same answer; the child is reaped once.
  EXPECT_EQ(p->Wait()->exit_code, 3);
}

// The environment holds no PATH, so finding "sh" proves the lookup uses the runner's own PATH.
TEST(ProcessTest, EnvironmentLaterEntriesWinAndProgramFoundInRunnersPath) {
  ProcessOptions o;
  // No PATH for the child: "sh" must still be found through the runner's own PATH.
  o.env = std::vector<std::string>{"A=1", "B=2", "A=3", "EMPTY="};
  // grep -c counts the A entries that reach the child; DedupEnv leaves one, A=3.
  auto p = Shell("echo \"$A $B [$EMPTY]\"; env | grep -c '^A='", o);
  ASSERT_TRUE(p);
  EXPECT_THAT(ReadBoth(p.get()).out, ElementsAre("3 2 []", "1"));
  EXPECT_EQ(p->Wait()->exit_code, 0);
}

TEST(ProcessTest, DedupEnvKeepsLastValueAtItsPosition) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // Each name is the text before its first '=', so "A=1" and "A=1=x" share the name A and the
  // later entry wins. An entry without '=' is kept, an empty one dropped, and "C=" loses to the
  // later "C=5".
  for (const auto& c : std::vector<Case>{
           {{"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
           {{"A=1", "A=1=x"}, {"A=1=x"}},
           {{"NOEQ", "", "C=", "C=5"}, {"NOEQ", "C=5"}},
           {{}, {}},
       }) {
    EXPECT_EQ(DedupEnv(c.in), c.want);
  }
}

TEST(ProcessTest, WorkingFolderAndRelativeProgram) {
  TempDir dir;
  ASSERT_TRUE(base::file::WriteFile(dir.path() + "/tool.sh", "#!/bin/sh\necho tool; pwd -P\n", 0755));
  ProcessOptions o;
  // The name holds a slash, so LookPath is skipped; execve runs after the child's chdir, which
  // makes the relative path resolve inside the working folder.
  o.program = "./tool.sh";  // relative to the working folder, not to the runner's
  o.dir = dir.path();
  auto p = Start(o);
  ASSERT_TRUE(p);
  // pwd -P prints the physical path, so the expected folder is canonicalised too, in case /tmp is
  // a link.
  EXPECT_THAT(ReadBoth(p.get()).out,
              ElementsAre("tool", std::filesystem::canonical(dir.path()).string()));
  EXPECT_EQ(p->Wait()->exit_code, 0);
}

TEST(ProcessTest, StartFailures) {
  struct Case {
    ProcessOptions o;
    std::string want;
  };
  ProcessOptions missing;
  missing.program = "no-such-program-vetra";
  ProcessOptions bad_dir;
  bad_dir.program = "true";
  bad_dir.dir = "/nonexistent/folder";
  TempDir dir;
  ASSERT_TRUE(base::file::WriteFile(dir.path() + "/junk", "not a program", 0755));
  ProcessOptions not_exec;
  not_exec.program = dir.path() + "/junk";
  ProcessOptions empty;
  // The missing program fails in LookPath and the bad folder in the stat before any child is made.
  // The junk file has execute bits, so it passes the lookup and only the child's execve fails, its
  // errno carried back under the "fork/exec" prefix.
  for (const auto& c : std::vector<Case>{
           {missing, "exec: \"no-such-program-vetra\": executable file not found in $PATH"},
           {bad_dir, "chdir /nonexistent/folder: No such file or directory"},
           {not_exec, "fork/exec " + dir.path() + "/junk: Exec format error"},
           {empty, "exec: no command"},
       }) {
    auto p = StartProcess(c.o);
    ASSERT_FALSE(p.has_value()) << c.want;
    EXPECT_EQ(p.error().message(), c.want);
  }
}

TEST(ProcessTest, TimeoutKillsWholeGroupIncludingGrandchildHoldingThePipe) {
  // The background sleep inherits the stdout pipe, so the reader cannot end until that grandchild
  // dies too.
  auto p = Shell("sleep 30 & echo $!; sleep 30");
  ASSERT_TRUE(p);
  LineReader lines(p->Stdout());
  auto first = lines.ReadLine();
  ASSERT_TRUE(first.has_value());
  pid_t grandchild = std::atoi(first->c_str());
  ASSERT_GT(grandchild, 0);

  // Both sleeps run 30 seconds, so the 200 ms wait must time out.
  EXPECT_FALSE(p->WaitFor(milliseconds(200)));
  auto killed_at = Steady::now();
  ASSERT_TRUE(p->Kill());
  // The reader ends promptly: every holder of the pipe is gone.
  EXPECT_FALSE(lines.ReadLine().has_value());
  EXPECT_LT(Steady::now() - killed_at, seconds(2));

  auto st = p->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->exit_code, -1);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_EQ(st->String(), "signal: killed");
  // The grandchild is polled for up to 100 × 20 ms = 2 s, since once reparented it may linger as a
  // zombie until its new parent reaps it.
  for (int i = 0; i < 100 && !IsDead(grandchild); ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(IsDead(grandchild));
  // Reaped: a late kill must not reach whatever now owns the id.
  EXPECT_EQ(p->Kill().error().message(), "os: process already finished");
  EXPECT_TRUE(p->Kill().error().Is(base::ErrorKind::kNotFound));
}

TEST(ProcessTest, GrandchildKeepingPipeOpenAfterNormalExitStopsReaderAfterGrace) {
  ProcessOptions o;
  o.drain_grace = milliseconds(300);
  // The shell ends at once, but its background sleep keeps stdout open; only the 300 ms grace,
  // counted from the first sighting of the exit, stops the reader.
  auto p = Shell("sleep 30 & echo $!; echo bye", o);
  ASSERT_TRUE(p);
  auto start = Steady::now();
  auto o2 = ReadBoth(p.get());
  EXPECT_LT(Steady::now() - start, seconds(3));
  ASSERT_EQ(o2.out.size(), 2u);
  EXPECT_EQ(o2.out[1], "bye");
  EXPECT_EQ(p->Wait()->exit_code, 0);
  ::kill(std::atoi(o2.out[0].c_str()), SIGKILL);
}

TEST(ProcessTest, OutputBufferedBeforeTheGraceEndsIsStillDelivered) {
  ProcessOptions o;
  // With no grace at all, the reader's deadline has passed before reading begins.
  o.drain_grace = std::chrono::nanoseconds(0);
  auto p = Shell("echo a; echo b >&2; echo c", o);
  ASSERT_TRUE(p);
  // Wait records the exit, so every Read goes by the FIONREAD count of bytes already in the pipe:
  // "a\nc\n", 4 bytes, is handed out and then the pipe is closed.
  ASSERT_TRUE(p->Wait().has_value());  // the grace is long over when reading starts
  EXPECT_THAT(ReadLines(p->Stdout()), ElementsAre("a", "c"));
  EXPECT_THAT(ReadLines(p->Stderr()), ElementsAre("b"));
}

TEST(ProcessTest, EndedBySignalGivesMinusOne) {
  // The shell sends SIGTERM to itself, so Wait sees WIFSIGNALED and sets the exit code to -1.
  auto p = Shell("kill -TERM $$; sleep 5");
  ASSERT_TRUE(p);
  auto st = p->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->exit_code, -1);
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(st->String(), "signal: terminated");
  EXPECT_FALSE(st->Success());
}

TEST(ProcessTest, WaitForDoesNotReap) {
  ProcessOptions o;
  o.stdout_mode = o.stderr_mode = Stdio::kNull;
  auto p = Shell("exit 7", o);
  ASSERT_TRUE(p);
  // WaitFor only polls the pidfd, never waitpid, so the child's /proc entry stays as a zombie.
  ASSERT_TRUE(p->WaitFor(seconds(10)));
  EXPECT_TRUE(IsDead(p->Pid()));
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(p->Pid())));  // still a zombie of ours
  EXPECT_TRUE(p->Kill());  // the group id is still ours until the reap
  EXPECT_EQ(p->Wait()->exit_code, 7);
}

TEST(ProcessTest, StdinPipe) {
  ProcessOptions o;
  o.program = "cat";
  o.stdin_mode = Stdio::kPipe;
  auto p = Start(o);
  ASSERT_TRUE(p);
  ASSERT_NE(p->Stdin(), nullptr);
  ASSERT_TRUE(p->Stdin()->Write("hello\nworld\n"));
  // Closing the write end gives cat end of input, so it exits.
  ASSERT_TRUE(p->Stdin()->Close());
  EXPECT_THAT(ReadBoth(p.get()).out, ElementsAre("hello", "world"));
  EXPECT_EQ(p->Wait()->exit_code, 0);
}

TEST(ProcessTest, WriteToChildThatQuitIsAnErrorNotSigpipe) {
  ProcessOptions o;
  o.program = "true";
  o.stdin_mode = Stdio::kPipe;
  auto p = Start(o);
  ASSERT_TRUE(p);
  // After the reap, the pipe's read end is closed, so the write must come back as an EPIPE error;
  // a SIGPIPE with its default action would end the test process instead.
  ASSERT_TRUE(p->Wait().has_value());
  auto st = p->Stdin()->Write("nobody reads this\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("Broken pipe"));
}

TEST(ProcessTest, ChildGetsOnlyTheStandardDescriptors) {
  // Opened without close-on-exec, as a careless library might.
  int stray = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are already open, so the new one is at least 3.
  ASSERT_GE(stray, 3);
  ProcessOptions o;
  o.program = "sleep";
  o.args = {"30"};
  o.stdin_mode = Stdio::kPipe;
  auto p = Start(o);
  ::close(stray);
  ASSERT_TRUE(p);
  // Look only once the child runs the program: before its exec it still holds the spawn's
  // own descriptors.
  std::string proc = "/proc/" + std::to_string(p->Pid());
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    // Waits up to 200 × 10 ms for /proc/<pid>/exe to name sleep, the sign that the exec has
    // happened.
    if (std::filesystem::read_symlink(proc + "/exe", ec).filename() == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The kernel names the new program a moment before it closes the close-on-exec
  // descriptors, so a leak is a descriptor that stays, not one seen once.
  std::vector<std::string> fds;
  for (int i = 0; i < 200; ++i) {
    fds.clear();
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
      fds.push_back(e.path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
    // Three entries are exactly 0, 1 and 2; until then the list is read again.
    if (fds.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(fds, ElementsAre("0", "1", "2"));
  ASSERT_TRUE(p->Kill());
  EXPECT_EQ(p->Wait()->signal, SIGKILL);
}

TEST(ProcessTest, ChildRunsInItsOwnProcessGroup) {
  // Field 5 of the shell's own stat is its process group, which must equal its pid after
  // setpgid(0, 0) in the child.
  auto p = Shell("cut -d' ' -f5 /proc/$$/stat");
  ASSERT_TRUE(p);
  auto out = ReadBoth(p.get()).out;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::atoi(base::TrimSpace(out[0]).c_str()), p->Pid());
  EXPECT_NE(p->Pid(), getpgrp());
  EXPECT_TRUE(p->Wait());
}

TEST(ProcessTest, ChildDiesWithTheRunner) {
  ProcessOptions o;
  o.program = PLATFORM_TEST_HELPER;
  o.args = {"spawn"};
  // The helper is itself started through StartProcess and prints a child's pid as its first line.
  auto runner = Start(o);
  ASSERT_TRUE(runner);
  LineReader lines(runner->Stdout());
  auto line = lines.ReadLine();
  ASSERT_TRUE(line.has_value());
  pid_t child = std::atoi(line->c_str());
  ASSERT_GT(child, 0) << *line;
  EXPECT_FALSE(IsDead(child));
  ::kill(runner->Pid(), SIGKILL);
  EXPECT_TRUE(runner->Wait());
  auto until = Steady::now() + seconds(1);
  while (!IsDead(child) && Steady::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(IsDead(child));
}

// A grandchild keeps the group alive after the leader died with the runner; the watchdog ends
// the group when the runner's end of its pipe closes.
TEST(ProcessTest, TheWatchdogEndsTheRunnersGroupsWhenTheRunnerIsKilled) {
  ProcessOptions o;
  o.program = PLATFORM_TEST_HELPER;
  o.args = {"watched"};
  auto runner = Start(o);
  ASSERT_TRUE(runner);
  LineReader lines(runner->Stdout());
  auto line = lines.ReadLine();
  ASSERT_TRUE(line.has_value());
  pid_t grandchild = 0, watchdog = 0;
  // The helper's first line holds two pids: the grandchild, then the watchdog.
  ASSERT_EQ(std::sscanf(line->c_str(), "%d %d", &grandchild, &watchdog), 2) << *line;
  EXPECT_FALSE(IsDead(grandchild));
  EXPECT_FALSE(IsDead(watchdog));
  ::kill(runner->Pid(), SIGKILL);
  EXPECT_TRUE(runner->Wait());
  auto until = Steady::now() + seconds(1);
  while (!IsDead(grandchild) && Steady::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(IsDead(grandchild)) << "a process of the killed runner outlived it by a second";
  until = Steady::now() + seconds(1);
  while (!IsDead(watchdog) && Steady::now() < until) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(IsDead(watchdog)) << "the watchdog ends once its work is done";
}

// Records what the journal learns.
class RecordingJournal : public GroupJournal {
 public:
  // Started and Ended may be called from the threads that start, wait for or drop children, so
  // both take the mutex.
  void Started(int pgid, const ProcessStamp& leader) override {
    std::lock_guard l(mu);
    started.emplace_back(pgid, leader);
  }
  void Ended(int pgid) override {
    std::lock_guard l(mu);
    ended.push_back(pgid);
  }
  std::mutex mu;
  std::vector<std::pair<int, ProcessStamp>> started;
  std::vector<int> ended;
};

TEST(ProcessTest, JournalLearnsOfRecordedGroupsOnly) {
  auto journal = std::make_shared<RecordingJournal>();
  SetGroupJournal(journal);
  ProcessOptions o;
  o.program = "true";
  // record_group is false here, so this child reaches no journal.
  auto quiet = Start(o);
  o.record_group = true;
  auto recorded = Start(o);
  ASSERT_TRUE(quiet && recorded);
  EXPECT_TRUE(quiet->Wait());
  EXPECT_TRUE(recorded->Wait());
  SetGroupJournal(nullptr);
  // Only the recorded child was reported, under its pid, which is also its group id since each
  // child leads its own group; its Ended came from the reap in Wait.
  ASSERT_EQ(journal->started.size(), 1u);
  EXPECT_EQ(journal->started[0].first, recorded->Pid());
  EXPECT_FALSE(journal->started[0].second.boot.empty());
  EXPECT_THAT(journal->ended, ElementsAre(recorded->Pid()));
}

TEST(ProcessGroupTest, StampsNameOneProcess) {
  auto self = StampOf(getpid());
  ASSERT_TRUE(self.has_value()) << self.error().message();
  // The stamp survives String and Parse, and a second StampOf of the same process gives the same
  // boot id and start time.
  EXPECT_EQ(ProcessStamp::Parse(self->String()), self);
  EXPECT_EQ(StampOf(getpid()), self);
  // "" and "boot" have no blank, " 12" starts with one, "x" is not a number, and "12 13" leaves
  // text that from_chars does not consume.
  for (const char* bad : {"", "boot", " 12", "boot x", "boot 12 13"}) EXPECT_FALSE(ProcessStamp::Parse(bad)) << bad;
}

TEST(ProcessGroupTest, EndsALeftOverGroupOnlyWhileItIsStillOurs) {
  // A leader with two children in its group; then the leader dies, as with the runner.
  auto p = Shell("sleep 60 & echo $!; sleep 60 & echo $!; wait");
  ASSERT_TRUE(p);
  LineReader lines(p->Stdout());
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    auto line = lines.ReadLine();
    ASSERT_TRUE(line.has_value());
    children.push_back(std::atoi(line->c_str()));
  }
  const int pgid = p->Pid();
  auto leader = StampOf(pgid);
  ASSERT_TRUE(leader.has_value());
  const auto now = std::chrono::system_clock::now();

  // Another leader's stamp, or an owner that ended before the group began: not ours.
  ProcessStamp other = *leader;
  // The leader is alive but with another start time, and no member started after that later time,
  // so neither test in EndGroupIfOurs matches.
  other.start_ticks += 1000000;
  EXPECT_EQ(EndGroupIfOurs(pgid, other, now - std::chrono::hours(1)).value(), 0);
  ProcessStamp otherBoot = *leader;
  otherBoot.boot = "another-boot";
  // A stamp from another boot returns 0 before the group is even looked at.
  EXPECT_EQ(EndGroupIfOurs(pgid, otherBoot, now + std::chrono::hours(1)).value(), 0);
  EXPECT_FALSE(IsDead(children[0]));

  ::kill(pgid, SIGKILL);
  EXPECT_TRUE(p->Wait());
  ASSERT_FALSE(IsDead(children[0]) || IsDead(children[1]));  // the children live on
  // The leader is gone; its children started while their runner lived.
  EXPECT_EQ(EndGroupIfOurs(pgid, *leader, now - std::chrono::hours(1)).value(), 0);
  // Both children started between the leader's start and five seconds from now, so the group is
  // killed and its two members counted.
  EXPECT_EQ(EndGroupIfOurs(pgid, *leader, now + std::chrono::seconds(5)).value(), 2);
  auto until = Steady::now() + seconds(2);
  while (!(IsDead(children[0]) && IsDead(children[1])) && Steady::now() < until)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(IsDead(children[0]) && IsDead(children[1]));
  // No live member of the group is left, so nothing matches and the result is 0.
  EXPECT_EQ(EndGroupIfOurs(pgid, *leader, now + std::chrono::seconds(5)).value(), 0);
}

TEST(ProcessTest, DroppedRunningChildIsKilledAndReaped) {
  ProcessOptions o;
  o.program = "sleep";
  o.args = {"30"};
  auto p = Start(o);
  ASSERT_TRUE(p);
  pid_t pid = p->Pid();
  // The destructor kills the group of a child still running and reaps it, so its id no longer
  // names a process.
  p.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, ManyThreadsAtOnceLeaveNoZombies) {
  constexpr int kThreads = 8;
  std::vector<std::future<std::vector<std::string>>> runs;
  for (int i = 0; i < kThreads; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      std::vector<std::string> all;
      for (int j = 0; j < 5; ++j) {
        ProcessOptions o;
        o.program = "sh";
        // With sh -c, "sh" becomes $0 and the number $1, so each run echoes its own i × 100 + j.
        o.args = {"-c", "echo $1", "sh", std::to_string(i * 100 + j)};
        auto p = StartProcess(o);
        if (!p) return std::vector<std::string>{p.error().message()};
        auto out = ReadBoth(p->get()).out;
        all.insert(all.end(), out.begin(), out.end());
        EXPECT_TRUE((*p)->Wait());
      }
      return all;
    }));
  }
  for (int i = 0; i < kThreads; ++i) {
    std::vector<std::string> want;
    for (int j = 0; j < 5; ++j) want.push_back(std::to_string(i * 100 + j));
    EXPECT_EQ(runs[i].get(), want);
  }
  // Every child of this test process has been reaped.
  int st;
  // ECHILD means this process has no children left at all, neither running nor zombie.
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LookPathTest, FindsProgramsAndRejectsOthers) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.has_value()) << sh.error().message();
  EXPECT_TRUE(base::HasPrefix(*sh, "/"));
  // A name with a slash is returned as it stands once it is an executable file.
  EXPECT_EQ(LookPath("/bin/sh").value(), "/bin/sh");
  // A directory has execute bits but is rejected because it is a directory.
  EXPECT_EQ(LookPath("/etc").error().message(), "exec: \"/etc\": not an executable file");
}

}  // namespace
}  // namespace platform
