// The error of a helper made without its service client.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace fernqual::cloud {

inline base::Error NotInitialized(std::string_view service) {
  return base::Errorf("%v service client has not been initialized", service);
}

}  // namespace fernqual::cloud
