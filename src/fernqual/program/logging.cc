/*
 * Builds the default logger as a tee of an optional append-mode file sink and a standard-output
 * sink, and writes the host line. SetUpLogging has to run before LogSuiteInfo, so that the host
 * line reaches both sinks.
 */
#include "fernqual/program/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/format.h"
#include "base/log.h"
#include "nimbus/endpoints.h"
#include "platform/osdetect.h"

namespace fernqual {

void SetUpLogging(const std::string& logFilePath) {
  namespace log = base::log;
  log::SetBuildTypeLevel(nimbus::BuildType() == "dev" ? log::Level::kDebug : log::Level::kInfo);
  std::vector<std::shared_ptr<log::Sink>> sinks;
  // An empty path skips open and leaves fd at -1, so the else branch prints its fixed message; a
  // failed open leaves errno set for strerror.
  int fd = logFilePath.empty() ? -1 : open(logFilePath.c_str(), O_APPEND | O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    sinks.push_back(log::FdSink(fd));
  } else {
    std::string why = logFilePath.empty() ? "open : no such file or directory"
                                          : base::Sprintf("open %s: %s", logFilePath, std::string(strerror(errno)));
    std::cout << base::Sprintf("not able to init logger with error: %s", why) << std::endl;
  }
  sinks.push_back(log::StdoutSink());
  log::SetDefaultLogger(log::TeeSink(std::move(sinks)));
}

void LogSuiteInfo() {
  char host[256] = {};
  // One byte is held back so the name stays null-terminated even when truncated; a failed call
  // logs the literal "hostName".
  std::string hostName = gethostname(host, sizeof(host) - 1) == 0 ? std::string(host) : std::string("hostName");
  base::log::Console()->Info("FLV2 Suite Info", {{"hostOs", platform::HostOs()},
                                                 {"hostArch", platform::HostArch()},
                                                 {"hostName", hostName}});
}

}  // namespace fernqual
