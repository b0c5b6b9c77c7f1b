// The qualification products the runner knows: their suite ids and links, in one table.
#pragma once

#include <array>
#include <string_view>

namespace config {

inline constexpr std::string_view kTinykernSuite = "TKQ";
inline constexpr std::string_view kFernleafSuite = "FLQ";
inline constexpr std::string_view kFernleafV2Suite = "FLV2Q";

struct ProductLinks {
  std::string_view suiteId;
  std::string_view docs;             // the qualification guide
  std::string_view code;             // where to get the product's code
  std::string_view troubleshooting;  // the guide's troubleshooting section
  std::string_view policyTemplate;   // the cloud policy template; empty: none
};

// In the order an installed product is looked for.
inline constexpr ProductLinks kProducts[] = {
    {kTinykernSuite, "https://docs.nimbus.example/vetra/tinykern-qualification", "https://code.nimbus.example/tinykern",
     "https://docs.nimbus.example/vetra/tinykern-qualification#troubleshooting",
     "https://docs.nimbus.example/vetra/tinykern-policy-template"},
    {kFernleafV2Suite, "https://docs.nimbus.example/vetra/fernleaf-v2-qualification",
     "https://code.nimbus.example/fernleaf-nucleus",
     "https://docs.nimbus.example/vetra/fernleaf-v2-qualification#troubleshooting", ""},
    {kFernleafSuite, "https://docs.nimbus.example/vetra/fernleaf-qualification", "https://code.nimbus.example/fernleaf",
     "https://docs.nimbus.example/vetra/fernleaf-qualification#troubleshooting",
     "https://docs.nimbus.example/vetra/fernleaf-policy-template"},
};

// The device pool features the FLV2Q test cases read, with the values they work with (compared
// in lower case): the operating system picks the device handle, the architecture the busybox
// copied to the device. The runner checks a pool against them before the first test.
inline constexpr std::array<std::string_view, 1> kFernleafV2OperatingSystems = {"linux"};
inline constexpr std::array<std::string_view, 4> kFernleafV2Architectures = {"x86_64", "armv6l", "armv7l", "aarch64"};

// The product whose suite id is `suiteId`, or null.
constexpr const ProductLinks* FindProduct(std::string_view suiteId) {
  for (const auto& p : kProducts)
    if (p.suiteId == suiteId) return &p;
  return nullptr;
}

}  // namespace config
