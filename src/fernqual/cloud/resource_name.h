// Unique names for the cloud resources of one test run: "vetra-<random 63-bit number>".
#pragma once

#include <string>

namespace fernqual::cloud {

// Draws from one process-wide generator, seeded once with the time in nanoseconds; safe to call
// from several threads.
std::string NewResourceName();

}  // namespace fernqual::cloud
