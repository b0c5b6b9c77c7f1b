// Digests, encodings and randomness on OpenSSL: MD5, SHA-256, HMAC-SHA256, Base64, hex,
// secure random bytes, and version-1/version-4 UUID texts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

std::string Md5Hex(std::string_view data);
std::string Sha256(std::string_view data);  // raw 32 bytes
std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view hex);
std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; rejects anything else.
Result<std::string> Base64Decode(std::string_view text);
std::string RandomBytes(size_t n);
// Constant-time comparison for secrets.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::string NewUuidV1();  // time-based, canonical 36-character form
std::string NewUuidV4();  // random, from a secure source

}  // namespace base
