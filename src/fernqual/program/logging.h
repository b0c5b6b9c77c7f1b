// fernqual's logging: every entry to the file named by LOG_FILE_PATH (appended) and to
// standard output, at debug level in development builds and info in release builds, opened
// by the "FLV2 Suite Info" line that names the host.
#pragma once

#include <string>

namespace fernqual {

// Sets up the console logger that every part of fernqual writes to. A log file that cannot
// be opened is reported on standard output and left out.
void SetUpLogging(const std::string& logFilePath);

// The host's OS, processor and name, as the first entry.
void LogSuiteInfo();

}  // namespace fernqual
