// Fakes at the server's seams for tests: device connections with scripted runners, and a
// result reporter that keeps what it was sent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vetra/server/device_api.h"
#include "vetra/server/http.h"
#include "vetra/testrun/test_result.h"
#include "vetra/testrun/testrun.h"

namespace server::testing {

// Keeps the one reply a handler writes.
class RecordingWriter : public ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string_view value) override { headers[std::string(name)] = value; }
  base::Status WriteResponse(int s, std::string_view b) override {
    ++writes;
    status = s;
    body = b;
    return base::Ok();
  }
  int writes = 0;
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// A logger that drops every line.
std::shared_ptr<base::log::Logger> NullLogger();

class FakeShellRunner : public ShellRunner {
 public:
  std::function<base::Result<ExecuteOnDeviceResponse>(const ExecuteOnDeviceRequest&)> onExecute;
  std::function<base::Status(const CopyToDeviceRequest&)> onCopy;

  base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger& logger) override;
  base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                        base::log::Logger& logger) override;
  std::vector<ExecuteOnDeviceRequest> Executed() const;
  std::vector<CopyToDeviceRequest> Copied() const;

 private:
  mutable std::mutex mu_;
  std::vector<ExecuteOnDeviceRequest> executed_;
  std::vector<CopyToDeviceRequest> copied_;
};

class FakeSerialRunner : public SerialRunner {
 public:
  base::Status openResult = base::Ok();
  base::Result<ReadFromDeviceResponse> readResult = ReadFromDeviceResponse{};
  std::vector<std::string> calls;  // "Open", "Read", "Close"

  base::Status Close(base::log::Logger& logger) override;
  base::Status Open(base::log::Logger& logger) override;
  base::Result<ReadFromDeviceResponse> Read(base::log::Logger& logger) override;
};

// Runners and listings by unique id and device name; a missing entry fails with the
// manager's messages.
class FakeDeviceConnections : public DeviceConnections {
 public:
  std::map<std::pair<std::string, std::string>, std::shared_ptr<ShellRunner>> shellRunners;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<SerialRunner>> serialRunners;
  std::map<std::string, DeviceListing> listings;

  base::Result<std::shared_ptr<ShellRunner>> GetShellRunner(const std::string& uniqueId,
                                                            const std::string& deviceName) override;
  base::Result<std::shared_ptr<SerialRunner>> GetSerialRunner(const std::string& uniqueId,
                                                              const std::string& deviceName) override;
  base::Result<DeviceListing> GetDeviceList(const std::string& uniqueId) override;
};

class RecordingReporter : public testrun::ResultReporter {
 public:
  struct Entry {
    std::string groupId;
    testrun::TestResult result;
  };
  std::optional<base::Error> failWith;

  std::optional<std::vector<testrun::ReportedTestCase>> GetJUnitGroupResult(const std::string& groupId) override;
  base::Status SendResult(testrun::Testrun& testRun, const testrun::TestResult& result) override;
  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// A test run of test case `testId` in group `groupId` of suite "DEMO".
std::shared_ptr<testrun::Testrun> NewTestRun(const std::string& testId, const std::string& groupId,
                                             const std::string& dirPath, const std::string& artifactsPath);

}  // namespace server::testing
