// The operating-system independent part of the device handle.
#include <re2/re2.h>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "fernqual/device/cli_actions.h"
#include "platform/temp_file.h"

namespace fernqual::device {

namespace {

// Environment values that must not reach a log line.
bool IsSecretName(std::string_view name) {
  // Matching is a case-insensitive substring test: "AWS_SESSION_TOKEN" and "apiKey" match, and so
  // does any name merely containing "KEY", such as "MONKEY".
  std::string upper = base::ToUpper(name);
  for (std::string_view part : {"SECRET", "TOKEN", "PASSWORD", "PASSWD", "PRIVATE", "CREDENTIAL", "KEY", "SESSION"})
    if (base::Contains(upper, part)) return true;
  return false;
}

// A map literal in the form of the Go-syntax verb, secret values masked.
std::string EnvLiteral(const std::map<std::string, std::string>& env) {
  // Produces text such as map[string]string{"A":"1", "API_KEY":"****"}. std::map iterates keys in
  // sorted order, so the line is stable across runs.
  std::string out = "map[string]string{";
  bool first = true;
  for (const auto& [k, v] : env) {
    if (!first) out += ", ";
    first = false;
    out += base::Quote(k) + ":" + base::Quote(IsSecretName(k) ? std::string("****") : v);
  }
  return out + "}";
}

// Throws instead of returning, and [[noreturn]] lets every stub below compile without a return
// statement.
[[noreturn]] void Unsupported() { throw base::Panic::Text("Unsupported OS action called"); }

}  // namespace

CommonActions::CommonActions(std::shared_ptr<vetraclient::Client> client) : client_(std::move(client)) {}

vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> CommonActions::Execute(const CliCommand& command) {
  auto log = base::log::Console();
  // The prefix is joined with one space, e.g. "sudo ls -l".
  std::string line = command.CommandPrefix.empty() ? command.Command
                                                   : base::Sprintf("%v %v", command.CommandPrefix, command.Command);
  log->Debug(base::Sprintf("Command executing on DUT: %v", line));
  // Only the log line is masked; the request carries the real values.
  if (!command.EnvVars.empty()) log->Debug("Envars for command executing on DUT: " + EnvLiteral(command.EnvVars));
  vetraclient::ExecuteOnDeviceRequest req;
  req.Command.CommandLine = line;
  req.Command.EnvVars = command.EnvVars;
  req.Command.Timeout = command.Timeout;
  auto resp = client_->ExecuteOnDevice(req);
  // A client error is returned unchanged, and no output is logged.
  if (!resp) return resp;
  // The two flags let callers keep large or sensitive output out of the debug log.
  if (!command.DisableStdoutDebugLogging) log->Debug(base::Sprintf("Command stdout response: %v", resp->StdOut));
  if (!command.DisableStdErrDebugLogging) log->Debug(base::Sprintf("Command stderr response: %v", resp->StdErr));
  return resp;
}

base::Status CommonActions::CopyFileToDut(const std::string& hostPath, const std::string& devicePath) {
  vetraclient::CopyToDeviceRequest req;
  req.SourcePath = hostPath;
  req.TargetPath = devicePath;
  // Copies through this path never use sudo.
  req.UseSudo = false;
  auto r = client_->CopyToDevice(req);
  if (!r) return base::Err(base::Error(r.error()));
  return base::Ok();
}

base::Status CommonActions::WriteFileToDut(const std::string& bytes, const std::string& devicePath) {
  auto log = base::log::Console();
  // Owner-only and under the process's own temporary folder: it may carry the thing's key.
  auto file = platform::PrivateTempFile::Create("vetra-component", bytes);
  if (!file) return base::Err(file.error());
  // The copy's result is kept so that cleanup cannot replace it.
  base::Status result = CopyFileToDut((*file)->Path(), devicePath);
  // The temporary file goes whatever happened; failing to remove it never changes the result.
  if (auto s = (*file)->Remove(); !s) {
    log->Debug(base::Sprintf("Remove file with error: %v", s.error()));
    log->Warn(base::Sprintf("Temporary file %s was not removed successfully", (*file)->Path()));
  }
  return result;
}

base::Result<std::string> CommonActions::ParseVersion(const std::string& output) {
  // Only the first line of the trimmed output is examined. For example, `openjdk version "11.0.2"`
  // gives "11.0.2", and "1.8.0_292" gives "1.8.0".
  std::string first = base::Split(base::TrimSpace(output), "\n")[0];
  // The three-part alternative is tried before the two-part one, so "1.8.0" is not cut to "1.8".
  static const RE2 kDotted(R"(([0-9]+\.[0-9]+\.[0-9]+|[0-9]+\.[0-9]+))");
  // A general-availability release may print its major number alone: version "17".
  static const RE2 kMajorOnly(R"(version "([0-9]+)(?:[-+][^"]*)?")");
  std::string version;
  // The dotted pattern is tried anywhere in the line before the major-only form, so `version "21"`
  // reaches the second pattern only when the line has no dotted number at all.
  if (RE2::PartialMatch(first, kDotted, &version) || RE2::PartialMatch(first, kMajorOnly, &version)) return version;
  auto e = base::Errorf("Failed to parse Java version from output: %v", first);
  base::log::Console()->Error(e.message());
  return base::Err(e);
}

// Each operating-system action below throws; it works only when a system-specific handle overrides
// it.
base::Status CommonActions::CheckCommands() { Unsupported(); }
base::Status CommonActions::CheckSudo() { Unsupported(); }
base::Status CommonActions::CleanUp(const std::string&) { Unsupported(); }
base::Status CommonActions::CopyBusyBoxToDevice() { Unsupported(); }
base::Result<std::string> CommonActions::CopyFileFromDut(const std::string&, const std::string&) { Unsupported(); }
base::Status CommonActions::CopyFileWithinDUT(const std::string&, const std::string&) { Unsupported(); }
base::Status CommonActions::CreateDirectory(const std::string&, bool) { Unsupported(); }
base::Status CommonActions::CreateSystemUserAndGroup() { Unsupported(); }
base::Status CommonActions::Delete(const std::string&) { Unsupported(); }
base::Status CommonActions::DeleteSystemUserNameAndGroup(bool) { Unsupported(); }
std::string CommonActions::GetFlCliExecutable(const std::string&) { Unsupported(); }
base::Result<std::string> CommonActions::GetJavaVersion() { Unsupported(); }
base::Status CommonActions::InitNucleusInstall(const std::string&, const std::string&) { Unsupported(); }
base::Status CommonActions::InterruptProcess(int) { Unsupported(); }
std::string CommonActions::OsPathSeparator() { Unsupported(); }
base::Result<std::string> CommonActions::ReadFileFromDut(const std::string&) { Unsupported(); }
base::Status CommonActions::RemoveBusyBoxFromDevice() { Unsupported(); }
void CommonActions::SetBusyBoxPath(const std::string&) { Unsupported(); }
base::Status CommonActions::Setup(const std::string&) { Unsupported(); }
base::Result<int> CommonActions::StartKernelWithLoader(const std::string&) { Unsupported(); }
base::Status CommonActions::StopAllNucleusInstance() { Unsupported(); }
base::Status CommonActions::UnzipFileInDut(const std::string&, const std::string&, std::chrono::nanoseconds) {
  Unsupported();
}

}  // namespace fernqual::device
