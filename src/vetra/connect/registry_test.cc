/*
 * Checks that the registry holds four protocols and that Validate of an empty connectivity fails
 * for docker, uart and ssh with their messages but passes for pc. Also checks that the pc serial
 * runner opens, reads nothing and closes.
 */
#include "vetra/connect/registry.h"

#include <gtest/gtest.h>

namespace connectable {
namespace {

base::log::Logger& Log() {
  static base::log::Logger logger("test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  return logger;
}


TEST(RegistryTest, ProtocolsAndTheirChecks) {
  auto reg = NewTransportRegistry({"/tmp/vetra-known-hosts"});
  ASSERT_EQ(reg.size(), 4u);
  device::Connectivity c;
  EXPECT_EQ(reg["docker"]->Validate(c).error().message(), "container id cannot be an empty string");
  EXPECT_EQ(reg["uart"]->Validate(c).error().message(),
            "failed to create serial listener: serial port cannot be an empty string");
  EXPECT_EQ(reg["ssh"]->Validate(c).error().message(),
            "failed to parse ssh info: no authentication info was provided. Please verify the device credentials "
            "configuration");
  EXPECT_TRUE(reg["pc"]->Validate(c));
  EXPECT_EQ(KnownHostsPath("/opt/vetra"), "/opt/vetra/internal/known_hosts");
}

TEST(RegistryTest, SimulatedDeviceReadsNothing) {
  auto conn = NewTransportRegistry({})["pc"]->Connect({});
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->AsShellRunner(), nullptr);
  auto serial = (*conn)->AsSerialRunner();
  ASSERT_NE(serial, nullptr);
  ASSERT_TRUE(serial->Open(Log()));
  // Two reads show the answer stays the same: no bytes and never end of data.
  for (int i = 0; i < 2; ++i) {
    auto r = serial->Read(Log());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Bytes.has_value());
    EXPECT_FALSE(r->Eof);
  }
  EXPECT_TRUE(serial->Close(Log()));
  EXPECT_TRUE((*conn)->Disconnect());
}

}  // namespace
}  // namespace connectable
