/*
 * Creates the logs folder of one execution under the report path and opens three truncated log
 * files in it. Each failure is logged and left as a false flag in the result, and the run goes on.
 * The test manager file gets its own file logger and is also a second target of the new default
 * console logger, so console lines are copied into it. Host facts and the masked environment then
 * go to the test manager logger, or to the console when that file could not be opened.
 */
#include "vetra/lifecycle/log_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/osdetect.h"

extern char** environ;

namespace lifecycle {

using base::log::Level;

namespace {

constexpr const char* kMask = "****";

// O_TRUNC empties a file left by an earlier run with the same execution id, and O_CLOEXEC keeps
// the descriptor out of child processes. The process umask further narrows the 0666 mode.
base::Result<int> OpenLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Err("open " + path + ": " + std::strerror(errno));
  return fd;
}

std::string HostName() {
  char buf[256];
  // A failed lookup yields the literal text "hostName" instead of an error, so the environment
  // record is still written.
  if (gethostname(buf, sizeof buf) != 0) return "hostName";
  // gethostname may leave a truncated name without a terminator, so the last byte is forced to
  // zero.
  buf[sizeof buf - 1] = 0;
  return buf;
}

}  // namespace

// The exact names match case-sensitively. A name whose upper-case form contains SECRET, TOKEN,
// PASSWORD or CREDENTIAL also counts, so "db_password" is secret, while NIMBUS_ACCESS_KEY_ID needs
// its exact entry.
bool IsSecretVariable(const std::string& name) {
  static const char* kExact[] = {"NIMBUS_ACCESS_KEY_ID",   "NIMBUS_ACCESS_KEY",  "NIMBUS_SECRET_ACCESS_KEY",
                                 "NIMBUS_SECRET_KEY",      "NIMBUS_SESSION_TOKEN", "VETRA_SECRET"};
  for (const char* e : kExact)
    if (name == e) return true;
  std::string upper = base::ToUpper(name);
  for (const char* part : {"SECRET", "TOKEN", "PASSWORD", "CREDENTIAL"})
    if (base::Contains(upper, part)) return true;
  return false;
}

// Example: "API_TOKEN=abc" becomes "API_TOKEN=****". An entry without '=' is kept whole, and a
// null env gives an empty list.
std::vector<std::string> MaskedEnvironment(char** env) {
  std::vector<std::string> out;
  for (char** e = env; e && *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    std::string name = kv.substr(0, eq);
    if (eq != std::string::npos && IsSecretVariable(name)) kv = name + "=" + kMask;
    out.push_back(kv);
  }
  return out;
}

LogFilesResult CreateExecutionLogFiles(const std::string& reportPath, const std::string& executionId,
                                       Level consoleLevel, const std::vector<std::string>& args) {
  namespace log = base::log;
  LogFilesResult r;
  r.logsDir = base::path::Join(reportPath, executionId, "logs");
  auto console = log::Console();
  // A failed mkdir is only logged; each OpenLog below then fails as well and logs its own error.
  if (auto s = base::file::MkdirAll(r.logsDir, 0777); !s)
    console->Error(base::Sprintf("Unable to create test manager result directory %s", r.logsDir), {{"error", s.error()}});

  std::shared_ptr<log::Sink> tm_sink;
  auto tm = OpenLog(base::path::Join(r.logsDir, log::kTestManagerLog));
  if (!tm) {
    console->Error("Unable to create test manager log file", {{"error", tm.error()}});
  } else {
    tm_sink = log::FdSink(*tm);
    r.testManagerOpened = true;
  }

  auto metrics = OpenLog(base::path::Join(r.logsDir, log::kMetricsLog));
  if (!metrics) {
    console->Error("Unable to create metrics log file", {{"error", metrics.error()}});
  } else {
    log::CreateFileLogger(log::kMetricsLog, log::FdSink(*metrics));
    r.metricsOpened = true;
  }

  // Errors before this point go to the previous console logger. From here on, console output is
  // also copied into test_manager.log when that file opened.
  auto console_sink = tm_sink ? log::TeeSink({log::StdoutSink(), tm_sink}) : log::StdoutSink();
  console = log::SetDefaultLogger(console_sink);
  console->SetLevel(consoleLevel);

  std::shared_ptr<log::Logger> env_logger = console;
  if (tm_sink) env_logger = log::CreateFileLogger(log::kTestManagerLog, tm_sink);
  env_logger->Info("Environment information", {{"hostOs", platform::HostOs()},
                                               {"hostArch", platform::HostArch()},
                                               {"hostName", HostName()},
                                               {"PID", static_cast<int64_t>(getpid())},
                                               {"NumCPU", static_cast<int64_t>(std::thread::hardware_concurrency())},
                                               {"args", args}});
  env_logger->Debug("Environment variables", {{"env", MaskedEnvironment(environ)}});

  auto server = OpenLog(base::path::Join(r.logsDir, log::kServerLog));
  if (!server) {
    console->Error("Unable to create remote executor log file", {{"error", server.error()}});
  } else {
    log::CreateFileLogger(log::kServerLog, log::FdSink(*server));
    r.serverOpened = true;
  }
  return r;
}

}  // namespace lifecycle
