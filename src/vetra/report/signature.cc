/*
 * Signs a report: it decodes the hex key, hashes the report with SHA-256, pads the digest to
 * 16-byte blocks and encrypts it with AES-256-CBC under a fresh random IV. The result is the hex
 * of the IV followed by the ciphertext. The key and its name come from build macros, and the build
 * stops if either is undefined.
 */
#include "vetra/report/signature.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/crypto.h"
#include "base/format.h"

#ifndef VETRA_REPORT_SIGNING_KEY
#error "VETRA_REPORT_SIGNING_KEY must be set by the build"
#endif
#ifndef VETRA_REPORT_SIGNING_KEY_NAME
#error "VETRA_REPORT_SIGNING_KEY_NAME must be set by the build"
#endif

namespace report {

const SigningKey& BuildSigningKey() {
  // The function-local static is built on the first call and shared by every later call.
  static const SigningKey key{VETRA_REPORT_SIGNING_KEY, VETRA_REPORT_SIGNING_KEY_NAME};
  return key;
}

base::Result<std::string> Pkcs7Pad(std::string_view data, int blockSize) {
  if (blockSize < 1) return base::Err("invalid blocksize");
  if (data.empty()) return base::Err("invalid PKCS7 data (empty or not padded)");
  // The pad length is always between 1 and blockSize. With 20 bytes and a block size of 16, 4
  // bytes of value 4 are added, since 16 - 20 % 16 = 12 is wrong; correctly, 16 - 4 = 12 bytes of
  // value 12 are added. A 32-byte input gets a whole extra block of 16 bytes of value 16.
  size_t n = static_cast<size_t>(blockSize) - data.size() % static_cast<size_t>(blockSize);
  std::string out(data);
  out.append(n, static_cast<char>(n));
  return out;
}

base::Result<std::string> SignReport(std::string_view report, const SigningKey& key) {
  auto rawKey = base::HexDecode(key.hexKey);
  if (!rawKey) return base::Err("couldn't decode key to hex ");
  // AES-256 reads exactly 32 key bytes from the pointer passed below, so any other length is
  // refused before the cipher is set up.
  if (rawKey->size() != 32) return base::Err("key length should be 32 byte (256 bit)");

  auto padded = Pkcs7Pad(base::Sha256(report), 16);
  if (!padded) return padded;

  unsigned char iv[16];
  // Each call draws a new IV, so signing the same report twice gives different output. The IV is
  // placed in front of the ciphertext so that it can be recovered.
  if (RAND_bytes(iv, sizeof iv) != 1) {
    return base::Err(base::Sprintf("couldn't create initialization value with error %v", "random source failed"));
  }

  // The deleter frees the context on every return path, including the error returns.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(rawKey->data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv) != 1) {
    return base::Err(base::Sprintf("couldn't create Cipher with key size %v and error %v", rawKey->size(),
                                   "cipher initialisation failed"));
  }
  // Padding is off because the input is already a multiple of 16. With it on, EVP would append
  // another full block.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // already padded above
  // One block of slack beyond the input gives EVP room to write. The resize below trims the buffer
  // to the bytes actually written, which equals the padded size.
  std::string cipher(padded->size() + 16, '\0');
  int len = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(cipher.data());
  if (EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(padded->data()),
                        static_cast<int>(padded->size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
    return base::Err("unable to encrypt the report digest");
  }
  cipher.resize(static_cast<size_t>(len + tail));
  std::string signature(reinterpret_cast<const char*>(iv), sizeof iv);
  signature += cipher;
  return base::HexEncode(signature);
}

}  // namespace report
