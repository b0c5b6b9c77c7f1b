// The qualification report's signature: SHA-256 of the report, PKCS #7 padded and encrypted
// with AES-256-CBC under the build's signing key and a random IV; IV and ciphertext in hex.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace report {

struct SigningKey {
  std::string hexKey;  // 64 hexadecimal digits; never logged
  std::string name;    // the key's identifier, written into the report
};

// The key and name fixed when the runner was built.
const SigningKey& BuildSigningKey();

// Pads to whole blocks of `blockSize` bytes (a full block when already aligned).
base::Result<std::string> Pkcs7Pad(std::string_view data, int blockSize);

// 128 lower-case hexadecimal digits: the 16-byte IV followed by the encrypted padded digest.
base::Result<std::string> SignReport(std::string_view report, const SigningKey& key);

}  // namespace report
