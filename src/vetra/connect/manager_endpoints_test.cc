// The manager behind the real device endpoints: requests go through the server's handlers
// and the manager to the transports.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "vetra/connect/fake_transport_test.h"
#include "vetra/connect/manager.h"
#include "vetra/connect/registry.h"
#include "vetra/server/testing/handler_fixture.h"

namespace connectable {
namespace {

// Wires a real store, manager, tracker hooks and server config together, so each endpoint call
// goes through the handlers and the manager to a transport.
class ManagerEndpointsTest : public server::testing::HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // The device under test is on the "pc" transport, which offers no shell; this is why
    // executeOnDevice without a deviceName fails below.
    device::Device dut;
    dut.Id = "d1";
    dut.Name = "host";
    dut.Connectivity.Protocol = "pc";
    auto cam = std::make_shared<device::GlobalResourceDevice>();
    cam->Id = "r1";
    cam->Name = "cam";
    // The tests expect "whoami" on this resource to return its Ip, base64-encoded.
    cam->Connectivity.Protocol = "fake";
    cam->Connectivity.Ip = "camera-1";
    auto feature = std::make_shared<device::ResourceFeature>();
    feature->Name = "video";
    feature->Version = "2.0";
    cam->Features.push_back(feature);
    // The real registry supplies "pc"; the fake transport is added under "fake".
    auto registry = NewTransportRegistry({});
    registry["fake"] = std::make_shared<testing::FakeCreator>();
    auto store = NewStore({dut}, {cam}, registry, nullptr);
    ASSERT_TRUE(store) << store.error().message();
    auto manager = NewManager(NewTestRunFilter(tracker_), *store, nullptr);
    RegisterTrackerHooks(*tracker_, manager);
    // The same logger is passed as both loggers of the server configuration.
    auto logger = std::make_shared<base::log::Logger>("vetra_server.log", logSink_, base::log::Level::kDebug);
    UseConfig(server::NewServerConfig(logger, logger, tracker_, manager, nullptr));

    auto run = std::make_shared<testrun::Testrun>();
    run->SetDevice(dut);
    run->SetMatchedResources(device::MatchedGlobalResourceDevices{{cam}});
    // Storing the run fires the start hook registered above, so the connections exist before any
    // call.
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", run));  // connects through the start hook
  }
};

TEST_F(ManagerEndpointsTest, RequestsReachTheirDevices) {
  // Naming "cam" reaches the resource's fake shell.
  auto r = Call("executeOnDevice", R"("deviceName":"cam","command":{"commandLine":"whoami"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["data"]["stdout"], base::Base64Encode("camera-1"));

  // Without a deviceName the request targets the device under test.
  r = Call("executeOnDevice", R"("command":{"commandLine":"whoami"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json["errorMessage"],
            "couldn't get shell access to device: the device under test isn't connected over SSH or Docker");

  // The pc serial runner reads nothing: bytes null and eof false.
  r = Call("readFromDevice", R"("command":"Read")");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json["data"]["bytes"].is_null());
  EXPECT_EQ(r.json["data"]["eof"], false);

  // "open" is not among the accepted commands, so the handler rejects it.
  r = Call("readFromDevice", R"("command":"open")");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json["errorMessage"], "unknown command 'open'");

  // The list shows the run's device and resources with their features.
  r = Call("getDeviceList");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["data"]["deviceUnderTest"]["deviceId"], "d1");
  EXPECT_EQ(r.json["data"]["resources"][0]["deviceId"], "r1");
  EXPECT_EQ(r.json["data"]["resources"][0]["features"][0]["version"], "2.0");

  // Deleting fires the end hook; the fresh run stored under the same id has no device or
  // resources, so "cam" is no longer found by name.
  ASSERT_TRUE(tracker_->DeleteTestRun("G_T"));  // disconnects through the end hook
  ASSERT_TRUE(tracker_->StoreTestRun("G_T", std::make_shared<testrun::Testrun>()));
  r = Call("executeOnDevice", R"("deviceName":"cam","command":{"commandLine":"whoami"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json["errorMessage"],
            "couldn't get shell access to device: couldn't get connection: couldn't get device: no device or resource "
            "found has name 'cam'");
}

}  // namespace
}  // namespace connectable
