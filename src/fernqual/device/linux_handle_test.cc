#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "base/file.h"
#include "base/log.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/device/fake_client_test.h"

namespace fernqual::device {
namespace {

using namespace std::chrono_literals;
using fernqual::testing::FakeClient;

constexpr const char* kB = "/home/dut/vetra/busybox";

struct Fixture {
  Fixture(const std::string& busybox = kB) {
    LinuxHandleOptions o;
    o.programDir = "/opt/vetra/tests/FLV2Q_2.0.1";
    o.env = [](const std::string& n) -> std::optional<std::string> {
      if (n == "NIMBUS_REGION") return "us-west-2";
      return std::nullopt;
    };
    o.sleep = [](std::chrono::nanoseconds) {};
    handle = NewLinuxHandle(client, o);
    handle->SetBusyBoxPath(busybox);
  }
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<CliActionsI> handle;
};

struct CommandCase {
  std::string op;
  std::function<void(CliActionsI&)> call;
  std::vector<std::string> lines;
};

// The command texts device makers read, for plain paths: exactly as documented.
TEST(LinuxHandleCommands, EveryOperationSendsItsCommandLines) {
  std::string b = kB;
  std::vector<std::string> which;
  for (const char* c : {"ps", "kill", "sh", "cp", "uname", "mkfifo", "grep", "chmod", "rm", "ln", "echo"})
    which.push_back(b + " which " + c);
  const CommandCase cases[] = {
      {"CheckCommands", [](CliActionsI& h) { (void)h.CheckCommands(); }, which},
      {"CheckSudo", [](CliActionsI& h) { (void)h.CheckSudo(); }, {"sudo id -u"}},
      {"CleanUp", [](CliActionsI& h) { (void)h.CleanUp("/home/dut/vetra"); }, {"sudo rm -rf /home/dut/vetra"}},
      {"CopyFileWithinDUT", [](CliActionsI& h) { (void)h.CopyFileWithinDUT("/a/b.jar", "/c/d.jar"); },
       {"sudo cp /a/b.jar /c/d.jar"}},
      {"CreateDirectory sudo", [](CliActionsI& h) { (void)h.CreateDirectory("/opt/rt", true); },
       {"sudo " + b + " mkdir -p /opt/rt"}},
      {"CreateDirectory", [](CliActionsI& h) { (void)h.CreateDirectory("/opt/rt", false); }, {b + " mkdir -p /opt/rt"}},
      {"CreateSystemUserAndGroup", [](CliActionsI& h) { (void)h.CreateSystemUserAndGroup(); },
       {"sudo " + b + " addgroup -S vetra_flc_group", "sudo " + b + " adduser -G vetra_flc_group -S vetra_flc_user"}},
      {"Delete", [](CliActionsI& h) { (void)h.Delete("/opt/rt"); }, {"sudo " + b + " rm -rf /opt/rt"}},
      {"Delete logs glob", [](CliActionsI& h) { (void)h.Delete("/tmp/vetra-fernleaf-*"); },
       {"sudo " + b + " rm -rf /tmp/vetra-fernleaf-*"}},
      {"DeleteSystemUserNameAndGroup", [](CliActionsI& h) { (void)h.DeleteSystemUserNameAndGroup(true); },
       {"sudo " + b + " delgroup vetra_flc_group", "sudo " + b + " deluser vetra_flc_user"}},
      {"GetJavaVersion", [](CliActionsI& h) { (void)h.GetJavaVersion(); }, {"java -version 2>&1"}},
      {"InitNucleusInstall", [](CliActionsI& h) { (void)h.InitNucleusInstall("/opt/rt", "/home/dut/vetra/Fernleaf.jar"); },
       {"sudo java -Droot=/opt/rt -Dlog.store=FILE -jar  -Dlog.level=DEBUG /home/dut/vetra/Fernleaf.jar "
        "--nimbus-region us-west-2 -u vetra_flc_user:vetra_flc_group --start false"}},
      {"InterruptProcess", [](CliActionsI& h) { (void)h.InterruptProcess(4242); }, {"sudo " + b + " kill -SIGTERM 4242"}},
      {"ReadFileFromDut", [](CliActionsI& h) { (void)h.ReadFileFromDut("/opt/rt/config/effectiveConfig.yaml"); },
       {"sudo " + b + " cat /opt/rt/config/effectiveConfig.yaml"}},
      {"RemoveBusyBoxFromDevice", [](CliActionsI& h) { (void)h.RemoveBusyBoxFromDevice(); }, {"sudo rm -rf " + b}},
      {"Setup", [](CliActionsI& h) { (void)h.Setup("/home/dut/vetra"); },
       {"sudo rm -rf /home/dut/vetra", "mkdir -p /home/dut/vetra", "mkdir -p /home/dut/vetra", "chmod +x " + b}},
      {"StopAllNucleusInstance", [](CliActionsI& h) { (void)h.StopAllNucleusInstance(); },
       {"sudo " + b + " ps -o pid,args"}},
      {"UnzipFileInDut", [](CliActionsI& h) { (void)h.UnzipFileInDut("/home/dut/vetra/n.zip", "/opt/rt/alts/init/distro", 600s); },
       {"sudo " + b + " mkdir -p /opt/rt/alts/init/distro", "sudo " + b + " unzip /home/dut/vetra/n.zip -d /opt/rt/alts/init/distro"}},
      {"UnzipFileInDut here", [](CliActionsI& h) { (void)h.UnzipFileInDut("/home/dut/vetra/n.zip", "", 600s); },
       {"sudo " + b + " unzip /home/dut/vetra/n.zip"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.call(*f.handle);
    EXPECT_EQ(f.client->Lines(), c.lines) << c.op;
  }
}

// Paths that need quoting stay one literal word each; nothing in them becomes shell syntax.
TEST(LinuxHandleCommands, PathsAreQuotedForTheShell) {
  const std::string b = "/home/dut/my dir/busybox";
  const std::string qb = "'/home/dut/my dir/busybox'";
  const CommandCase cases[] = {
      {"CleanUp", [](CliActionsI& h) { (void)h.CleanUp("/home/dut/x $(reboot)"); }, {"sudo rm -rf '/home/dut/x $(reboot)'"}},
      {"Delete", [](CliActionsI& h) { (void)h.Delete("/opt/it's here"); }, {"sudo " + qb + " rm -rf '/opt/it'\\''s here'"}},
      {"CopyFileWithinDUT", [](CliActionsI& h) { (void)h.CopyFileWithinDUT("/a b", "/c;d"); }, {"sudo cp '/a b' '/c;d'"}},
      {"CreateDirectory", [](CliActionsI& h) { (void)h.CreateDirectory("/opt/r t", true); }, {"sudo " + qb + " mkdir -p '/opt/r t'"}},
      {"UnzipFileInDut", [](CliActionsI& h) { (void)h.UnzipFileInDut("/z z.zip", "/d d", 0s); },
       {"sudo " + qb + " mkdir -p '/d d'", "sudo " + qb + " unzip '/z z.zip' -d '/d d'"}},
      {"CheckSudo", [](CliActionsI& h) { (void)h.CheckSudo(); }, {"sudo id -u"}},
      {"ReadFileFromDut", [](CliActionsI& h) { (void)h.ReadFileFromDut("/a&b"); }, {"sudo " + qb + " cat '/a&b'"}},
      {"RemoveBusyBoxFromDevice", [](CliActionsI& h) { (void)h.RemoveBusyBoxFromDevice(); }, {"sudo rm -rf " + qb}},
  };
  for (const auto& c : cases) {
    Fixture f(b);
    c.call(*f.handle);
    EXPECT_EQ(f.client->Lines(), c.lines) << c.op;
  }
  Fixture f(b);
  auto refused = f.handle->StartKernelWithLoader("/opt/r t");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(f.client->Lines().empty());
}

// Deletes as root of paths that must never go: refused with a clear error, nothing sent.
TEST(LinuxHandleCommands, UnsafeDeletesAreRefused) {
  for (const std::string p : {"", "/", "//", "relative/dir", "/usr", "/etc/", "/home", "/opt/rt/../..", "/tmp",
                              "/tmp/vetra-*", "/var"}) {
    Fixture f;
    auto clean = f.handle->CleanUp(p);
    ASSERT_FALSE(clean) << p;
    EXPECT_NE(clean.error().message().find("refusing to delete"), std::string::npos) << clean.error().message();
    EXPECT_FALSE(f.handle->Delete(p)) << p;
    EXPECT_FALSE(f.handle->Setup(p)) << p;
    EXPECT_TRUE(f.client->Lines().empty()) << p;
  }
  Fixture f("/busybox");
  EXPECT_FALSE(f.handle->CleanUp("/tmp/vetra-fernleaf-*")) << "the glob is for Delete only";
}

TEST(LinuxHandleExecute, PrefixTimeoutEnvironmentAndSecretsOutOfTheLog) {
  auto sink = std::make_shared<base::log::MemorySink>();
  auto old = base::log::Console();
  base::log::SetDefaultLogger(sink)->SetLevel(base::log::Level::kDebug);
  Fixture f;
  f.client->Output("printenv", "PATH=/usr/bin");
  CliCommand c;
  c.Command = "printenv";
  c.CommandPrefix = "sudo";
  c.Timeout = 5s;
  c.EnvVars = {{"NIMBUS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI"}, {"NIMBUS_SESSION_TOKEN", "tok3n"}, {"MODE", "fast"}};
  auto r = f.handle->Execute(c);
  ASSERT_TRUE(r);
  auto sent = f.client->Executed().at(0);
  EXPECT_EQ(sent.Command.CommandLine, "sudo printenv");
  EXPECT_EQ(sent.Command.Timeout, 5s);
  EXPECT_EQ(sent.Command.EnvVars, c.EnvVars);
  EXPECT_EQ(sent.DeviceName, "");
  std::string log = sink->Text();
  EXPECT_NE(log.find("Command executing on DUT: sudo printenv"), std::string::npos) << log;
  EXPECT_NE(log.find("Envars for command executing on DUT: map[string]string{\"MODE\":\"fast\", \"NIMBUS_SECRET_ACCESS_KEY\":\"****\""), std::string::npos) << log;
  EXPECT_NE(log.find("Command stdout response: PATH=/usr/bin"), std::string::npos) << log;
  EXPECT_EQ(log.find("wJalrXUtnFEMI"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok3n"), std::string::npos) << log;

  // A file read keeps its content out of the log.
  f.client->Output(" cat ", "-----BEGIN PRIVATE KEY-----");
  auto bytes = f.handle->ReadFileFromDut("/greengrass/v2/privKey.key");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "-----BEGIN PRIVATE KEY-----");
  EXPECT_EQ(sink->Text().find("BEGIN PRIVATE KEY"), std::string::npos);
  base::log::SetDefaultLogger(old->sink());
}

TEST(LinuxHandleChecks, SudoAndCommands) {
  {
    Fixture f;
    f.client->Output("id -u", "0\n");
    EXPECT_TRUE(f.handle->CheckSudo());
    f.client->Output("id -u", "1000\n");
    EXPECT_EQ(f.handle->CheckSudo().error().message(), "your device doesn't have root permissions");
    f.client->Fail("id -u", 1, "sudo: a password is required");
    EXPECT_EQ(f.handle->CheckSudo().error().message(), "your device doesn't have sudo permissions");
  }
  Fixture f;
  f.client->Fail("which ln", 1);
  f.client->Fail("which mkfifo", 1);
  EXPECT_EQ(f.handle->CheckCommands().error().message(),
            "The following command(s) are not present in your device - mkfifo, ln. Please make sure these commands "
            "are present in your device.");
}

TEST(LinuxHandleBusyBox, ArchitectureChoosesTheHostFile) {
  Fixture f;
  f.client->contextValue = "\"ARMv7l\"";
  ASSERT_TRUE(f.handle->Setup("/home/dut/vetra"));
  EXPECT_EQ(f.client->ContextPaths(), std::vector<std::string>{"devicePool.features[?(@.name == 'arch')][0].value"});
  auto copies = f.client->Copied();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].SourcePath, "/opt/vetra/tests/FLV2Q_2.0.1/suite/resources/busybox/busybox-ARMv7l");
  EXPECT_EQ(copies[0].TargetPath, kB);
  EXPECT_FALSE(copies[0].UseSudo);
  EXPECT_EQ(copies[0].DeviceName, "");

  Fixture mips;
  mips.client->contextValue = "\"mips\"";
  EXPECT_EQ(mips.handle->CopyBusyBoxToDevice().error().message(),
            "only the following CPU architectures are supported : x86_64, armv6l, armv7l, aarch64");
  EXPECT_TRUE(mips.client->Copied().empty());

  Fixture none;
  none.client->contextError = vetraclient::Error(vetraclient::GetContextValueUnresolvedJsonPathsError{"couldn't get value of devicePool.features[?(@.name == 'arch')][0].value", {}});
  EXPECT_EQ(none.handle->Setup("/home/dut/vetra").error().message(),
            "couldn't get value of devicePool.features[?(@.name == 'arch')][0].value");

  Fixture chmod;
  chmod.client->Fail("chmod +x", 1);
  EXPECT_EQ(chmod.handle->CopyBusyBoxToDevice().error().message(), "error setting busybox to run as executable");
}

TEST(LinuxHandleVersions, ParseVersionForms) {
  Fixture f;
  struct C {
    std::string out, want;
  } cases[] = {
      {"java version \"1.8.0_292\"\nJava(TM) SE Runtime Environment", "1.8.0"},
      {"openjdk version \"11.0.11\" 2021-04-20\nOpenJDK Runtime", "11.0.11"},
      {"openjdk version \"1.7.0_80\"", "1.7.0"},
      {"java version \"1.8\"", "1.8"},
      {"openjdk version \"17\" 2021-09-14\nOpenJDK Runtime Environment (build 17+35)", "17"},
      {"openjdk version \"21-ea\" 2023-09-19", "21"},
  };
  for (const auto& c : cases) {
    auto v = f.handle->ParseVersion(c.out);
    ASSERT_TRUE(v) << c.out;
    EXPECT_EQ(*v, c.want) << c.out;
  }
  auto bad = f.handle->ParseVersion("bash: java: command not found\nsecond 1.2.3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to parse Java version from output: bash: java: command not found");
}

TEST(LinuxHandleVersions, JavaMissingLooksAtThePath) {
  Fixture f;
  f.client->Fail("java -version", 127, "sh: java: not found");
  f.client->Output("printenv PATH", "/usr/bin:/bin");
  auto v = f.handle->GetJavaVersion();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message().rfind("Failed to run Java version command with error: ", 0), 0u);
  EXPECT_EQ(f.client->Lines(), (std::vector<std::string>{"java -version 2>&1", std::string("sudo ") + kB + " printenv PATH"}));
  EXPECT_EQ(f.client->Executed()[0].Command.Timeout, 30s);
}

using Reply = vetraclient::Result<vetraclient::ExecuteOnDeviceResponse>;

// A device whose `ps` lists `procs` (pid and command line) while they live; SIGTERM ends the
// pids not in `stubborn`, SIGKILL ends any pid unless `unkillable`.
struct FakeProcesses {
  std::map<int, std::string> procs;
  std::set<int> stubborn;
  bool unkillable = false;

  void Attach(FakeClient& client) {
    client.On("ps -o pid,args", [this](const std::string&) -> Reply {
      vetraclient::ExecuteOnDeviceResponse r;
      r.StdOut = "  PID COMMAND\n";
      for (const auto& [pid, args] : procs) r.StdOut += "  " + std::to_string(pid) + " " + args + "\n";
      return r;
    });
    client.On("kill -", [this](const std::string& line) -> Reply {
      bool term = base::Contains(line, "-SIGTERM");
      for (auto it = procs.begin(); it != procs.end();) {
        bool named = base::Contains(line + " ", " " + std::to_string(it->first) + " ");
        bool ends = named && (term ? !stubborn.count(it->first) : !unkillable);
        it = ends ? procs.erase(it) : std::next(it);
      }
      return vetraclient::ExecuteOnDeviceResponse{};
    });
  }
};

TEST(LinuxHandleProcesses, LoaderStartsInTheBackgroundAndMustStayUp) {
  const std::string loader = "/opt/rt/alts/current/distro/bin/loader";
  const std::string wrapper = "sudo sh -c exec </dev/null >/opt/rt/loader-start.log 2>&1; chmod +x " + loader +
                              " && exec " + loader;
  {
    Fixture f;
    FakeProcesses ps;
    ps.procs = {{4241, wrapper}, {4250, "grep -i bin/loader"}};
    ps.Attach(*f.client);
    f.client->On(loader + "' </dev/null", [&](const std::string&) -> Reply {
      ps.procs[4242] = loader;
      return vetraclient::ExecuteOnDeviceResponse{};
    });
    auto pid = f.handle->StartKernelWithLoader("/opt/rt");
    ASSERT_TRUE(pid) << pid.error().message();
    EXPECT_EQ(*pid, 4242) << "the wrapper and the listing are not the loader";
    EXPECT_EQ(f.client->Lines()[0],
              "sudo sh -c 'exec </dev/null >/opt/rt/loader-start.log 2>&1; chmod +x " + loader + " && exec " + loader +
                  "' </dev/null >/dev/null 2>&1 &");
    for (const auto& l : f.client->Lines()) EXPECT_FALSE(base::Contains(l, "runLoader.sh")) << l;
  }
  {
    // It never shows up: the error says so, with what the loader wrote.
    Fixture f;
    FakeProcesses ps;
    ps.procs = {{4241, wrapper}};
    ps.Attach(*f.client);
    f.client->Output("cat /opt/rt/logs/loader.log", "level=error msg=\"cannot start the runtime\" err=\"java: not found\"\n");
    auto pid = f.handle->StartKernelWithLoader("/opt/rt");
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().message().rfind("the runtime did not come up: its loader " + loader + " is not running", 0), 0u)
        << pid.error().message();
    EXPECT_TRUE(base::Contains(pid.error().message(), "java: not found")) << pid.error().message();
  }
  {
    // It shows up and ends at once.
    Fixture f;
    int looks = 0;
    f.client->On("ps -o pid,args", [&](const std::string&) -> Reply {
      vetraclient::ExecuteOnDeviceResponse r;
      if (++looks == 1) r.StdOut = "4242 " + loader + "\n";
      return r;
    });
    EXPECT_FALSE(f.handle->StartKernelWithLoader("/opt/rt"));
  }
}

TEST(LinuxHandleProcesses, StopEndsTheRuntimesOwnProcessesAndWaitsForThem) {
  auto log = std::make_shared<base::log::MemorySink>();
  auto old = base::log::Console();
  base::log::SetDefaultLogger(log);
  const std::map<int, std::string> device = {
      {100, "sudo java -jar /opt/rt/lib/Fernleaf.jar"},  // a wrapper: its child is the runtime
      {101, "java -Droot=/opt/rt -Dlog.store=FILE -jar /opt/rt/alts/current/distro/lib/Fernleaf.jar"},
      {102, "grep -i fernleaf.jar"},
      {103, "/opt/rt/alts/current/distro/bin/fernleaf-nucleus"},
      {104, "/opt/rt/alts/current/distro/bin/loader"},
      {105, "sshd: dut@notty"}};
  {
    Fixture f;
    FakeProcesses ps;
    ps.procs = device;
    ps.stubborn = {103};
    ps.Attach(*f.client);
    ASSERT_TRUE(f.handle->StopAllNucleusInstance());
    EXPECT_EQ(ps.procs, (std::map<int, std::string>{{100, device.at(100)}, {102, device.at(102)}, {105, device.at(105)}}));
    std::vector<std::string> kills;
    for (const auto& l : f.client->Lines())
      if (base::Contains(l, " kill ")) kills.push_back(l);
    EXPECT_EQ(kills, (std::vector<std::string>{std::string("sudo ") + kB + " kill -SIGTERM 101",
                                               std::string("sudo ") + kB + " kill -SIGTERM 103",
                                               std::string("sudo ") + kB + " kill -SIGTERM 104",
                                               std::string("sudo ") + kB + " kill -KILL 103"}));
    EXPECT_TRUE(base::Contains(log->Text(), "Runtime processes 103 did not stop within 30 s of SIGTERM: killing them"));
  }
  {
    Fixture f;
    FakeProcesses ps;
    ps.procs = device;
    ps.stubborn = {101};
    ps.unkillable = true;
    ps.Attach(*f.client);
    auto s = f.handle->StopAllNucleusInstance();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "runtime processes 101 are still running after SIGKILL");
  }
  base::log::SetDefaultLogger(old->sink());

  Fixture gone;
  gone.client->Fail("kill -SIGTERM", 1);
  EXPECT_TRUE(gone.handle->InterruptProcess(7));
  gone.client->Fail("kill -SIGTERM", 2, "permission denied");
  EXPECT_FALSE(gone.handle->InterruptProcess(7));
}

TEST(LinuxHandleUsers, InUseCountsAsDone) {
  Fixture f;
  f.client->Fail("addgroup", 1, "addgroup: group 'vetra_flc_group' in use");
  f.client->Fail("adduser", 1, "adduser: user 'vetra_flc_user' in use");
  EXPECT_TRUE(f.handle->CreateSystemUserAndGroup());
  Fixture g;
  g.client->Fail("addgroup", 1, "addgroup: permission denied");
  EXPECT_FALSE(g.handle->CreateSystemUserAndGroup());
  EXPECT_EQ(g.client->Lines().size(), 1u);

  Fixture d;
  d.client->Fail("delgroup", 1, "no such group");
  EXPECT_FALSE(d.handle->DeleteSystemUserNameAndGroup(false));
  EXPECT_EQ(d.client->Lines().size(), 1u);
  // Ignoring errors, a group that could not go before its user goes after it.
  Fixture p;
  p.client->Fail("delgroup", 1, "delgroup: 'vetra_flc_user' still has 'vetra_flc_group' as their primary group!");
  EXPECT_TRUE(p.handle->DeleteSystemUserNameAndGroup(true));
  auto lines = p.client->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("deluser vetra_flc_user"), std::string::npos);
  EXPECT_NE(lines[2].find("delgroup vetra_flc_group"), std::string::npos);
}

TEST(LinuxHandleFiles, WriteFileToDutUsesATemporaryFileAndRemovesIt) {
  Fixture f;
  ASSERT_TRUE(f.handle->WriteFileToDut("recipe: 1\n", "/home/dut/vetra/recipe.yaml"));
  auto copies = f.client->Copied();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].TargetPath, "/home/dut/vetra/recipe.yaml");
  EXPECT_NE(copies[0].SourcePath.find("/vetra-component"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(copies[0].SourcePath));

  // Under the process's TMPDIR (the runner's per-run folder), gone after a failed copy too.
  auto tmp = std::filesystem::path(::testing::TempDir()) / "vetra-tmpdir";
  std::filesystem::create_directories(tmp);
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  struct FailingCopy : FakeClient {
    vetraclient::Result<vetraclient::CopyToDeviceResponse> CopyToDevice(const vetraclient::CopyToDeviceRequest& r) override {
      source = r.SourcePath;
      return std::unexpected(vetraclient::Error("connection lost"));
    }
    std::string source;
  };
  auto failing = std::make_shared<FailingCopy>();
  EXPECT_FALSE(NewLinuxHandle(failing)->WriteFileToDut("key", "/home/dut/vetra/privKey.key"));
  EXPECT_EQ(std::filesystem::path(failing->source).parent_path(), tmp);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);

  EXPECT_EQ(f.handle->GetFlCliExecutable("/opt/rt"), "/opt/rt/bin/fernleaf-cli");
  EXPECT_EQ(f.handle->OsPathSeparator(), "/");
}

TEST(GetHandle, OnlyLinuxAfterItsCloudSession) {
  auto client = std::make_shared<FakeClient>();
  LinuxHandleOptions o;
  o.newSession = [] { return base::Result<nimbus::Session>(nimbus::Session{}); };
  EXPECT_TRUE(GetHandle("Linux", client, o));
  o.newSession = [] { return base::Result<nimbus::Session>(base::Err("a region is required to make a nimbus session")); };
  auto noSession = GetHandle("linux", client, o);
  ASSERT_FALSE(noSession);
  EXPECT_EQ(noSession.error().message(), "a region is required to make a nimbus session");
  auto win = GetHandle("Windows", client);
  ASSERT_FALSE(win);
  EXPECT_EQ(win.error().message(), "provided operating system \"windows\" is not supported by tool");
  CommonActions common(client);
  EXPECT_THROW(common.CheckSudo(), base::Panic);
}

}  // namespace
}  // namespace fernqual::device
