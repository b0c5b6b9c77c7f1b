// A checked document handed to the decoders as the tree nlohmann's own parser builds from
// the same text, so that a file is read once for both the schema check and its decoding.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace jsonschema {

class Value;

// Builds in `out` what nlohmann::json::parse gives for the text `v` was read from, moving
// the texts out of `v`: members by key (a repeated key holds its last value), numbers typed
// and rounded as nlohmann reads them. Only for a text ParseAll read without repairs: nlohmann
// refuses the others (invalid UTF-8, a lone surrogate escape), and the caller parses such a
// text itself for nlohmann's error. False when a number is one nlohmann refuses.
bool ToJson(Value&& v, nlohmann::json* out);

}  // namespace jsonschema
