// The qualification products the runner knows: their suite ids and links, in one table.
#pragma once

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

// The product whose suite id is `suiteId`, or null.
constexpr const ProductLinks* FindProduct(std::string_view suiteId) {
  for (const auto& p : kProducts)
    if (p.suiteId == suiteId) return &p;
  return nullptr;
}

}  // namespace config
