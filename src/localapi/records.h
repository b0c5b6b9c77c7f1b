// The records a test case sends to the runner's local HTTP API, defined once for both ends:
// the runner decodes into them and the test-case client library encodes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace localapi {

// ---- Device commands ("executeOnDevice", "copyToDevice").

struct ExecuteOnDeviceCommand {
  std::string CommandLine;  // one command line, interpreted on the device
  std::map<std::string, std::string> EnvVars;
  std::chrono::nanoseconds Timeout{0};  // 0 or less: no limit
};

struct ExecuteOnDeviceRequest {
  std::string DeviceName;  // empty: the device under test
  ExecuteOnDeviceCommand Command;
  std::optional<std::string> StdIn;  // bytes fed to the command; none when absent
};

struct CopyToDeviceRequest {
  std::string DeviceName;  // empty: the device under test
  std::string SourcePath;  // absolute host path of a file or folder
  std::string TargetPath;  // path on the device
  bool UseSudo = false;
};

// ---- A test's result ("sendResult"), as JUnit reports it.

struct JUnitFailureMessage {
  std::string Type;
  std::string Message;
};

struct JUnitSkippedMessage {
  std::string Message;
};

// Carried by a sent result only; the report keeps just its message.
struct JUnitErrorMessage {
  std::string Type;
  std::string Message;
};

struct TestResult {
  std::string TestCategoryName;  // "testCategoryName", the JUnit class name; empty: "<suite> <group>"
  std::string TestCaseName;      // "testCaseName", the JUnit test case name; empty: the test case id
  std::optional<JUnitFailureMessage> Failure;
  std::optional<JUnitErrorMessage> Error;
  std::optional<JUnitSkippedMessage> Skipped;
  bool Passed = false;
  std::optional<int64_t> Duration;  // seconds; 0 lets the runner measure it
};

}  // namespace localapi
