// The emulator's own root certificate authority: its key and self-signed certificate, the
// device certificates and keys it issues, and the check of a signature made with a device key.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace emulator {

struct IssuedCertificate {
  std::string id;               // hex SHA-256 of the certificate's DER
  std::string certificate_pem;
  std::string public_key_pem;
  std::string private_key_pem;  // handed to the caller once, never kept
};

class CertAuthority {
 public:
  // A fresh CA (EC P-256 key, self-signed, CN "Cumulo Root CA 1").
  static base::Result<CertAuthority> Generate();
  // A CA kept from an earlier run; the key must match the certificate.
  static base::Result<CertAuthority> FromPem(std::string certificate_pem, std::string key_pem);

  const std::string& certificate_pem() const { return cert_pem_; }
  const std::string& key_pem() const { return key_pem_; }

  // A device certificate with a new RSA-2048 key, signed by this CA.
  base::Result<IssuedCertificate> Issue() const;

 private:
  std::string cert_pem_;
  std::string key_pem_;
};

// Hex SHA-256 of a PEM certificate's DER.
base::Result<std::string> CertificateIdOf(std::string_view certificate_pem);
// Whether `signature` is a SHA-256 signature of `data` by the key of `certificate_pem`.
bool VerifyWithCertificate(std::string_view certificate_pem, std::string_view data, std::string_view signature);

}  // namespace emulator
