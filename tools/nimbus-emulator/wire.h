// Emulator-side decoding of request texts: percent escapes and query strings. Written apart
// from the client library on purpose, so that the emulator checks the client rather than
// agreeing with it by construction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

// Decodes %XX escapes ('+' as a blank when `form` is set); nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view s, bool form);
// RFC 3986 escaping: unreserved characters kept, others as %XX in upper case.
std::string Escape(std::string_view s);
// Decoded key/value pairs in order; nullopt for a broken escape.
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeQuery(std::string_view raw);
std::string Lower(std::string_view s);
std::string Trim(std::string_view s);

}  // namespace emulator
