/*
 * Builds run-unique resource names from one shared 64-bit Mersenne Twister.
 */
#include "fernqual/cloud/resource_name.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include "base/format.h"

namespace fernqual::cloud {

std::string NewResourceName() {
  static std::mutex mu;
  static std::mt19937_64 rng(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
  uint64_t n;
  {
    std::lock_guard lock(mu);
    // The mutex serialises draws. The shift drops the top bit, so a draw of 2^64-1 gives
    // 9223372036854775807.
    n = rng() >> 1;  // non-negative as a signed 63-bit value
  }
  return base::Sprintf("vetra-%s", std::to_string(n));
}

}  // namespace fernqual::cloud
