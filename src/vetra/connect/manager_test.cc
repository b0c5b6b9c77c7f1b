/*
 * Tests the connection manager over a fake transport. They cover resolving a test run's device and
 * resource names to shell and serial runners, connecting and disconnecting all connectables of a
 * run together, and closing what opened when part of a connect fails. They also cover the one-time
 * console notice for slow actions, name errors reported by the filter, and the tracker hooks. The
 * fixture builds store, tracker and manager in Build, so a test can rebuild them around another
 * device under test. Connect and disconnect counts are read from the shared FakeCreator.
 */
#include "vetra/connect/manager.h"

#include <gtest/gtest.h>

#include "vetra/connect/fake_transport_test.h"
#include "vetra/connect/registry.h"

namespace connectable {
namespace {

// One static in-memory logger is handed to every runner call; its output is never checked.
base::log::Logger& Log() {
  static base::log::Logger logger("test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  return logger;
}


using namespace std::chrono_literals;

// A resource on the fake transport; the tests expect its shell to answer with the Ip, so the Ip
// marks which connection answered.
std::shared_ptr<device::GlobalResourceDevice> Res(const std::string& id, const std::string& name, const std::string& ip) {
  auto r = std::make_shared<device::GlobalResourceDevice>();
  r->Id = id;
  r->Name = name;
  r->Connectivity.Protocol = "fake";
  r->Connectivity.Ip = ip;
  return r;
}

// By default the device under test is on the fake transport and answers "dut"; another protocol
// puts it on that protocol's registry transport.
device::Device Dut(const std::string& ip = "dut", const std::string& protocol = "fake") {
  device::Device d;
  d.Id = "d1";
  d.Name = "board";
  d.Connectivity.Protocol = protocol;
  d.Connectivity.Ip = ip;
  return d;
}

// A store with one device under test and three resources, a tracker with one test run "U"
// that uses all of them, and a manager with the test-run filter.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(Dut()); }

  // Replaces every member, so a test that calls Build again discards what SetUp made. An empty
  // `matched` gives the run all three resources.
  void Build(const device::Device& dut, std::vector<std::shared_ptr<device::GlobalResourceDevice>> matched = {}) {
    creator = std::make_shared<testing::FakeCreator>();
    resources = {Res("r1", "cam", "r1"), Res("r2", "probe", "r2"), Res("r3", "cam", "r3")};
    // Only "fake" and "uart" are registered; "uart" comes from the real registry for the serial
    // test.
    auto store = NewStore({dut}, resources, Registry{{"fake", creator}, {"uart", NewTransportRegistry({})["uart"]}},
                          nullptr);
    ASSERT_TRUE(store) << store.error().message();
    tracker = testrun::NewTestRunTracker(nullptr);
    console = std::make_shared<base::log::MemorySink>();
    fileLog = std::make_shared<base::log::MemorySink>();
    ManagerOptions o;
    // 100ms keeps the slow-action test short: a 350ms action crosses it, while the fake's
    // immediate actions do not.
    o.noticeAfter = 100ms;
    o.console = std::make_shared<base::log::Logger>("sysout", console, base::log::Level::kInfo);
    manager = NewManager(NewTestRunFilter(tracker), *store,
                         std::make_shared<base::log::Logger>("vetra_server.log", fileLog, base::log::Level::kDebug), o);
    run = std::make_shared<testrun::Testrun>();
    run->SetDevice(dut);
    run->SetMatchedResources(device::MatchedGlobalResourceDevices{matched.empty() ? resources : matched});
    ASSERT_TRUE(tracker->StoreTestRun("U", run));
  }

  // Returns the shell's stdout for `name`, or the error message when no shell runner is found; an
  // empty name selects the device under test.
  std::string ShellAnswer(const std::string& name) {
    auto shell = manager->GetShellRunner("U", name);
    if (!shell) return shell.error().message();
    return (*shell)->ExecuteOnDevice({}, Log()).value().StdOut.value();
  }

  std::shared_ptr<testing::FakeCreator> creator;
  std::vector<std::shared_ptr<device::GlobalResourceDevice>> resources;
  std::shared_ptr<testrun::TestRunTracker> tracker;
  std::shared_ptr<base::log::MemorySink> console, fileLog;
  std::shared_ptr<Manager> manager;
  std::shared_ptr<testrun::Testrun> run;
};

TEST_F(ManagerTest, ResolvesNamesToRunners) {
  // Before ConnectToDevices nothing is stored under the run's id, so the lookup fails at the
  // connection step.
  EXPECT_EQ(ShellAnswer(""), "couldn't get shell access to device: couldn't get connection: no connection exists with id U");
  ASSERT_TRUE(manager->ConnectToDevices("U"));
  // Four connects: the device under test plus the three matched resources.
  EXPECT_EQ(creator->connects.load(), 4);
  EXPECT_NE(fileLog->Text().find("Connecting to devices..."), std::string::npos);

  EXPECT_EQ(ShellAnswer(""), "dut");
  EXPECT_EQ(ShellAnswer("probe"), "r2");
  EXPECT_EQ(ShellAnswer("cam"), "r1");  // two resources named "cam": the first one wins
  // The device under test is never found by its name; names are case-sensitive.
  EXPECT_EQ(ShellAnswer("board"), "couldn't get shell access to device: couldn't get connection: couldn't get device: no "
                                  "device or resource found has name 'board'");
  EXPECT_EQ(ShellAnswer("Probe"), "couldn't get shell access to device: couldn't get connection: couldn't get device: no "
                                  "device or resource found has name 'Probe'");
  // The fake transport offers no serial runner, so a found device still fails the serial lookup.
  EXPECT_EQ(manager->GetSerialRunner("U", "probe").error().message(),
            "couldn't get serial access to device: the device with name probe isn't connected over Serial");

  auto list = manager->ListDevices("U");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Device->DeviceInfo().Id, "d1");
  // Resources keep the run's matched order, so r3 is last.
  ASSERT_EQ(list->Resources.size(), 3u);
  EXPECT_EQ(list->Resources[2]->ResourceDeviceInfo().Id, "r3");

  // Each of the four connections is disconnected once.
  ASSERT_TRUE(manager->DisconnectFromDevices("U"));
  EXPECT_EQ(creator->disconnects.load(), 4);
  EXPECT_EQ(ShellAnswer("probe"),
            "couldn't get shell access to device: couldn't get connection: no connection exists with id U");
  // A second disconnect yields one error per connectable, four in all, bracketed together by
  // CombineErrors.
  EXPECT_EQ(manager->DisconnectFromDevices("U").error().message(),
            "failed to disconnect from devices: [no connection exists with id U, no connection exists with id U, no "
            "connection exists with id U, no connection exists with id U]");
}

// The run is changed after it was stored and ConnectToDevices sees the change: only the three
// resources connect.
TEST_F(ManagerTest, RunWithoutDeviceUnderTest) {
  run->SetDevice(std::nullopt);
  ASSERT_TRUE(manager->ConnectToDevices("U"));
  EXPECT_EQ(creator->connects.load(), 3);
  EXPECT_EQ(ShellAnswer(""),
            "couldn't get shell access to device: couldn't get connection: couldn't get device: no DUT is allocated for "
            "this test case. If you are the test suite writer, please make sure that requireDUT is set to true in the "
            "test.json. If this is a debug session run, make sure you specified a pool id and any global resource ids "
            "the test needs.");
  // Without a device under test the list still succeeds, with a null Device.
  EXPECT_EQ(manager->ListDevices("U").value().Device, nullptr);
}

TEST_F(ManagerTest, UnknownRunAndMissingIds) {
  EXPECT_EQ(manager->ListDevices("nope").error().message(),
            "failed to list devices: couldn't get test run: there is no stored test run with unique id 'nope'");
  // Connect wraps the list failure, so "failed to list devices" appears twice in the chain.
  EXPECT_EQ(manager->ConnectToDevices("nope").error().message(),
            "failed to connect to devices: failed to list devices: failed to list devices: couldn't get test run: there "
            "is no stored test run with unique id 'nope'");
  // A run naming a device id the store lacks fails the list at the device step.
  auto other = std::make_shared<testrun::Testrun>();
  device::Device ghost = Dut();
  ghost.Id = "d9";
  other->SetDevice(ghost);
  ASSERT_TRUE(tracker->StoreTestRun("G", other));
  EXPECT_EQ(manager->ListDevices("G").error().message(), "failed to get device: no device exists with id 'd9'");
  // With no device, the resource step fails on r8, the first id the store lacks; r1 is known.
  other->SetDevice(std::nullopt);
  other->SetMatchedResources(device::MatchedGlobalResourceDevices{{Res("r1", "cam", "r1"), Res("r8", "x", "x")}});
  EXPECT_EQ(manager->ListDevices("G").error().message(), "failed to get resources: no resource exists with id 'r8'");
}

TEST_F(ManagerTest, PartialConnectFailureClosesWhatOpened) {
  // Arrival order decides the order of the texts.
  creator->behaviors["r3"] = testing::ConnectFails("no route", 10ms);
  // r3 fails after 10ms and r1 after 150ms, so r3's text comes first in the combined error.
  creator->behaviors["r1"] = testing::ConnectFails("refused", 150ms);
  auto s = manager->ConnectToDevices("U");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "failed to connect to devices: [failed to create connection to resource with id r3: establishing connection "
            "with id U failed: no route, failed to create connection to resource with id r1: establishing connection "
            "with id U failed: refused]");
  // The device under test and r2 connected; both were closed again.
  EXPECT_EQ(creator->disconnects.load(), 2);
  // After the cleanup no runner is left for the device under test or for r2.
  EXPECT_FALSE(manager->GetShellRunner("U", ""));
  EXPECT_FALSE(manager->GetShellRunner("U", "probe"));

  // With r1 healthy only r3 fails, and a single error comes back without brackets.
  creator->behaviors.erase("r1");
  s = manager->ConnectToDevices("U");
  EXPECT_EQ(s.error().message(),
            "failed to connect to devices: failed to create connection to resource with id r3: establishing connection "
            "with id U failed: no route");
}

TEST_F(ManagerTest, SlowActionsTellTheConsoleOnce) {
  // 350ms for r2 exceeds the 100ms notice threshold.
  creator->behaviors["r2"] = testing::Slow(350ms);
  ASSERT_TRUE(manager->ConnectToDevices("U"));
  auto lines = console->Lines();
  // A single console line, although r2 stays slow for 250ms past the threshold.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=warning"), std::string::npos);
  EXPECT_NE(lines[0].find("It's taking a while to connect to your device(s). VETRA will keep trying, but if you see a "
                          "failure, please make sure your device(s) are reachable."),
            std::string::npos);
  // Clearing behaviors makes the disconnect fast, so no new console line appears.
  creator->behaviors.clear();
  ASSERT_TRUE(manager->DisconnectFromDevices("U"));
  EXPECT_EQ(console->Lines().size(), 1u);  // a quick action says nothing
}

TEST_F(ManagerTest, SerialDeviceHasNoShell) {
  // The port path only has to be non-empty: connecting builds the serial listener without opening
  // the port.
  device::Device uart = Dut("", "uart");
  uart.Connectivity.SerialPort = "/dev/ttyVETRA0";
  Build(uart);
  ASSERT_TRUE(manager->ConnectToDevices("U"));
  EXPECT_EQ(manager->GetShellRunner("U", "").error().message(),
            "couldn't get shell access to device: the device under test isn't connected over SSH or Docker");
  EXPECT_TRUE(manager->GetSerialRunner("U", ""));
}

// Names come from the filter; a failure to read them is logged and reported with the miss.
class brokenNames : public Filter {
 public:
  // The run id is ignored: there is no device under test (empty id), and the resources are r1 and
  // r2.
  base::Result<ConnectableIds> GetConnectableIds(const std::string&) const override {
    return ConnectableIds{"", {"r1", "r2"}};
  }
  // Every run maps to the connection id "", which is why the test passes "" as its unique id.
  std::string GetConnectionId(const std::string&) const override { return ""; }
  // Only r1's names fail; r2 is named "probe".
  base::Result<std::vector<std::string>> GetNamesForResource(const std::string&, const std::string& id) const override {
    if (id == "r1") return base::Err("names of r1 unavailable");
    return std::vector<std::string>{"probe"};
  }
};

TEST_F(ManagerTest, NameErrorsAreReportedWithTheMiss) {
  auto store = NewStore({}, resources, Registry{{"fake", creator}}, nullptr);
  ASSERT_TRUE(store);
  auto m = NewManager(std::make_shared<brokenNames>(), *store,
                      std::make_shared<base::log::Logger>("vetra_server.log", fileLog, base::log::Level::kDebug));
  // A name failure does not stop connecting.
  ASSERT_TRUE(m->ConnectToDevices(""));
  EXPECT_TRUE(m->GetShellRunner("", "probe"));
  // "cam" is r1's name in the store, but the filter could not give r1's names, so the miss carries
  // the names error after it.
  EXPECT_EQ(m->GetShellRunner("", "cam").error().message(),
            "couldn't get shell access to device: couldn't get connection: couldn't get device: no device or resource "
            "found has name 'cam'. Additionally, there were errors getting device names: names of r1 unavailable");
  EXPECT_NE(fileLog->Text().find("couldn't get names for resource with id r1: names of r1 unavailable"),
            std::string::npos);
}

TEST_F(ManagerTest, TrackerHooksConnectAndDisconnect) {
  // A separate tracker and manager with no run stored, so only the hooks connect and disconnect.
  auto t = testrun::NewTestRunTracker(nullptr);
  auto store = NewStore({Dut()}, resources, Registry{{"fake", creator}}, nullptr);
  ASSERT_TRUE(store);
  auto m = NewManager(NewTestRunFilter(t), *store, nullptr);
  RegisterTrackerHooks(*t, m);
  auto r = std::make_shared<testrun::Testrun>();
  r->SetDevice(Dut());
  // The start hook has already connected when StoreTestRun returns, so a runner is available at
  // once.
  ASSERT_TRUE(t->StoreTestRun("A", r));
  EXPECT_TRUE(m->GetShellRunner("A", ""));
  // Only the device under test was connected, so the end hook disconnects once.
  ASSERT_TRUE(t->DeleteTestRun("A"));
  EXPECT_EQ(creator->disconnects.load(), 1);

  // Behaviors are keyed by the connectivity Ip, here "dut".
  creator->behaviors["dut"] = testing::ConnectFails("timed out");
  auto r2 = std::make_shared<testrun::Testrun>();
  r2->SetDevice(Dut());
  // The start hook's error becomes StoreTestRun's error, so storing the run fails.
  EXPECT_EQ(t->StoreTestRun("B", r2).error().message(),
            "failed to connect to devices: failed to create connection to device with id d1: establishing connection "
            "with id B failed: timed out");
}

// The three forms: no errors is success, one keeps its message, two are bracketed in order.
TEST(CombineErrorsTest, Forms) {
  EXPECT_TRUE(CombineErrors({}));
  EXPECT_EQ(CombineErrors({base::Error("a")}).error().message(), "a");
  EXPECT_EQ(CombineErrors({base::Error("a"), base::Error("b")}).error().message(), "[a, b]");
}

}  // namespace
}  // namespace connectable
