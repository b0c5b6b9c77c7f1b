/*
 * Tests the device endpoints (executeOnDevice, copyToDevice, readFromDevice, getDeviceList)
 * through the fixture's Call, which returns the status, the raw body and the parsed JSON of one
 * reply. SetUp registers a fake shell runner under the unique id "G_T" with an empty device name,
 * and a fake serial runner under "G_T" and "uart". A request naming no device is therefore
 * expected to reach the shell fake, and one naming "uart" the serial fake. Each test sets the
 * fakes' results or callbacks, then checks both the reply and what the fakes recorded. A temporary
 * directory holding a file and a folder serves the copy checks and is removed after every test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/crypto.h"
#include "base/file.h"
#include "vetra/server/testing/handler_fixture.h"

namespace server {
namespace {

using testing::FakeSerialRunner;
using testing::FakeShellRunner;

class DeviceHandlersTest : public testing::HandlerFixture {
 protected:
  // Runners are keyed by the pair {unique id, device name}, so the shell fake answers for the
  // empty name and the serial fake only for "uart".
  void SetUp() override {
    HandlerFixture::SetUp();
    shell_ = std::make_shared<FakeShellRunner>();
    serial_ = std::make_shared<FakeSerialRunner>();
    connections_->shellRunners[{"G_T", ""}] = shell_;
    connections_->serialRunners[{"G_T", "uart"}] = serial_;
    // A random hex suffix gives each test its own directory, so tests running side by side never
    // see each other's files.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("devh-" + base::HexEncode(base::RandomBytes(4)));
    std::filesystem::create_directories(dir_ / "folder");
    // ASSERT in SetUp ends the test at once if the file the copy cases rely on cannot be written.
    ASSERT_TRUE(base::file::WriteFile((dir_ / "file.txt").string(), "x"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<FakeShellRunner> shell_;
  std::shared_ptr<FakeSerialRunner> serial_;
  std::filesystem::path dir_;
};

// Each case pairs a runner response with the note expected in "errorMessage".
// value("errorMessage", "") yields "" when the member is absent, so an empty note means "no
// member".
TEST_F(DeviceHandlersTest, ExecuteOnDeviceRepliesWithOutputAndNotes) {
  struct Case {
    ExecuteOnDeviceResponse response;
    std::string note;  // "" for none
  };
  const Case cases[] = {
      {{std::string("hi\n"), std::string(""), 0, false}, ""},
      {{std::string(""), std::string("no such file"), 2, false},
       "Command 'cat /x' exited with code 2. Error output: no such file."},
      {{std::nullopt, std::nullopt, 1, true}, "Command 'cat /x' timed out."},  // the time-out note comes first
  };
  for (const auto& c : cases) {
    // The callback captures the current case by reference and is replaced on every iteration, so
    // each Call sees only its own response.
    shell_->onExecute = [&](const ExecuteOnDeviceRequest&) { return base::Result<ExecuteOnDeviceResponse>(c.response); };
    auto r = Call("executeOnDevice", R"("command":{"commandLine":"cat /x"})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("errorMessage", ""), c.note);
    const auto& d = r.json["data"];
    EXPECT_EQ(d["exitCode"], c.response.ExitCode);
    EXPECT_EQ(d["timedOut"], c.response.TimedOut);
    // StdErr goes out as Base64 text when present and as JSON null when it is nullopt.
    if (c.response.StdErr) {
      EXPECT_EQ(d["stderr"], base::Base64Encode(*c.response.StdErr));
    } else {
      EXPECT_TRUE(d["stderr"].is_null());
    }
  }
}

TEST_F(DeviceHandlersTest, ExecuteOnDevicePassesTheRequestAndReportsFailures) {
  // The explicit length of 9 keeps the leading NUL and the trailing 0xff byte, which a C-string
  // constructor would cut off; Base64 carries them intact through JSON.
  std::string stdinBytes("\x00\x01 input\xff", 9);
  auto r = Call("executeOnDevice", R"("command":{"commandLine":"cat","envVars":{"A":"b"},"timeout":2000000000},"stdin":")" +
                                       base::Base64Encode(stdinBytes) + "\"");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(shell_->Executed().size(), 1u);
  const auto sent = shell_->Executed()[0];
  EXPECT_EQ(sent.StdIn, stdinBytes);
  EXPECT_EQ(sent.Command.EnvVars.at("A"), "b");
  // The JSON timeout is in nanoseconds: 2000000000 ns decodes to 2 seconds.
  EXPECT_EQ(sent.Command.Timeout, std::chrono::seconds(2));
  // The unique id chose the runner (only "G_T" has one); the request names the device.
  EXPECT_EQ(sent.DeviceName, "");
  EXPECT_EQ(sent.Command.CommandLine, "cat");

  // A runner failure becomes a 500 whose body holds only the error text.
  shell_->onExecute = [](const ExecuteOnDeviceRequest&) -> base::Result<ExecuteOnDeviceResponse> {
    return base::Err("failed to execute on device: session closed");
  };
  auto failed = Call("executeOnDevice", R"("command":{"commandLine":"cat"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"errorMessage":"failed to execute on device: session closed"})");

  // Lookup failures of the manager are validation failures, passed on as they are.
  auto serialOnly = Call("executeOnDevice", R"("deviceName":"uart","command":{"commandLine":"ls"})");
  // A device that has only a serial runner fails validation with 400, not processing with 500.
  EXPECT_EQ(serialOnly.status, 400);
  EXPECT_EQ(serialOnly.json["errorMessage"],
            "couldn't get shell access to device: the device with name uart isn't connected over SSH or Docker");
  auto unknown = Call("executeOnDevice", R"("deviceName":"ghost","command":{"commandLine":"ls"})");
  EXPECT_EQ(unknown.status, 400);
  // rfind(prefix, 0) == 0 checks that the message starts with the prefix, without fixing the text
  // that follows it.
  EXPECT_EQ(unknown.json["errorMessage"].get<std::string>().rfind(
                "couldn't get shell access to device: couldn't get connection: ", 0),
            0u);
}

TEST_F(DeviceHandlersTest, CopyToDeviceValidatesInOrder) {
  std::string file = (dir_ / "file.txt").string();
  std::string link = (dir_ / "link").string();
  std::string fifo = (dir_ / "fifo").string();
  // A symlink and a FIFO exercise the two unsupported file modes.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::chmod(fifo.c_str(), 0644);
  struct Case {
    std::string source, target;
    int status;
    std::string message;
  };
  // Case order matters: the relative-path case has an empty target too, and must still report the
  // source first.
  const Case cases[] = {
      // A relative source fails before the empty target is looked at.
      {"relative/file", "", 400, "source path 'relative/file' is not an absolute path"},
      {file, "", 400, "request target path cannot be empty"},
      {(dir_ / "missing").string(), "/t", 400, "source path '" + (dir_ / "missing").string() + "' does not exist"},
      {link, "/t", 400, "mode Lrwxrwxrwx not supported for file path '" + link + "'"},
      {fifo, "/t", 400, "mode prw-r--r-- not supported for file path '" + fifo + "'"},
      {file, "/t", 200, ""},
      {(dir_ / "folder").string(), "/t", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = Call("copyToDevice", R"("sourcePath":")" + c.source + R"(","targetPath":")" + c.target + R"(","useSudo":true)");
    EXPECT_EQ(r.status, c.status) << c.source << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"data":{}})");
    } else {
      EXPECT_EQ(r.json["errorMessage"], c.message);
    }
  }
  // Only the two 200 cases reached the runner; none of the validation failures produced a copy.
  ASSERT_EQ(shell_->Copied().size(), 2u);
  EXPECT_TRUE(shell_->Copied()[0].UseSudo);

  // A copy failure from the runner comes back as a 500 carrying the runner's message.
  shell_->onCopy = [](const CopyToDeviceRequest& req) {
    return base::Status(base::Err("failed to copy file '" + req.SourcePath + "' to device: disk full"));
  };
  auto failed = Call("copyToDevice", R"("sourcePath":")" + file + R"(","targetPath":"/t")");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json["errorMessage"], "failed to copy file '" + file + "' to device: disk full");
}

TEST_F(DeviceHandlersTest, ReadFromDevice) {
  // Command names are matched case-sensitively, so "open" is rejected before any device is
  // touched.
  auto lower = Call("readFromDevice", R"("deviceName":"uart","command":"open")");
  EXPECT_EQ(lower.status, 400);
  EXPECT_EQ(lower.body, R"({"errorMessage":"unknown command 'open'"})");

  // Without a device name the request reaches the shell-only device, which has no serial access.
  auto overSsh = Call("readFromDevice", R"("command":"Open")");
  EXPECT_EQ(overSsh.status, 400);
  EXPECT_EQ(overSsh.json["errorMessage"],
            "couldn't get serial access to device: the device under test isn't connected over Serial");

  // The fake's default read result encodes as null bytes with eof false.
  EXPECT_EQ(Call("readFromDevice", R"("deviceName":"uart","command":"Open")").body,
            R"({"data":{"bytes":null,"eof":false}})");
  serial_->readResult = ReadFromDeviceResponse{std::string("boot\x01", 5), true};
  EXPECT_EQ(Call("readFromDevice", R"("deviceName":"uart","command":"Read")").body,
            R"({"data":{"bytes":")" + base::Base64Encode(std::string("boot\x01", 5)) + R"(","eof":true}})");
  EXPECT_EQ(Call("readFromDevice", R"("deviceName":"uart","command":"Close")").status, 200);
  // Only the three accepted commands reached the fake, in the order they were sent.
  EXPECT_EQ(serial_->calls, (std::vector<std::string>{"Open", "Read", "Close"}));

  // A read error from the runner comes back as a 500 with its message.
  serial_->readResult = base::Err("serial port is not open");
  auto failed = Call("readFromDevice", R"("deviceName":"uart","command":"Read")");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"errorMessage":"serial port is not open"})");
}

TEST_F(DeviceHandlersTest, GetDeviceList) {
  // An empty listing gives a null device under test and an empty resources array.
  connections_->listings["G_T"] = DeviceListing{};
  EXPECT_EQ(Call("getDeviceList").body, R"({"data":{"deviceUnderTest":null,"resources":[]}})");

  DeviceListing listing;
  listing.DeviceUnderTest = device::Device{};
  listing.DeviceUnderTest->Id = "dut-1";
  auto withFeatures = std::make_shared<device::GlobalResourceDevice>();
  withFeatures->Id = "res-1";
  auto feature = std::make_shared<device::ResourceFeature>();
  feature->Name = "ble";
  feature->Version = "5.0";
  withFeatures->Features.push_back(feature);
  auto bare = std::make_shared<device::GlobalResourceDevice>();
  bare->Id = "res-2";
  listing.Resources = {withFeatures, bare};
  connections_->listings["G_T"] = listing;
  // Each resource lists "features" before "deviceId"; a resource with no features encodes them as
  // null, not as [].
  EXPECT_EQ(Call("getDeviceList").body,
            R"({"data":{"deviceUnderTest":{"deviceId":"dut-1"},"resources":[)"
            R"({"features":[{"name":"ble","version":"5.0"}],"deviceId":"res-1"},{"features":null,"deviceId":"res-2"}]}})");

  // No listing exists for "other", so the lookup fails with 500 and the text is checked only by
  // its prefix.
  auto failed = Call("getDeviceList", R"("uniqueId":"other")");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json["errorMessage"].get<std::string>().rfind("failed to list devices: ", 0), 0u);
}

}  // namespace
}  // namespace server
