// The callback that the polling helper calls on every tick: a value ends the polling with
// success, an error ends it with that error, and nullopt asks to be called again.
#pragma once

#include <functional>
#include <optional>

#include "base/error.h"

namespace fernqual {

using PollCallback = std::function<base::Result<std::optional<bool>>()>;

}  // namespace fernqual
