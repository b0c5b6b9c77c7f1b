// The docker transport against a private dockerd with a locally built busybox image.
#include "vetra/connect/docker/docker.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/process.h"
#include "vetra/connect/testenv/testenv.h"

namespace connectable::docker {
namespace {

// One logger shared by every test, writing into memory at debug level so the transport's log calls
// do not reach the test output.
base::log::Logger& Log() {
  static base::log::Logger logger("test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  return logger;
}


using namespace std::chrono_literals;

// Non-null only while the global environment holds a started dockerd; when it is null, g_skip
// holds the reason and REQUIRE_DOCKER skips or fails the test with it.
testenv::Service* g_docker = nullptr;
std::string g_skip;

// Starts the private daemon once for the whole test binary, before the first test, and stops it
// after the last. A start failure leaves g_docker null instead of aborting, so tests that need no
// daemon, such as the argument-order test, still run.
class DockerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto s = testenv::Start("dockerd.sh");
    if (!s) {
      g_skip = "dockerd could not be started: " + s.error().message();
      // ctest reports the whole entry as skipped on this line (see CMakeLists.txt), unless
      // the services are required: then every test that needs one fails.
      if (!testenv::ServicesRequired()) std::printf("VETRA_SERVICE_UNAVAILABLE: %s\n", g_skip.c_str());
      return;
    }
    // service_ keeps ownership; g_docker is only a borrowed pointer to it.
    service_ = std::move(*s);
    g_docker = service_.get();
    // The transport runs the host's docker client, which finds the daemon through this.
    setenv("DOCKER_HOST", g_docker->Get("DOCKER_HOST").c_str(), 1);
  }
  void TearDown() override {
    // Cleared before the service is released, so no later reader sees a pointer to a destroyed
    // service.
    g_docker = nullptr;
    service_.reset();
  }

 private:
  std::unique_ptr<testenv::Service> service_;
};

// The namespace-scope initializer registers the environment without a custom main; gtest takes
// ownership of the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DockerEnvironment);

// A macro because FAIL() and GTEST_SKIP() must return from the test body itself. A missing daemon
// counts as a failure when services are required; otherwise it is a skip.
#define REQUIRE_DOCKER()                                  \
  if (!g_docker && testenv::ServicesRequired()) FAIL() << g_skip; \
  if (!g_docker) GTEST_SKIP() << g_skip

// An empty user leaves the exec user to the container's default, which the first docker test
// expects to be root (uid 0).
device::Connectivity Container(const std::string& user = "") {
  device::Connectivity c;
  c.Protocol = "docker";
  c.ContainerId = g_docker->Get("CONTAINER");
  c.ContainerUser = user;
  return c;
}

// Also checks that a docker connection offers a shell runner but no serial runner.
std::shared_ptr<ShellRunner> Shell(const device::Connectivity& c) {
  auto conn = NewConnectionCreator()->Connect(c);
  EXPECT_TRUE(conn);
  EXPECT_EQ((*conn)->AsSerialRunner(), nullptr);
  return (*conn)->AsShellRunner();
}

// A zero timeout means no limit, as the quick command in the time-out test relies on.
ExecuteOnDeviceRequest Cmd(const std::string& line, std::chrono::nanoseconds timeout = 0ns) {
  ExecuteOnDeviceRequest r;
  r.Command.CommandLine = line;
  r.Command.Timeout = timeout;
  return r;
}

// Runs a command in the container outside the transport, for checks.
std::string InContainer(const std::string& line) {
  // Runs the docker client directly, with stderr discarded so only stdout comes back. It reads
  // until Read fails or returns 0 (end of stream), then waits for the process and ignores its exit
  // status.
  platform::ProcessOptions o;
  o.program = "docker";
  o.args = {"exec", g_docker->Get("CONTAINER"), "sh", "-c", line};
  o.stderr_mode = platform::Stdio::kNull;
  auto p = platform::StartProcess(o);
  if (!p) return "start failed: " + p.error().message();
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = (*p)->Stdout()->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  (void)(*p)->Wait();
  return out;
}

// The expected order is: --user if one is set, one --env per variable in map key order, the marker
// last as VETRA_EXEC_ID, then --interactive, the container, and sh -c with the line. An empty user
// or marker adds no argument.
TEST(DockerArgsTest, ExecArgumentOrder) {
  EXPECT_EQ(ExecArgs("c1", "tester", {{"A", "1"}, {"B", "x y"}}, "ls -l", ""),
            (std::vector<std::string>{"exec", "--user", "tester", "--env", "A=1", "--env", "B=x y", "--interactive",
                                      "c1", "sh", "-c", "ls -l"}));
  EXPECT_EQ(ExecArgs("c1", "", {}, "true", ""), (std::vector<std::string>{"exec", "--interactive", "c1", "sh", "-c", "true"}));
  // A command with a time limit carries its marker after the caller's variables.
  EXPECT_EQ(ExecArgs("c1", "", {{"A", "1"}}, "true", "m-1"),
            (std::vector<std::string>{"exec", "--env", "A=1", "--env", "VETRA_EXEC_ID=m-1", "--interactive", "c1", "sh",
                                      "-c", "true"}));
}

TEST(DockerTest, UserEnvironmentInputAndExitCodePassThrough) {
  REQUIRE_DOCKER();
  auto shell = Shell(Container("tester"));
  // One run checks the user, the environment, stdin passing, the split between stdout and stderr,
  // and the exit code together.
  auto req = Cmd("id -un; echo \"$A|$B\"; cat; echo oops >&2; exit 5");
  req.Command.EnvVars = {{"A", "1"}, {"B", "two words"}};
  // The explicit length of 11 keeps the embedded NUL byte, which a C-string constructor would cut
  // off, so stdin is checked byte for byte.
  req.StdIn = std::string("input\0bytes", 11);
  auto r = shell->ExecuteOnDevice(req, Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->StdOut, "tester\n1|two words\n" + std::string("input\0bytes", 11));
  EXPECT_EQ(r->StdErr, "oops\n");
  EXPECT_EQ(r->ExitCode, 5);
  EXPECT_FALSE(r->TimedOut);

  auto root = Shell(Container())->ExecuteOnDevice(Cmd("id -u"), Log());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->StdOut, "0\n");
  EXPECT_EQ(root->ExitCode, 0);
}

TEST(DockerTest, TimedOutCommandIsStoppedInsideTheContainer) {
  REQUIRE_DOCKER();
  auto shell = Shell(Container("tester"));
  auto start = std::chrono::steady_clock::now();
  // The limit leaves a loaded machine time to start the command; the bound is far below its end.
  auto r = shell->ExecuteOnDevice(Cmd("echo started; sleep 4242; echo never", 3s), Log());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().message();
  // A time-out is reported through TimedOut with exit code 0, and the output written before the
  // limit is kept.
  EXPECT_TRUE(r->TimedOut);
  EXPECT_EQ(r->ExitCode, 0);
  EXPECT_EQ(r->StdOut, "started\n");
  EXPECT_LT(took, 30s);
  // This checks that the sleep was killed inside the container, not only the local client. The `||
  // true` keeps the pipeline's status at 0 when grep counts nothing, so the output is exactly
  // "0\n".
  EXPECT_EQ(InContainer("ps -o args | grep -c '^sleep 4242' || true"), "0\n");

  // Without a limit the command just runs to its end.
  auto quick = shell->ExecuteOnDevice(Cmd("sleep 0.2; echo done", 0ns), Log());
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->StdOut, "done\n");
}

TEST(DockerTest, CopiesAFolderTree) {
  REQUIRE_DOCKER();
  testenv::TempFolder srcFolder("vdcp");
  const std::string& src = srcFolder.path();
  ASSERT_TRUE(base::file::MkdirAll(src + "/tree/b"));
  std::string bytes;
  // 70000 bytes of i*31 truncated to char cover every byte value, NUL included, so binary content
  // and a file larger than one read buffer are both checked.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 31);
  ASSERT_TRUE(base::file::WriteFile(src + "/tree/a.txt", "alpha\n"));
  ASSERT_TRUE(base::file::WriteFile(src + "/tree/b/c.bin", bytes));
  auto shell = Shell(Container());
  CopyToDeviceRequest req;
  req.SourcePath = src + "/tree";
  req.TargetPath = "/tmp/copied";
  ASSERT_TRUE(shell->CopyToDevice(req, Log()));
  auto r = shell->ExecuteOnDevice(Cmd("cat /tmp/copied/a.txt; cat /tmp/copied/b/c.bin"), Log());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->StdOut, "alpha\n" + bytes);

  // A missing source makes `docker cp` exit with status 1, and the error carries the transport's
  // prefix followed by that status.
  req.SourcePath = "/no/such/source";
  auto s = shell->CopyToDevice(req, Log());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to copy to docker container: exit status 1: ")) << s.error().message();
}

TEST(DockerTest, MissingProgramIsAnError) {
  REQUIRE_DOCKER();
  DockerOptions o;
  // A program name that is not on the search path. Connect still succeeds, and the lookup failure
  // surfaces as an error from the first command.
  o.program = "vetra-no-such-docker";
  auto conn = NewConnectionCreator(NewDockerUtils(o))->Connect(Container());
  ASSERT_TRUE(conn);  // nothing runs until the first command
  auto r = (*conn)->AsShellRunner()->ExecuteOnDevice(Cmd("true"), Log());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to execute command in docker container: exec: \"vetra-no-such-docker\": executable file not found in "
            "$PATH");
}

}  // namespace
}  // namespace connectable::docker
