// The Linux device handle: busybox-based command lines, with device paths quoted for the
// shell (plain paths print as they are, so the command texts stay the documented ones).
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <re2/re2.h>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/shell_quote.h"
#include "base/strings.h"
#include "fernqual/cloud/session.h"
#include "fernqual/common/strings.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/device/path_guard.h"
#include "vetra/config/products.h"

namespace fernqual::device {

namespace {

using base::ShellQuote;
using Response = vetraclient::ExecuteOnDeviceResponse;

constexpr std::array<const char*, 11> kRequiredCommands = {"ps",     "kill", "sh", "cp",  "uname", "mkfifo",
                                                           "grep",   "chmod", "rm", "ln", "echo"};
constexpr const auto& kArchitectures = config::kFernleafV2Architectures;
constexpr const char* kArchPath = "devicePool.features[?(@.name == 'arch')][0].value";
constexpr const char* kInstallTemplate =
    "java -Droot={{.nucleusRootDir}} -Dlog.store=FILE -jar  -Dlog.level=DEBUG {{.installJarPath}} --nimbus-region "
    "{{.NIMBUS_REGION}} -u {{.flUser}} --start false";
// The loader starts in the background of a root shell that writes nothing into the SSH
// session's folder: its own output goes to a file in the root, read back should it not come up.
constexpr const char* kLoaderTemplate =
    "sh -c 'exec </dev/null >{{.rootPath}}/loader-start.log 2>&1; chmod +x {{.rootPath}}/alts/current/distro/bin/loader "
    "&& exec {{.rootPath}}/alts/current/distro/bin/loader' </dev/null >/dev/null 2>&1 &";
constexpr const char* kPidPattern = R"(^(\d*)\s)";
constexpr const char* kLoaderSuffix = "/alts/current/distro/bin/loader";
// How long the loader has to appear, and how long it must then stay up, before the runtime
// counts as started.
constexpr auto kLoaderAppear = std::chrono::seconds(10);
constexpr auto kLoaderSettle = std::chrono::seconds(2);
// How long the runtime has to end after SIGTERM, and after SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(30);
constexpr auto kKillGrace = std::chrono::seconds(5);
constexpr auto kPollEvery = std::chrono::milliseconds(500);

// Go's strconv.Atoi, with its error text.
base::Result<int> Atoi(const std::string& s) {
  auto bad = [&] { return base::Err(base::Sprintf("strconv.Atoi: parsing %q: invalid syntax", s)); };
  if (s.empty()) return bad();
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return bad();
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return bad();
    v = v * 10 + (s[i] - '0');
    if (v > 2147483647LL) return base::Err(base::Sprintf("strconv.Atoi: parsing %q: value out of range", s));
  }
  return static_cast<int>(s[0] == '-' ? -v : v);
}

// One process of a `ps -o pid,args` listing.
struct PsEntry {
  int pid = 0;
  std::vector<std::string> args;
};

std::vector<PsEntry> ParsePs(const std::string& listing) {
  std::vector<PsEntry> out;
  for (const auto& raw : base::Split(listing, "\n")) {
    std::vector<std::string> words;
    for (auto& w : base::Split(base::TrimSpace(raw), " "))
      if (!w.empty()) words.push_back(std::string(w));
    if (words.size() < 2) continue;
    auto pid = Atoi(words[0]);
    if (!pid || *pid <= 0) continue;  // the heading
    out.push_back({*pid, std::vector<std::string>(words.begin() + 1, words.end())});
  }
  return out;
}

// The runtime's own processes: its loader, its native runtime and the Java process of
// Fernleaf.jar. Only the program each line runs counts, so the wrappers in front of them
// (sudo, sh -c) and the listing's own command never match.
bool IsRuntimeProcess(const PsEntry& e) {
  const std::string& program = e.args[0];
  if (program.ends_with(kLoaderSuffix) || program.ends_with("/bin/fernleaf-nucleus")) return true;
  std::string base = program.substr(program.rfind('/') + 1);
  if (base != "java") return false;
  return std::any_of(e.args.begin() + 1, e.args.end(),
                     [](const std::string& a) { return base::Contains(base::ToLower(a), "fernleaf.jar"); });
}

class LinuxHandle : public CommonActions {
 public:
  LinuxHandle(std::shared_ptr<vetraclient::Client> client, LinuxHandleOptions options)
      : CommonActions(std::move(client)), options_(std::move(options)) {
    if (!options_.env) options_.env = ProcessEnv;
    if (!options_.sleep) options_.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  }

  base::Status CheckCommands() override {
    std::vector<std::string> missing;
    for (const char* c : kRequiredCommands)
      if (!Run(base::Sprintf("%v which %v", B(), c), false)) missing.push_back(c);
    if (missing.empty()) return base::Ok();
    return base::Err("The following command(s) are not present in your device - " + base::Join(missing, ", ") +
                     ". Please make sure these commands are present in your device.");
  }

  base::Status CheckSudo() override {
    auto r = Run("id -u", true);
    if (!r) return base::Err("your device doesn't have sudo permissions");
    if (base::TrimSpace(r->StdOut) == "0") return base::Ok();
    return base::Err("your device doesn't have root permissions");
  }

  base::Status CleanUp(const std::string& dir) override {
    if (auto s = CheckDeletablePath(dir); !s) return s;
    return Status(Run(base::Sprintf("rm -rf %v", ShellQuote(dir)), true));
  }

  base::Status CopyBusyBoxToDevice() override {
    auto log = base::log::Console();
    vetraclient::GetContextValueRequest req;
    req.JsonPath = kArchPath;
    auto value = client().GetContextValue(req);
    if (!value) return base::Err(base::Error(value.error()));
    std::string arch = value->Value.value_or("");
    size_t b = arch.find_first_not_of('"'), e = arch.find_last_not_of('"');
    arch = b == std::string::npos ? "" : arch.substr(b, e - b + 1);
    log->Info("Device architecture: " + arch);
    std::string lower = base::ToLower(arch);
    if (std::find(kArchitectures.begin(), kArchitectures.end(), lower) == kArchitectures.end())
      return base::Err(base::Sprintf("only the following CPU architectures are supported : %s, %s, %s, %s",
                                     kArchitectures[0], kArchitectures[1], kArchitectures[2], kArchitectures[3]));
    std::string dir = options_.programDir;
    if (dir.empty()) {
      auto exe = base::path::ExecutableDir();
      if (!exe) return base::Err(exe.error());
      dir = *exe;
    }
    std::string source = base::path::Join(dir, "suite", "resources", "busybox", "busybox-" + arch);
    size_t slash = busybox_.rfind('/');
    std::string parent = slash == std::string::npos ? "" : busybox_.substr(0, slash);
    if (auto r = Run(base::Sprintf("mkdir -p %v", ShellQuote(parent)), false); !r) return base::Err(base::Error(r.error()));
    if (auto s = CopyFileToDut(source, busybox_); !s) return s;
    if (!Run(base::Sprintf("chmod +x %v", B()), false)) return base::Err("error setting busybox to run as executable");
    return base::Ok();
  }

  base::Result<std::string> CopyFileFromDut(const std::string& devicePath, const std::string& hostPath) override {
    auto bytes = ReadFileFromDut(devicePath);
    if (!bytes) return bytes;
    if (auto s = base::file::WriteFile(hostPath, *bytes, 0644); !s) return base::Err(s.error());
    return bytes;
  }

  base::Status CopyFileWithinDUT(const std::string& source, const std::string& destination) override {
    return Status(Run(base::Sprintf("cp %v %v", ShellQuote(source), ShellQuote(destination)), true));
  }

  base::Status CreateDirectory(const std::string& path, bool withSudo) override {
    return Status(Run(base::Sprintf("%v mkdir -p %v", B(), ShellQuote(path)), withSudo));
  }

  base::Status CreateSystemUserAndGroup() override {
    if (auto r = Run(base::Sprintf("%v addgroup -S %v", B(), kFlcGroup), true); !r && !InUse(r.error()))
      return base::Err(base::Error(r.error()));
    if (auto r = Run(base::Sprintf("%v adduser -G %v -S %v", B(), kFlcGroup, kFlcUser), true); !r && !InUse(r.error()))
      return base::Err(base::Error(r.error()));
    return base::Ok();
  }

  base::Status Delete(const std::string& path) override {
    if (auto s = CheckDeletablePath(path, true); !s) return s;
    // The logs glob must stay a glob; every other path is one literal word.
    std::string target = path == kDeploymentLogsGlob ? path : ShellQuote(path);
    return Status(Run(base::Sprintf("%v rm -rf %v", B(), target), true));
  }

  base::Status DeleteSystemUserNameAndGroup(bool ignoreErrors) override {
    std::string delgroup = base::Sprintf("%v delgroup %v", B(), kFlcGroup);
    auto group = Run(delgroup, true);
    if (!group && !ignoreErrors) return base::Err(base::Error(group.error()));
    auto user = Run(base::Sprintf("%v deluser %v", B(), kFlcUser), true);
    if (!user && !ignoreErrors) return base::Err(base::Error(user.error()));
    // The group is the user's primary group, which the tools keep while the user exists: once
    // the user is gone it can go too, so that no group is left behind.
    if (!group && user) (void)Run(delgroup, true);
    return base::Ok();
  }

  std::string GetFlCliExecutable(const std::string& rootPath) override {
    auto s = FormatString("{{.rootPath}}/bin/{{.flCliExecutable}}",
                          {{"rootPath", rootPath}, {"flCliExecutable", "fernleaf-cli"}});
    return s ? *s : "";
  }

  base::Result<std::string> GetJavaVersion() override {
    auto log = base::log::Console();
    auto r = Run("java -version 2>&1", false, Timeout(TimeoutKind::JavaVersionTimeout));
    if (!r) {
      log->Warn(base::Sprintf("Failed to run Java version command with error: %v", r.error().message()));
      auto path = Run(base::Sprintf("%v printenv %v", B(), "PATH"), true);
      if (!path) {
        log->Warn(base::Sprintf("Encountered error looking into PATH variable: %v", path.error().message()));
      } else {
        log->Warn(base::Sprintf("Please ensure java is available in the PATH that VETRA SSH session inherits: %v",
                                path->StdOut));
      }
      return base::Err(base::Sprintf("Failed to run Java version command with error: %v", r.error().message()));
    }
    return ParseVersion(r->StdOut);
  }

  base::Status InitNucleusInstall(const std::string& rootPath, const std::string& jarPath) override {
    auto cmd = FormatString(kInstallTemplate, {{"nucleusRootDir", ShellQuote(rootPath)},
                                               {"installJarPath", ShellQuote(jarPath)},
                                               {"NIMBUS_REGION", ShellQuote(options_.env("NIMBUS_REGION").value_or(""))},
                                               {"flUser", kFlcUserSpec}});
    if (!cmd) return base::Err(cmd.error());
    return Status(Run(*cmd, true));
  }

  base::Status InterruptProcess(int pid) override {
    auto r = Run(base::Sprintf("%v kill -SIGTERM %v", B(), pid), true);
    if (r) return base::Ok();
    if (auto* failed = r.error().As<vetraclient::ExecuteOnDeviceCommandFailedError>();
        failed && failed->Response.ExitCode == 1) {
      base::log::Console()->Warn(
          base::Sprintf("Cannot interrupt process with pid %v, it might have stopped already", pid));
      return base::Ok();
    }
    return base::Err(base::Error(r.error()));
  }

  std::string OsPathSeparator() override { return "/"; }

  base::Result<std::string> ReadFileFromDut(const std::string& devicePath) override {
    CliCommand c{base::Sprintf("%v cat %v", B(), ShellQuote(devicePath)), {}, {}, kSudo, true, false};
    auto r = Execute(c);
    if (!r) return base::Err(base::Error(r.error()));
    return r->StdOut;
  }

  base::Status RemoveBusyBoxFromDevice() override {
    if (auto s = CheckDeletablePath(busybox_); !s) return s;
    return Status(Run(base::Sprintf("rm -rf %v", B()), true));
  }

  void SetBusyBoxPath(const std::string& path) override { busybox_ = path; }

  base::Status Setup(const std::string& dir) override {
    // The scratch folder is emptied as root: an unsafe path stops the set-up before that.
    if (auto s = CheckDeletablePath(dir); !s) return s;
    (void)Run(base::Sprintf("rm -rf %v", ShellQuote(dir)), true);
    (void)Run(base::Sprintf("mkdir -p %v", ShellQuote(dir)), false);
    return CopyBusyBoxToDevice();
  }

  base::Result<int> StartKernelWithLoader(const std::string& rootPath) override {
    // The root lands inside a quoted script line that a second shell reads again: only a
    // path that needs no quoting can be passed through both.
    if (rootPath.empty() || ShellQuote(rootPath) != rootPath)
      return base::Err(base::Sprintf("installation root %q cannot be passed to the device shell: use letters, "
                                     "digits and / . _ - only",
                                     rootPath));
    auto cmd = FormatString(kLoaderTemplate, {{"rootPath", rootPath}});
    if (!cmd) return base::Err(cmd.error());
    if (auto r = Run(*cmd, true); !r) return base::Err(base::Error(r.error()));
    const std::string loader = rootPath + kLoaderSuffix;
    auto findLoader = [&]() -> base::Result<int> {
      auto ps = ListProcesses();
      if (!ps) return base::Err(ps.error());
      for (const auto& e : *ps)
        if (e.args[0] == loader) return e.pid;
      return 0;
    };
    int pid = 0;
    for (auto waited = std::chrono::nanoseconds(0); waited < kLoaderAppear; waited += kPollEvery) {
      auto found = findLoader();
      if (!found) return base::Err(found.error());
      if ((pid = *found) != 0) break;
      options_.sleep(kPollEvery);
    }
    if (pid != 0) {
      // A loader that cannot start the runtime ends at once: it must still be there a moment later.
      options_.sleep(kLoaderSettle);
      auto again = findLoader();
      if (!again) return base::Err(again.error());
      if (*again == pid) return pid;
    }
    return base::Err(base::Sprintf("the runtime did not come up: its loader %s is not running%s", loader,
                                   LoaderOutput(rootPath)));
  }

  base::Status StopAllNucleusInstance() override {
    auto running = RuntimePids();
    if (!running) return base::Err(running.error());
    if (running->empty()) return base::Ok();
    for (int pid : *running) (void)InterruptProcess(pid);
    auto left = WaitForRuntimeEnd(kStopGrace);
    if (!left) return base::Err(left.error());
    if (left->empty()) return base::Ok();
    base::log::Console()->Warn(base::Sprintf("Runtime processes %v did not stop within %d s of SIGTERM: killing them",
                                             base::Join(PidTexts(*left), " "), kStopGrace.count()));
    (void)Run(base::Sprintf("%v kill -KILL %v", B(), base::Join(PidTexts(*left), " ")), true);
    left = WaitForRuntimeEnd(kKillGrace);
    if (!left) return base::Err(left.error());
    if (left->empty()) return base::Ok();
    return base::Err(base::Sprintf("runtime processes %v are still running after SIGKILL",
                                   base::Join(PidTexts(*left), " ")));
  }

  base::Status UnzipFileInDut(const std::string& zipPath, const std::string& targetDir,
                              std::chrono::nanoseconds timeout) override {
    std::string cmd = base::Sprintf("%v unzip %v", B(), ShellQuote(zipPath));
    if (!targetDir.empty()) {
      if (auto r = Run(base::Sprintf("%v mkdir -p %v", B(), ShellQuote(targetDir)), true); !r)
        return base::Err(base::Error(r.error()));
      cmd = base::Sprintf("%v -d %v", cmd, ShellQuote(targetDir));
    }
    return Status(Run(cmd, true, timeout));
  }

 private:
  std::string B() const { return ShellQuote(busybox_); }

  base::Result<std::vector<PsEntry>> ListProcesses() {
    auto ps = Run(base::Sprintf("%v ps -o pid,args", B()), true);
    if (!ps) return base::Err(base::Error(ps.error()));
    return ParsePs(ps->StdOut);
  }

  base::Result<std::vector<int>> RuntimePids() {
    auto ps = ListProcesses();
    if (!ps) return base::Err(ps.error());
    std::vector<int> pids;
    for (const auto& e : *ps)
      if (IsRuntimeProcess(e)) pids.push_back(e.pid);
    return pids;
  }

  // The runtime processes still there after up to `limit`.
  base::Result<std::vector<int>> WaitForRuntimeEnd(std::chrono::nanoseconds limit) {
    for (auto waited = std::chrono::nanoseconds(0);; waited += kPollEvery) {
      auto left = RuntimePids();
      if (!left || left->empty() || waited >= limit) return left;
      options_.sleep(kPollEvery);
    }
  }

  static std::vector<std::string> PidTexts(const std::vector<int>& pids) {
    std::vector<std::string> out;
    for (int p : pids) out.push_back(std::to_string(p));
    return out;
  }

  // ": <what the loader's start and log said>", or "" when there is nothing to read.
  std::string LoaderOutput(const std::string& rootPath) {
    std::string said;
    for (const std::string& file : {rootPath + "/loader-start.log", rootPath + "/logs/loader.log"}) {
      auto text = ReadFileFromDut(file);
      if (!text) continue;
      std::string t = base::TrimSpace(*text);
      if (t.size() > 600) t = "..." + t.substr(t.size() - 600);
      if (!t.empty()) said += base::Sprintf("; %s: %s", file, t);
    }
    return said;
  }

  vetraclient::Result<Response> Run(const std::string& command, bool sudo,
                                    std::chrono::nanoseconds timeout = std::chrono::nanoseconds::zero()) {
    CliCommand c;
    c.Command = command;
    c.CommandPrefix = sudo ? kSudo : "";
    c.Timeout = timeout;
    return Execute(c);
  }

  static base::Status Status(const vetraclient::Result<Response>& r) {
    if (!r) return base::Err(base::Error(r.error()));
    return base::Ok();
  }

  // The group or user is there already: the device's own tools say "in use".
  static bool InUse(const vetraclient::Error& e) {
    if (base::Contains(e.message(), "in use")) return true;
    auto* failed = e.As<vetraclient::ExecuteOnDeviceCommandFailedError>();
    return failed && (base::Contains(failed->Response.StdErr, "in use") || base::Contains(failed->Response.StdOut, "in use"));
  }

  LinuxHandleOptions options_;
  std::string busybox_;
};

}  // namespace

std::shared_ptr<CliActionsI> NewLinuxHandle(std::shared_ptr<vetraclient::Client> client, LinuxHandleOptions options) {
  return std::make_shared<LinuxHandle>(std::move(client), std::move(options));
}

base::Result<std::shared_ptr<CliActionsI>> GetHandle(const std::string& osName,
                                                     std::shared_ptr<vetraclient::Client> client,
                                                     LinuxHandleOptions options) {
  std::string os = base::ToLower(osName);
  if (os == "linux") {
    auto session = options.newSession ? options.newSession() : cloud::NewNimbusSession();
    if (!session) return base::Err(session.error());
    return NewLinuxHandle(std::move(client), std::move(options));
  }
  return base::Err(base::Sprintf("provided operating system \"%v\" is not supported by tool", os));
}

}  // namespace fernqual::device
