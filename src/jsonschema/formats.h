// Checkers for the "format" keyword. Formats without a checker accept every value, so a
// schema naming an unknown format still validates.
#pragma once

#include <string_view>

namespace jsonschema {

// Whether `value` is text of the named format: ipv4, ipv6, hostname, date-time, date, time,
// uuid, regex.
bool CheckFormat(std::string_view format, std::string_view value);

}  // namespace jsonschema
