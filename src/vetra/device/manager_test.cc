/*
 * Exercises the local device manager end to end against JSON files written into a fresh temporary
 * directory, with the default logger swapped for an in-memory sink so tests can search what was
 * logged. It covers loading pools and handing devices out first in, first out, including a take
 * that blocks until a device is put back. It also covers pool checks that only run on lookup, load
 * failures, docker values refused when they start with a dash, resource matching with shared job
 * slots, a missing resource file, and the suite-specific attribute warning.
 */
#include "vetra/device/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "vetra/config/config.h"

namespace device {
namespace {

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array rather than a string literal; dir_ copies the result before tmpl goes out of scope.
    char tmpl[] = "/tmp/vetra-devices-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Every test can then read the log through log_->Text().
    base::log::SetDefaultLogger(log_);
    cfg_.ConfigFiles.Root = dir_;
    cfg_.ConfigFiles.Device = dir_ + "/device.json";
  }
  // The status is cast away, so a failed cleanup never fails a test.
  void TearDown() override { (void)base::file::RemoveAll(dir_); }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::file::WriteFile(dir_ + "/" + name, text));
  }
  // Builds one ssh device object; for example, Ssh("d2", 2222) inserts "port":2222 before "auth",
  // while the default leaves the member out.
  static std::string Ssh(const std::string& id, int port = 0) {
    // Port 0 stands for "not given" (the default port).
    std::string portMember = port ? R"("port":)" + std::to_string(port) + "," : "";
    return R"({"id":")" + id + R"(","connectivity":{"protocol":"ssh","ip":"127.0.0.1",)" + portMember +
           R"("auth":{"method":"password","credentials":{"user":"u","password":"p"}}}})";
  }

  std::string dir_;
  config::Config cfg_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
};

TEST_F(DeviceManagerTest, LoadsPoolsAndHandsOutDevicesInFifoOrder) {
  // d1 has no port and d2 has 2222, so one test checks both the loader's default of 22 and an
  // explicit port.
  Write("device.json", R"([{"id":"p1","sku":"s","devices":[)" + Ssh("d1") + "," + Ssh("d2", 2222) + "]}]");
  auto m = LocalDeviceManagerInstance(cfg_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  auto pool = (*m)->GetDevicePool("p1");
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ((*pool)->Pool().ConnectivityProtocol, "ssh");
  // The timeout is zero nanoseconds; the blocked third take below shows that a zero timeout waits
  // rather than failing at once.
  auto d1 = (*m)->TakeDevice("p1", {});
  auto d2 = (*m)->TakeDevice("p1", {});
  EXPECT_EQ(d1->Id, "d1");
  EXPECT_EQ(d1->Connectivity.Port, 22);
  EXPECT_EQ(d1->PoolId, "p1");
  EXPECT_EQ(d2->Connectivity.Port, 2222);

  // The pool is empty now: a third take waits until a device is put back.
  auto third = std::async(std::launch::async, [&] { return (*m)->TakeDevice("p1", {}); });
  // Fifty milliseconds only shows the take has not returned yet; get() below proves it was waiting
  // for a device.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // d2 is the only free device once it is put back, so the waiting take must receive it.
  ASSERT_TRUE((*m)->PutDevice(*d2, "p1"));
  EXPECT_EQ(third.get()->Id, "d2");

  EXPECT_EQ((*m)->GetDevicePool("nope").error().message(),
            "Pool with id 'nope' does not exist. Please check pool id in the command.");
}

// Both pools load without error; the empty pool and the mixed ssh/docker pool are only refused
// when GetDevicePool is asked for them.
TEST_F(DeviceManagerTest, PoolChecksOnUse) {
  Write("device.json", R"([{"id":"empty","sku":"s","devices":[]},
    {"id":"mixed","sku":"s","devices":[)" + Ssh("a") +
                           R"(,{"id":"b","connectivity":{"protocol":"docker","containerId":"c"}}]}])");
  auto m = LocalDeviceManagerInstance(cfg_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ((*m)->GetDevicePool("empty").error().message(),
            "no devices are configured in the device pool empty. Please configure at least one device");
  EXPECT_EQ((*m)->GetDevicePool("mixed").error().message(),
            "all devices configured in the device pool mixed should have the same connectivity protocol");
}

TEST_F(DeviceManagerTest, LoadFailures) {
  // A directory where device.json should be makes the load fail before any parsing.
  ASSERT_TRUE(base::file::MkdirAll(dir_ + "/device.json"));
  EXPECT_EQ(LocalDeviceManagerInstance(cfg_).error().message(), dir_ + "/device.json is not a file");
  ASSERT_TRUE(base::file::RemoveAll(dir_ + "/device.json"));
  // The expected message names linux, so this case assumes the tests run on a Linux host.
  Write("device.json", R"([{"id":"p","sku":"s","devices":[{"id":"sim","connectivity":{"protocol":"pc","ethernetInterface":"eth0"}}]}])");
  EXPECT_EQ(LocalDeviceManagerInstance(cfg_).error().message(), "sim is using pc protocol which is not supported by linux");
}

// The dash check applies to both containerId and containerUser, and to resource devices too; a
// dash anywhere but the first character is accepted, as "c-1" and "u-" show.
TEST_F(DeviceManagerTest, DockerValuesThatLookLikeOptionsAreRefused) {
  auto docker = [](const std::string& id, const std::string& members) {
    return R"({"id":")" + id + R"(","connectivity":{"protocol":"docker",)" + members + "}}";
  };
  struct Case {
    std::string members, message;
  } cases[] = {
      {R"("containerId":"--privileged")", R"(device "d": containerId "--privileged" must not start with "-")"},
      {R"("containerId":"c","containerUser":"-u0")", R"(device "d": containerUser "-u0" must not start with "-")"},
  };
  for (const auto& c : cases) {
    Write("device.json", R"([{"id":"p","sku":"s","devices":[)" + docker("d", c.members) + "]}]");
    auto m = LocalDeviceManagerInstance(cfg_);
    ASSERT_FALSE(m.has_value()) << c.members;
    EXPECT_EQ(m.error().message(), c.message);
    EXPECT_NE(log_->Text().find("Invalid device pool configuration"), std::string::npos);
  }
  Write("device.json", R"([{"id":"p","sku":"s","devices":[)" + docker("d", R"("containerId":"c-1","containerUser":"u-")") +
                           "]}]");
  ASSERT_TRUE(LocalDeviceManagerInstance(cfg_).has_value());
  Write("resource.json", R"([{"id":"r","features":[],"devices":[)" + docker("R", R"("containerId":"-it")") + "]}]");
  EXPECT_EQ(LoadGlobalResourcesConfig(dir_ + "/resource.json").error().message(),
            R"(device "R": containerId "-it" must not start with "-")");
}

// D1 is the only version-2 device, so the only assignment that satisfies both R1 and R2 puts R1 on
// a version-1 device. The matched device also carries the requirement's name.
TEST_F(DeviceManagerTest, ResourceMatchingBacktracksAndSharesSlots) {
  Write("device.json", R"([{"id":"p","sku":"s","devices":[)" + Ssh("d") + "]}]");
  Write("resource.json", R"([
    {"id":"v2","features":[{"name":"ble","version":"2"}],"devices":[)" + Ssh("D1") + R"(]},
    {"id":"v1","features":[{"name":"ble","version":"1"}],"devices":[)" + Ssh("D2") + "," + Ssh("D3") + R"(]}])");
  auto m = LocalDeviceManagerInstance(cfg_);
  ASSERT_TRUE(m.has_value()) << m.error().message();

  suite::RequiredResource r1{"R1", {{"ble", "", 1}}}, r2{"R2", {{"ble", "2", 1}}};
  auto match = (*m)->MatchGlobalResources({r1, r2});
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->Devices[0]->Id, "D2");
  EXPECT_EQ(match->Devices[0]->Name, "R1");
  EXPECT_EQ(match->Devices[1]->Id, "D1");

  // D2 and D3 share their pool's single slot: taking it through D2 blocks D3 too.
  suite::RequiredResource v1{"x", {{"ble", "1", 1}}};
  auto first = (*m)->MatchGlobalResources({v1});
  ASSERT_TRUE(first.has_value());
  (*m)->TakeGlobalResources({v1}, *first);
  // While the slot is taken, the same requirement fails with the header's message, even though D3
  // was never matched.
  EXPECT_EQ((*m)->MatchGlobalResources({v1}).error().message(), "resources cannot satisfy the requirement");
  (*m)->PutGlobalResources({v1}, *first);
  EXPECT_TRUE((*m)->MatchGlobalResources({v1}).has_value());

  // An empty pool id yields no pool devices but every resource device: one from v2 plus two from
  // v1 gives 3.
  auto all = (*m)->GetDeviceAndResourceInfo("");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->Devices.empty());
  EXPECT_EQ(all->Resources.size(), 3u);
  EXPECT_TRUE(CanEverSatisfy(all->Resources, {v1}));
  // No resource pool offers ble version 3, so even with every slot free the requirement can never
  // be met.
  EXPECT_FALSE(CanEverSatisfy(all->Resources, {{"x", {{"ble", "3", 1}}}}));
  EXPECT_FALSE(CanEverSatisfy(all->Resources, {{"x", {{"ble", "1", 2}}}}));
}

// A missing file and an empty array both give an empty list without error.
TEST_F(DeviceManagerTest, MissingOrEmptyResourceFileIsNoResources) {
  EXPECT_TRUE(LoadGlobalResourcesConfig(dir_ + "/resource.json")->empty());
  Write("resource.json", "[]");
  EXPECT_TRUE(LoadGlobalResourcesConfig(dir_ + "/resource.json")->empty());
}

TEST_F(DeviceManagerTest, SuiteSpecificAttributesWarnWithoutThePin) {
  Write("device.json", R"([{"id":"p","sku":"s","fernleafLocation":"/opt/fl",
    "hsm":{"p11Provider":"/lib/p11.so","slotLabel":"l","slotUserPin":"1234","privateKeyLabel":"k"},
    "devices":[)" + Ssh("d") + "]}]");
  auto m = LocalDeviceManagerInstance(cfg_);
  ASSERT_TRUE(m.has_value());
  // The check succeeds for another suite and only warns; the log echoes the pool's attributes but
  // must not contain the slot user pin.
  ASSERT_TRUE((*m)->CheckForSuiteSpecificAttributes("TKQ", "p"));
  std::string log = log_->Text();
  EXPECT_NE(log.find("designed for use with the Vetra for Fernleaf Test Suite has been detected, but the suite you are "
                     "running is TKQ"),
            std::string::npos);
  EXPECT_NE(log.find("\"fernleafLocation\": \"/opt/fl\""), std::string::npos);
  EXPECT_EQ(log.find("1234"), std::string::npos);
}

}  // namespace
}  // namespace device
