// The dotted-path setter: writes a value into a JSON document at "a.b.c", creating or
// replacing members on the way.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/error.h"

namespace jsonpath {

// Sets `value` at the dot-separated `path` inside `doc`. A missing member is created as an
// object; a scalar or null standing in the way is replaced by an object. On an array a
// component that is a whole number sets that item (the index one past the end appends, further
// is an error) and "-1" appends. Empty components are an error; `doc` is unchanged on error.
base::Status SetDotted(nlohmann::json& doc, std::string_view path, const nlohmann::json& value);

}  // namespace jsonpath
