// The SSH transport against a private sshd on 127.0.0.1 that the test starts itself. The
// device is this machine, so what a command leaves behind can be checked on the host.
#include "vetra/connect/ssh/ssh.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"
#include "platform/thread.h"
#include "vetra/connect/testenv/testenv.h"

namespace connectable::ssh {
namespace {

// One shared logger writes into memory at debug level, so session warnings are kept off the
// console.
base::log::Logger& Log() {
  static base::log::Logger logger("test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  return logger;
}


using namespace std::chrono_literals;

// Non-null only while the service started by SshdEnvironment runs; otherwise g_skip holds the
// reason it could not start.
testenv::Service* g_sshd = nullptr;
std::string g_skip;

class SshdEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. A failed start does not stop the run; it records the reason so that
  // REQUIRE_SSHD can skip or fail each test that needs the server.
  void SetUp() override {
    auto s = testenv::Start("sshd.sh");
    if (!s) {
      g_skip = "sshd could not be started: " + s.error().message();
      // ctest reports the whole entry as skipped on this line (see CMakeLists.txt), unless
      // the services are required: then every test that needs one fails.
      if (!testenv::ServicesRequired()) std::printf("VETRA_SERVICE_UNAVAILABLE: %s\n", g_skip.c_str());
      return;
    }
    service_ = std::move(*s);
    g_sshd = service_.get();
  }
  void TearDown() override {
    // Cleared before the service is released so no test sees a pointer to a stopped service.
    g_sshd = nullptr;
    service_.reset();
  }

 private:
  std::unique_ptr<testenv::Service> service_;
};

// Registering during static initialization puts the environment in place before the tests run;
// gtest takes ownership of the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Must open each test body that uses the server: FAIL and GTEST_SKIP return from the test, so
// g_sshd is never used while null. Fails when services are required, skips otherwise.
#define REQUIRE_SSHD()                                  \
  if (!g_sshd && testenv::ServicesRequired()) FAIL() << g_skip; \
  if (!g_sshd) GTEST_SKIP() << g_skip

// key is a path to a private key file on this host, which ParseSshInfo reads. An empty key gives a
// "password" entry, and the credentials go in as user, password, key path.
device::Connectivity Target(const std::string& key, const std::string& password = "") {
  device::Connectivity c;
  c.Protocol = "ssh";
  c.Ip = "127.0.0.1";
  c.Port = std::stoll(g_sshd->Get("PORT"));
  c.Auth = device::Auth{key.empty() ? "password" : "pki", {g_sshd->Get("USER"), password, key}};
  return c;
}

// The known_hosts file lives under the service folder, so the user's own file is never written.
// The 50 ms pause lets several attempts fit into the short deadlines used below.
SshOptions Options(std::chrono::nanoseconds deadline = 5s) {
  SshOptions o;
  o.knownHostsPath = g_sshd->dir() + "/runner/internal/known_hosts";
  o.connectDeadline = deadline;
  o.attemptPause = 50ms;
  return o;
}

// EXPECT instead of ASSERT because a fatal assertion needs a void function; callers check for
// null. Every SSH connection must also report no serial runner.
std::shared_ptr<Connection> Connect(const device::Connectivity& c, const SshOptions& o) {
  auto conn = NewConnectionCreator(o)->Connect(c);
  EXPECT_TRUE(conn) << conn.error().message();
  if (!conn) return nullptr;
  EXPECT_EQ((*conn)->AsSerialRunner(), nullptr);
  return *conn;
}

std::shared_ptr<Connection> ConnectWithKey() { return Connect(Target(g_sshd->Get("KEY")), Options()); }

// A timeout of 0 means no limit.
ExecuteOnDeviceRequest Cmd(const std::string& line, std::chrono::nanoseconds timeout = 0ns) {
  ExecuteOnDeviceRequest r;
  r.Command.CommandLine = line;
  r.Command.Timeout = timeout;
  return r;
}

// Deterministic bytes: i=1 gives 7 and i=2 gives 14. The i/251 term shifts the sequence after
// every 251 bytes, so a dropped or reordered chunk changes the result.
std::string Pattern(size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Whether a process with exactly this argument list runs on this machine.
bool ProcessRuns(const std::string& argv) {
  // Entries whose names start with a digit are processes. Their cmdline holds each argument
  // followed by a NUL, so it is compared byte for byte with argv.
  DIR* d = opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto cmdline = base::file::ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline && *cmdline == argv) found = true;
  }
  closedir(d);
  return found;
}

// Descendants of `pid`, from the parent links in /proc.
std::vector<int> Descendants(int pid) {
  std::vector<std::pair<int, int>> links;  // child, parent
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto stat = base::file::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    if (!stat) continue;
    // The command name in stat is in parentheses and may contain spaces or ')', so fields are
    // taken after the last ')': after ") ", field 0 is the state and field 1 the parent pid.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    auto fields = base::Split(stat->substr(close + 2), " ");
    if (fields.size() > 1) links.emplace_back(std::stoi(e->d_name), std::stoi(fields[1]));
  }
  if (d) closedir(d);
  // out grows while it is walked, so children of children are reached too. The pid itself sits at
  // index 0 and is removed afterwards.
  std::vector<int> out = {pid};
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [child, parent] : links)
      if (parent == out[i]) out.push_back(child);
  out.erase(out.begin());
  return out;
}

TEST(SshInfoTest, ParsingTheDeviceEntry) {
  device::Connectivity c;
  c.Ip = "10.0.0.2";
  c.Port = 22;
  EXPECT_EQ(ParseSshInfo(c).error().message(),
            "no authentication info was provided. Please verify the device credentials configuration");
  // An entry with credentials but neither key path nor password gives the second error.
  c.Auth = device::Auth{"password", {"pi", "", ""}};
  EXPECT_EQ(ParseSshInfo(c).error().message(),
            "no private key or password was specified. Please verify the device credentials configuration");
  c.Auth->Credentials.Password = "secret";
  auto info = ParseSshInfo(c);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Password, "secret");
  EXPECT_TRUE(info->KeyPem.empty());

  testenv::TempFolder dirFolder("vkey");
  const std::string& dir = dirFolder.path();
  // The key file only has to be readable here; its contents are not checked as a key.
  ASSERT_TRUE(base::file::WriteFile(dir + "/id", "PEM", 0600));
  c.Auth->Credentials.PrivKeyPath = dir + "/id";  // the key wins over the password
  info = ParseSshInfo(c);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->KeyPem, "PEM");
  EXPECT_TRUE(info->Password.empty());

  // Validate reads the key file, so a missing file fails without any connection attempt.
  c.Auth->Credentials.PrivKeyPath = "/no/such/key";
  EXPECT_EQ(NewConnectionCreator({})->Validate(c).error().message(),
            "failed to parse ssh info: failed to read private key file: open /no/such/key: No such file or directory");
}

TEST(SshRetryTest, AttemptsUntilTheDeadlineWithPauses) {
  auto now = base::Clock::now();
  int attempts = 0;
  SshOptions o;
  // The fake clock makes sleeping advance time at once, so the 60 s deadline with 10 s pauses runs
  // instantly.
  o.time.now = [&] { return now; };
  o.time.sleep = [&](std::chrono::nanoseconds d) { now += std::chrono::duration_cast<base::Clock::duration>(d); };
  o.dial = [&](const SshInfo&, const ClientSettings& s) -> base::Result<std::shared_ptr<Client>> {
    EXPECT_EQ(s.connectTimeout, 2s);
    ++attempts;
    return base::Err(base::Sprintf("attempt %d refused", attempts));
  };
  auto r = NewSshClient(SshInfo{"192.0.2.7", 22, "pi", "", "pw"}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(attempts, 7);  // at 0, 10, ... 60 seconds
  // The last attempt's error is reported, and the message ends in the space from NewSshClient's
  // format.
  EXPECT_EQ(r.error().message(),
            "timed out initializing remote executor at pi@192.0.2.7 with error error creating ssh client with error "
            "attempt 7 refused ");

  attempts = 0;
  o.dial = [&](const SshInfo&, const ClientSettings&) -> base::Result<std::shared_ptr<Client>> {
    if (++attempts < 3) return base::Err("not yet");
    // An empty pointer counts as success: NewSshClient looks only at the Result, so the third
    // attempt ends the loop.
    return std::shared_ptr<Client>();
  };
  EXPECT_TRUE(NewSshClient(SshInfo{"192.0.2.7", 22, "pi", "", "pw"}, o));
  EXPECT_EQ(attempts, 3);
}

TEST(SshTest, CommandWithEnvironmentAndExitCode) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto req = Cmd("echo $X; echo e >&2; exit 3");
  // The value contains a blank; the unquoted $X in echo still prints it as "hello world".
  req.Command.EnvVars = {{"X", "hello world"}};
  auto r = conn->AsShellRunner()->ExecuteOnDevice(req, Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->StdOut, "hello world\n");
  EXPECT_EQ(r->StdErr, "e\n");
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_TRUE(conn->Disconnect());
}

TEST(SshTest, PasswordLogin) {
  REQUIRE_SSHD();
  auto conn = Connect(Target("", g_sshd->Get("PASSWORD")), Options());
  ASSERT_TRUE(conn);
  auto r = conn->AsShellRunner()->ExecuteOnDevice(Cmd("whoami"), Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->StdOut, g_sshd->Get("USER") + "\n");
}

TEST(SshTest, LargeOutputAndInputArriveIntact) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  // 5 MB on standard output while 1 MB goes to standard error at the same time.
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?\n";
  // The background writer sends 1 MiB to stderr while 5 MiB go to stdout, so both streams must be
  // drained at the same time; wait keeps the shell alive until the background job ends. The line
  // passed to yes drops its newline, since yes adds one.
  auto r = conn->AsShellRunner()->ExecuteOnDevice(
      Cmd("{ yes e | head -c 1048576 >&2 & }; yes '" + line.substr(0, line.size() - 1) + "' | head -c 5242880; wait"),
      Log());
  ASSERT_TRUE(r) << r.error().message();
  std::string expected;
  while (expected.size() < 5242880) expected += line;
  expected.resize(5242880);
  // Sizes are compared first and the contents with EXPECT_TRUE, so a mismatch does not print
  // megabytes of text.
  ASSERT_EQ(r->StdOut.value().size(), expected.size());
  EXPECT_TRUE(r->StdOut == expected);
  EXPECT_EQ(r->StdErr, [] {
    std::string s;
    while (s.size() < 1048576) s += "e\n";
    return s;
  }());

  auto in = Cmd("cat");
  // 3 << 20 is 3 MiB of input that cat must echo back unchanged.
  in.StdIn = Pattern(3 << 20);
  r = conn->AsShellRunner()->ExecuteOnDevice(in, Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->StdOut == *in.StdIn);
  EXPECT_EQ(r->ExitCode, 0);
}

TEST(SshTest, TimedOutCommandIsKilledOnTheDevice) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto start = std::chrono::steady_clock::now();
  // The odd duration lets ProcessRuns find exactly this sleep on the machine.
  auto r = conn->AsShellRunner()->ExecuteOnDevice(Cmd("echo started; sleep 4243; echo never", 1s), Log());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->ExitCode, 0);
  EXPECT_EQ(r->StdOut, "started\n");
  // At least the 1 s timeout, and well under the 4243 s sleep.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  // The literal is split because digits right after "\0" would extend the octal escape. 11 bytes:
  // "sleep", NUL, "4243", NUL.
  const std::string argv = std::string("sleep\0" "4243\0", 11);
  // Gives the device up to 20 × 50 ms for the killed sleep to disappear.
  for (int i = 0; i < 20 && ProcessRuns(argv); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ProcessRuns(argv));
  // The connection still serves commands.
  auto again = conn->AsShellRunner()->ExecuteOnDevice(Cmd("echo ok", 5s), Log());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->StdOut, "ok\n");
}

TEST(SshTest, ConcurrentCommandsOnOneConnection) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto shell = conn->AsShellRunner();
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot of outs, so no lock is needed; N tells the outputs
    // apart.
    threads.push_back(platform::StartThread("execute", [&, i] {
      auto req = Cmd("sleep 1; echo $N; head -c 100000 /dev/zero | tr '\\0' n");
      req.Command.EnvVars = {{"N", std::to_string(i)}};
      auto r = shell->ExecuteOnDevice(req, Log());
      outs[i] = r ? r->StdOut.value() : r.error().message();
    }));
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::to_string(i) + "\n" + std::string(100000, 'n')) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);  // one after another would take 8 s
}

TEST(SshTest, ConnectionFailures) {
  REQUIRE_SSHD();
  const std::string user = g_sshd->Get("USER");
  // A 300 ms deadline with 50 ms pauses allows several attempts. Each expected text is the last
  // attempt's error plus the trailing space.
  auto o = Options(300ms);
  auto fails = [&](const device::Connectivity& c) {
    auto conn = NewConnectionCreator(o)->Connect(c);
    return conn ? std::string("connected") : conn.error().message();
  };
  const std::string prefix = "failed to setup ssh connection: timed out initializing remote executor at " + user +
                             "@127.0.0.1 with error error creating ssh client with error failed to connect to target "
                             "host <127.0.0.1> with error ";
  EXPECT_EQ(fails(Target(g_sshd->Get("WRONG_KEY"))), prefix + "ssh: unable to authenticate with public key: access denied ");
  EXPECT_EQ(fails(Target("", "not-the-password")), prefix + "ssh: unable to authenticate with password: access denied ");

  auto closed = Target(g_sshd->Get("KEY"));
  // Nothing listens on port 1, so the TCP connect is refused.
  closed.Port = 1;
  EXPECT_EQ(fails(closed), prefix + "dial tcp 127.0.0.1:1: connect: Connection refused ");

  testenv::TempFolder dirFolder("vbad");
  const std::string& dir = dirFolder.path();
  // The file is read but cannot be parsed as a key, so the attempt fails before authentication.
  ASSERT_TRUE(base::file::WriteFile(dir + "/id", "not a key", 0600));
  EXPECT_EQ(fails(Target(dir + "/id")),
            "failed to setup ssh connection: timed out initializing remote executor at " + user +
                "@127.0.0.1 with error error creating ssh client with error fail to parse private key for the target "
                "host with error the key is not an unencrypted private key in a supported format ");
}

TEST(SshTest, HostKeyIsRecordedAndAChangedKeyFails) {
  REQUIRE_SSHD();
  auto o = Options(300ms);
  // A separate file that the first connection fills with the server's key.
  o.knownHostsPath = g_sshd->dir() + "/hk/known_hosts";
  const std::string home = getenv("HOME") ? getenv("HOME") : "/root";
  // Snapshot of the user's own known_hosts, compared at the end.
  const auto userKnownHosts = base::file::ReadFile(home + "/.ssh/known_hosts");

  auto conn = Connect(Target(g_sshd->Get("KEY")), o);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Disconnect());
  auto recorded = base::file::ReadFile(o.knownHostsPath);
  ASSERT_TRUE(recorded);
  // A host on a non-default port is recorded as "[address]:port", followed by a space.
  const std::string where = "[127.0.0.1]:" + g_sshd->Get("PORT") + " ";
  ASSERT_TRUE(recorded->starts_with(where)) << *recorded;
  EXPECT_TRUE(Connect(Target(g_sshd->Get("KEY")), o));  // the recorded key is accepted

  // Another key recorded for this address: the device is refused.
  auto other = base::file::ReadFile(g_sshd->Get("WRONG_KEY") + ".pub");
  ASSERT_TRUE(other);
  auto parts = base::Split(base::TrimSpace(*other), " ");
  // Replaces the record with the wrong key's type and base64 fields (the first two fields of the
  // .pub file), so the server's real key no longer matches.
  ASSERT_TRUE(base::file::WriteFile(o.knownHostsPath, where + parts[0] + " " + parts[1] + "\n"));
  auto refused = NewConnectionCreator(o)->Connect(Target(g_sshd->Get("KEY")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Contains(refused.error().message(), "host key mismatch for [127.0.0.1]:" + g_sshd->Get("PORT")))
      << refused.error().message();

  // The user's own records are never touched.
  auto after = base::file::ReadFile(home + "/.ssh/known_hosts");
  // Both absent, or both present with the same contents.
  EXPECT_EQ(userKnownHosts.has_value(), after.has_value());
  if (after) {
    EXPECT_EQ(*userKnownHosts, *after);
  }
}

TEST(SshTest, CopiesFilesAndFoldersWithHostilePaths) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto shell = conn->AsShellRunner();
  const std::string scratch = g_sshd->Get("SCRATCH");
  testenv::TempFolder srcFolder("vcp");
  const std::string& src = srcFolder.path();
  // The tree mixes an empty folder, nested folders, a large file and a name holding a quote and a
  // command substitution.
  ASSERT_EQ(chmod(src.c_str(), 0755), 0);
  ASSERT_TRUE(base::file::MkdirAll(src + "/tree/b/deeper"));
  ASSERT_TRUE(base::file::MkdirAll(src + "/tree/empty"));
  const std::string big = Pattern(700000);
  ASSERT_TRUE(base::file::WriteFile(src + "/tree/a.txt", "alpha\n"));
  ASSERT_TRUE(base::file::WriteFile(src + "/tree/b/c.bin", big));
  ASSERT_TRUE(base::file::WriteFile(src + "/tree/b/deeper/it's $(touch pwned).txt", "quoted\n"));
  ASSERT_TRUE(base::file::WriteFile(src + "/single.bin", big));

  // One file to a path with a blank, a quote and a command substitution.
  const std::string odd = scratch + "/dir with 'quote' $(touch pwned)";
  ASSERT_EQ(mkdir(odd.c_str(), 0777), 0);
  // chmod after mkdir because mkdir's mode is reduced by the umask; 0777 lets the login user write
  // here whichever user runs the test.
  ASSERT_EQ(chmod(odd.c_str(), 0777), 0);
  CopyToDeviceRequest req;
  req.SourcePath = src + "/single.bin";
  req.TargetPath = odd + "/f $(id).bin";
  { auto copied = shell->CopyToDevice(req, Log()); ASSERT_TRUE(copied) << copied.error().message(); }
  EXPECT_TRUE(base::file::ReadFile(req.TargetPath).value() == big);

  // A folder tree.
  req.SourcePath = src + "/tree";
  req.TargetPath = scratch + "/tree copy";
  { auto copied = shell->CopyToDevice(req, Log()); ASSERT_TRUE(copied) << copied.error().message(); }
  EXPECT_EQ(base::file::ReadFile(scratch + "/tree copy/a.txt").value(), "alpha\n");
  EXPECT_TRUE(base::file::ReadFile(scratch + "/tree copy/b/c.bin").value() == big);
  EXPECT_EQ(base::file::ReadFile(scratch + "/tree copy/b/deeper/it's $(touch pwned).txt").value(), "quoted\n");
  EXPECT_TRUE(base::file::IsDir(scratch + "/tree copy/empty"));
  // Nothing in the paths ran as a command.
  EXPECT_FALSE(base::file::Exists("/home/" + g_sshd->Get("USER") + "/pwned"));
  EXPECT_FALSE(base::file::Exists(scratch + "/pwned"));

  // The target folder exists now: the first mkdir fails.
  auto again = shell->CopyToDevice(req, Log());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with(
      "failed to copy file '" + src + "/tree' to device: directory copy failed: directory creation failed: Process "
      "exited with status 1. Error output: mkdir: cannot create directory"))
      << again.error().message();
  EXPECT_TRUE(base::Contains(again.error().message(), "File exists"));

  // Links are not copied.
  ASSERT_EQ(symlink("a.txt", (src + "/link").c_str()), 0);
  req.SourcePath = src + "/link";
  EXPECT_EQ(shell->CopyToDevice(req, Log()).error().message(),
            "failed to copy file '" + src + "/link' to device: mode Lrwxrwxrwx not supported for file path '" + src +
                "/link'");
}

TEST(SshTest, SudoCopyWritesWhereTheUserCannot) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto shell = conn->AsShellRunner();
  // -n makes sudo fail at once rather than ask for a password; a non-zero exit skips the test.
  auto probe = shell->ExecuteOnDevice(Cmd("sudo -n true"), Log());
  ASSERT_TRUE(probe);
  if (probe->ExitCode != 0) GTEST_SKIP() << "sudo is not usable for the test user: " << probe->StdErr.value();

  const std::string locked = g_sshd->dir() + "/root only";
  // Created 0755 by the test process, so only that process's user can write into it; the first
  // copy below relies on that.
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  testenv::TempFolder srcFolder("vsu");
  const std::string& src = srcFolder.path();
  ASSERT_EQ(chmod(src.c_str(), 0755), 0);
  ASSERT_TRUE(base::file::MkdirAll(src + "/t/sub"));
  ASSERT_TRUE(base::file::WriteFile(src + "/t/sub/f.txt", "secret sauce\n"));
  ASSERT_TRUE(base::file::WriteFile(src + "/one.txt", "one\n"));

  CopyToDeviceRequest req;
  req.SourcePath = src + "/one.txt";
  req.TargetPath = locked + "/one.txt";
  auto denied = shell->CopyToDevice(req, Log());
  ASSERT_FALSE(denied);
  // Without sudo, the shell's redirection for cat cannot create the file.
  EXPECT_TRUE(base::Contains(denied.error().message(), "Permission denied")) << denied.error().message();
  req.UseSudo = true;
  { auto copied = shell->CopyToDevice(req, Log()); ASSERT_TRUE(copied) << copied.error().message(); }
  EXPECT_EQ(base::file::ReadFile(locked + "/one.txt").value(), "one\n");

  req.SourcePath = src + "/t";
  req.TargetPath = locked + "/t";
  { auto copied = shell->CopyToDevice(req, Log()); ASSERT_TRUE(copied) << copied.error().message(); }
  EXPECT_EQ(base::file::ReadFile(locked + "/t/sub/f.txt").value(), "secret sauce\n");
  struct stat st{};
  ASSERT_EQ(stat((locked + "/t/sub/f.txt").c_str(), &st), 0);
  // Files written through sudo belong to root, uid 0.
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(SshTest, LostConnectionEndsRunningAndLaterCommands) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto shell = conn->AsShellRunner();
  // Starts as an error, so a thread that never assigned a result still fails the check below.
  base::Result<ExecuteOnDeviceResponse> running = base::Err("not run");
  auto t = platform::StartThread("execute", [&] { running = shell->ExecuteOnDevice(Cmd("sleep 4244"), Log()); });
  const std::string argv = std::string("sleep\0" "4244\0", 11);
  // Waits up to 100 × 20 ms for the remote sleep to appear.
  for (int i = 0; i < 100 && !ProcessRuns(argv); ++i) std::this_thread::sleep_for(20ms);
  // Not an ASSERT: the thread must be joined, and killing the server below ends its command.
  EXPECT_TRUE(ProcessRuns(argv));
  // The server side of this connection goes away, as when a device reboots.
  auto start = std::chrono::steady_clock::now();
  // Kills everything below the listening sshd, including this session and its sleep, but not the
  // listener itself.
  for (int pid : Descendants(std::stoi(g_sshd->Get("PID")))) kill(pid, SIGKILL);
  t.join();
  // The blocked command must return promptly once the session is gone, not when the sleep would
  // end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(running);
  EXPECT_TRUE(running.error().message().starts_with("failed to execute on device: ssh connection to 127.0.0.1 lost: "))
      << running.error().message();
  // With the connection lost, a later command fails already when its session is opened.
  auto later = shell->ExecuteOnDevice(Cmd("true"), Log());
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().message().starts_with(
      "failed to execute on device: couldn't connect a remote session with error: ssh connection to 127.0.0.1 lost: "))
      << later.error().message();
  EXPECT_TRUE(conn->Disconnect());
}

TEST(SshTest, CommandsAfterDisconnectFail) {
  REQUIRE_SSHD();
  auto conn = ConnectWithKey();
  ASSERT_TRUE(conn);
  auto shell = conn->AsShellRunner();
  ASSERT_TRUE(conn->Disconnect());
  auto r = shell->ExecuteOnDevice(Cmd("true"), Log());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to execute on device: couldn't connect a remote session with error: ssh connection closed\n");
}

}  // namespace
}  // namespace connectable::ssh
