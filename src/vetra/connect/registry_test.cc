#include "vetra/connect/registry.h"

#include <gtest/gtest.h>

namespace connectable {
namespace {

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
  ASSERT_TRUE(serial->Open(nullptr));
  for (int i = 0; i < 2; ++i) {
    auto r = serial->Read(nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Bytes.empty());
    EXPECT_FALSE(r->EOF_);
  }
  EXPECT_TRUE(serial->Close(nullptr));
  EXPECT_TRUE((*conn)->Disconnect());
}

}  // namespace
}  // namespace connectable
