/*
 * Test doubles for the server's device and reporting seams. The shell runner records each request
 * under a mutex and then defers to optional callbacks. The serial runner records call names and
 * returns preset results. The device connections look runners and listings up in public maps keyed
 * by unique id and device name, failing with fixed messages when an entry is absent. The recording
 * reporter keeps results by group behind a mutex and can be made to fail, and NewTestRun builds a
 * run around a fresh test case.
 */
#include "vetra/server/testing/fakes.h"

#include "base/format.h"

namespace server::testing {

namespace {
class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};
}  // namespace

std::shared_ptr<base::log::Logger> NullLogger() {
  // kTrace passes every level through to the sink, which discards it, so logging code runs fully
  // with no output.
  return std::make_shared<base::log::Logger>("null", std::make_shared<NullSink>(), base::log::Level::kTrace);
}

base::Status FakeShellRunner::CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger&) {
  {
    // The lock covers only the recording. onCopy runs unlocked, so a slow callback does not hold
    // up Copied() or other calls.
    std::lock_guard l(mu_);
    copied_.push_back(request);
  }
  return onCopy ? onCopy(request) : base::Ok();
}

base::Result<ExecuteOnDeviceResponse> FakeShellRunner::ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                                       base::log::Logger&) {
  {
    std::lock_guard l(mu_);
    executed_.push_back(request);
  }
  // The request was recorded before this point, so Executed() sees a call while onExecute is still
  // running; the slow-device test waits on exactly that. Without a callback the reply is a
  // default-constructed response.
  if (onExecute) return onExecute(request);
  return ExecuteOnDeviceResponse{};
}

std::vector<ExecuteOnDeviceRequest> FakeShellRunner::Executed() const {
  std::lock_guard l(mu_);
  // Returns a copy taken under the lock, so callers can iterate it while other threads keep
  // recording.
  return executed_;
}

std::vector<CopyToDeviceRequest> FakeShellRunner::Copied() const {
  std::lock_guard l(mu_);
  return copied_;
}

base::Status FakeSerialRunner::Close(base::log::Logger&) {
  // calls keeps the order of calls, such as Open, Read, Close.
  calls.push_back("Close");
  return base::Ok();
}

base::Status FakeSerialRunner::Open(base::log::Logger&) {
  calls.push_back("Open");
  return openResult;
}

base::Result<ReadFromDeviceResponse> FakeSerialRunner::Read(base::log::Logger&) {
  calls.push_back("Read");
  return readResult;
}

namespace {
std::string Describe(const std::string& deviceName) {
  return deviceName.empty() ? "the device under test" : "the device with name " + deviceName;
}
}  // namespace

base::Result<std::shared_ptr<ShellRunner>> FakeDeviceConnections::GetShellRunner(const std::string& uniqueId,
                                                                                 const std::string& deviceName) {
  // The shell map is checked first. An entry only in the serial map gives the
  // not-over-SSH-or-Docker message. An entry in neither map gives the no-device message with the
  // raw name, which shows as '' for an empty name.
  if (auto it = shellRunners.find({uniqueId, deviceName}); it != shellRunners.end()) return it->second;
  if (serialRunners.count({uniqueId, deviceName}))
    return base::Err(base::Sprintf("couldn't get shell access to device: %s isn't connected over SSH or Docker",
                                   Describe(deviceName)));
  return base::Err(base::Sprintf(
      "couldn't get shell access to device: couldn't get connection: couldn't get device: no device or resource found "
      "has name '%s'",
      deviceName));
}

base::Result<std::shared_ptr<SerialRunner>> FakeDeviceConnections::GetSerialRunner(const std::string& uniqueId,
                                                                                   const std::string& deviceName) {
  // Same as GetShellRunner with the two maps swapped.
  if (auto it = serialRunners.find({uniqueId, deviceName}); it != serialRunners.end()) return it->second;
  if (shellRunners.count({uniqueId, deviceName}))
    return base::Err(
        base::Sprintf("couldn't get serial access to device: %s isn't connected over Serial", Describe(deviceName)));
  return base::Err(base::Sprintf(
      "couldn't get serial access to device: couldn't get connection: couldn't get device: no device or resource "
      "found has name '%s'",
      deviceName));
}

base::Result<DeviceListing> FakeDeviceConnections::GetDeviceList(const std::string& uniqueId) {
  // Succeeds only for ids placed in listings.
  if (auto it = listings.find(uniqueId); it != listings.end()) return it->second;
  return base::Err(base::Sprintf(
      "failed to list devices: couldn't get test run: there is no stored test run with unique id '%s'", uniqueId));
}

std::optional<std::vector<testrun::ReportedTestCase>> RecordingReporter::GetJUnitGroupResult(
    const std::string& groupId) {
  std::lock_guard l(mu_);
  // Stays nullopt when no entry has this group, which is distinct from an empty list. Each match
  // adds its test case name and whether it was skipped.
  std::optional<std::vector<testrun::ReportedTestCase>> out;
  for (const auto& e : entries_) {
    if (e.groupId != groupId) continue;
    if (!out) out.emplace();
    out->push_back({e.result.TestCaseName, e.result.Skipped.has_value()});
  }
  return out;
}

base::Status RecordingReporter::SendResult(testrun::Testrun& testRun, const testrun::TestResult& result) {
  // Checked before locking and recording, so a failing reporter keeps nothing.
  if (failWith) return std::unexpected(*failWith);
  // A run without a test case is filed under the empty group.
  std::string group = testRun.TestCase ? testRun.TestCase->GroupId : "";
  std::lock_guard l(mu_);
  for (auto& e : entries_) {
    // A stored skipped result with the same group and name is overwritten in place. Any other
    // result is appended, so repeated non-skipped results are all kept.
    if (e.groupId == group && e.result.TestCaseName == result.TestCaseName && e.result.Skipped) {
      e.result = result;
      return base::Ok();
    }
  }
  entries_.push_back({group, result});
  return base::Ok();
}

std::vector<RecordingReporter::Entry> RecordingReporter::Entries() const {
  std::lock_guard l(mu_);
  return entries_;
}

std::shared_ptr<testrun::Testrun> NewTestRun(const std::string& testId, const std::string& groupId,
                                             const std::string& dirPath, const std::string& artifactsPath) {
  auto tc = std::make_shared<suite::TestCase>();
  tc->Id = testId;
  tc->GroupId = groupId;
  tc->SuiteId = "DEMO";
  tc->DirPath = dirPath;
  auto run = std::make_shared<testrun::Testrun>();
  run->TestCase = tc;
  run->TestArtifactsPath = artifactsPath;
  // StartTime is wall-clock time at creation.
  run->StartTime = std::chrono::system_clock::now();
  return run;
}

}  // namespace server::testing
