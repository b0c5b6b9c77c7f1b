/*
 * Tests the store's construction checks and their order, lookups by id, and a single device's
 * connection table, all driven by the fake transport. They also test the two connection filters:
 * one built from a tracked test run and one built from static ids and names. Every expected
 * message is compared as full text, so these tests pin the exact error wording that the store,
 * manager and filters produce.
 */
#include "vetra/connect/store.h"

#include <gtest/gtest.h>

#include "vetra/connect/fake_transport_test.h"
#include "vetra/connect/filter.h"
#include "vetra/testrun/tracker.h"

namespace connectable {
namespace {

device::Device Dev(const std::string& id, const std::string& protocol, const std::string& ip = "d") {
  device::Device d;
  d.Id = id;
  d.Name = id + "-name";
  d.Connectivity.Protocol = protocol;
  d.Connectivity.Ip = ip;
  return d;
}

std::shared_ptr<device::GlobalResourceDevice> Res(const std::string& id, const std::string& name,
                                                  const std::string& protocol = "fake", const std::string& ip = "r") {
  auto r = std::make_shared<device::GlobalResourceDevice>();
  r->Id = id;
  r->Name = name;
  r->Connectivity.Protocol = protocol;
  r->Connectivity.Ip = ip;
  return r;
}

// Each case holds several bad entries, and the expected error shows which one is reported first.
// The order is devices before resources, and a device's validation failure comes before a
// resource's unknown protocol.
TEST(StoreTest, ConstructionChecksEveryEntryInOrder) {
  // Only "fake" is registered, so "telnet", "serial", "rs485" and "nope" are all unknown
  // protocols.
  Registry reg{{"fake", std::make_shared<testing::FakeCreator>()}};
  struct Case {
    std::vector<device::Device> devices;
    std::vector<std::shared_ptr<device::GlobalResourceDevice>> resources;
    std::string error;
  } cases[] = {
      {{Dev("d1", "fake"), Dev("d2", "telnet")}, {Res("r1", "a", "serial")},
       "unknown connectivity protocol 'telnet' for device with id d2"},
      {{Dev("d1", "fake")}, {Res("r1", "a", "rs485")}, "unknown connectivity protocol 'rs485' for resource with id r1"},
      {{Dev("d1", "fake", "invalid")}, {Res("r1", "a", "nope")},
       "failed to validate device connectivity for device with id d1: address is invalid"},
      {{Dev("d1", "fake")}, {Res("r1", "a", "fake", "invalid")},
       "failed to validate device connectivity for resource with id r1: address is invalid"},
  };
  for (const auto& c : cases) {
    auto s = NewStore(c.devices, c.resources, reg, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
  }
}

TEST(StoreTest, LookupsByIdKeepTheRequestedOrder) {
  Registry reg{{"fake", std::make_shared<testing::FakeCreator>()}};
  auto s = NewStore({Dev("d1", "fake")}, {Res("r1", "a"), Res("r2", "b")}, reg, nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->GetMatchingDevice("d1").value()->DeviceInfo().Name, "d1-name");
  EXPECT_EQ((*s)->GetMatchingDevice("d9").error().message(), "no device exists with id 'd9'");
  // The ids are requested as r2 then r1, which is the reverse of their construction order, and the
  // result keeps the requested order.
  auto rs = (*s)->GetMatchingResourceDevices({"r2", "r1"});
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->size(), 2u);
  EXPECT_EQ((*rs)[0]->ResourceDeviceInfo().Id, "r2");
  // Only "x" is named, because the lookup stops at the first missing id and never reaches "y".
  EXPECT_EQ((*s)->GetMatchingResourceDevices({"r1", "x", "y"}).error().message(), "no resource exists with id 'x'");
}

TEST(StoreTest, ConnectionTable) {
  auto creator = std::make_shared<testing::FakeCreator>();
  auto dev = NewDevice(Dev("d1", "fake"), creator, nullptr);
  // The device passes the manager's message through with no device prefix.
  EXPECT_EQ(dev->CloseConnection("never").error().message(), "no connection exists with id never");
  EXPECT_EQ(dev->GetConnectionAsRunner("u1").error().message(), "no connection exists with id u1");
  ASSERT_TRUE(dev->CreateConnection("u1"));
  auto first = dev->GetConnectionAsRunner("u1");
  ASSERT_TRUE(first);
  // A second connection under the same id is closed again; the first one stays.
  EXPECT_EQ(dev->CreateConnection("u1").error().message(),
            "failed to create connection to device with id d1: a connection already exists with id u1");
  // The count of 1 comes from the rejected duplicate being disconnected, and it reaches 2 after
  // the explicit close below.
  EXPECT_EQ(creator->disconnects.load(), 1);
  // The runner under u1 is still the same object as the first one.
  EXPECT_EQ(dev->GetConnectionAsRunner("u1").value(), *first);
  ASSERT_TRUE(dev->CloseConnection("u1"));
  EXPECT_EQ(creator->disconnects.load(), 2);

  // These keys match the Ip values given to Res below: "r" is Res's default and "bye" is passed
  // explicitly.
  creator->behaviors["r"] = testing::ConnectFails("host unreachable");
  creator->behaviors["bye"] = testing::DisconnectFails("link down");
  auto res = NewResourceDevice(*Res("r1", "a"), creator, nullptr);
  EXPECT_EQ(res->CreateConnection("u2").error().message(),
            "failed to create connection to resource with id r1: establishing connection with id u2 failed: host "
            "unreachable");
  auto res2 = NewResourceDevice(*Res("r2", "b", "fake", "bye"), creator, nullptr);
  ASSERT_TRUE(res2->CreateConnection("u3"));
  EXPECT_EQ(res2->CloseConnection("u3").error().message(), "disconnecting connection with id u3 failed: link down");
  EXPECT_FALSE(res2->GetConnectionAsRunner("u3"));  // removed even though closing failed
}

// A run with no device or resources gives empty ids rather than an error, but asking for resource
// names on it does fail.
TEST(FilterTest, TestRunFilter) {
  auto tracker = testrun::NewTestRunTracker(nullptr);
  auto filter = NewTestRunFilter(tracker);
  EXPECT_EQ(filter->GetConnectableIds("nope").error().message(),
            "couldn't get test run: there is no stored test run with unique id 'nope'");
  EXPECT_EQ(filter->GetNamesForResource("nope", "r1").error().message(),
            "couldn't get test run: there is no stored test run with unique id 'nope'");

  auto bare = std::make_shared<testrun::Testrun>();
  ASSERT_TRUE(tracker->StoreTestRun("bare", bare));
  auto ids = filter->GetConnectableIds("bare");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->DeviceId, "");
  EXPECT_TRUE(ids->ResourceIds.empty());
  EXPECT_EQ(filter->GetNamesForResource("bare", "r1").error().message(), "the test run does not have any resources");

  auto run = std::make_shared<testrun::Testrun>();
  run->SetDevice(Dev("d1", "ssh"));
  run->SetMatchedResources(device::MatchedGlobalResourceDevices{{Res("r2", "cam"), Res("r1", "probe"), Res("r2", "cam2")}});
  ASSERT_TRUE(tracker->StoreTestRun("U", run));
  ids = filter->GetConnectableIds("U");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->DeviceId, "d1");
  // The resource ids keep the matched order and also keep the duplicate r2.
  EXPECT_EQ(ids->ResourceIds, (std::vector<std::string>{"r2", "r1", "r2"}));
  // The test run's own unique id serves as the connection id.
  EXPECT_EQ(filter->GetConnectionId("U"), "U");
  // Both resources with id r2 contribute their names, in matched order.
  EXPECT_EQ(filter->GetNamesForResource("U", "r2").value(), (std::vector<std::string>{"cam", "cam2"}));
  EXPECT_EQ(filter->GetNamesForResource("U", "r7").error().message(), "no test run resources have id 'r7'");
}

TEST(FilterTest, StaticFilter) {
  // A resource with an empty name list is rejected when the filter is built, not when it is later
  // queried.
  EXPECT_EQ(NewStaticFilter("d1", {{"r1", {"a"}}, {"r2", {}}}).error().message(),
            "no names are assigned to the resource with id 'r2'. Please check your VETRA command line arguments");
  auto f = NewStaticFilter("d1", {{"r1", {"a", "b"}}});
  ASSERT_TRUE(f);
  auto ids = (*f)->GetConnectableIds("anything");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->DeviceId, "d1");
  EXPECT_EQ(ids->ResourceIds, std::vector<std::string>{"r1"});
  // The static filter ignores the run id, so any id gives the same ids and an empty connection id.
  EXPECT_EQ((*f)->GetConnectionId("anything"), "");
  EXPECT_EQ((*f)->GetNamesForResource("x", "r1").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*f)->GetNamesForResource("x", "r9").error().message(),
            "no resource with id 'r9' is allocated for the debug session. Please check your VETRA command line "
            "arguments");
}

}  // namespace
}  // namespace connectable
