/*
 * Runs a small certificate authority on OpenSSL. Generate makes a self-signed EC P-256 root, or
 * FromPem loads one. The CA is held only as PEM text, so Issue re-parses its certificate and key
 * on every call before minting an RSA device certificate signed with SHA-256. OpenSSL objects live
 * in unique_ptr with Deleter, so each early return frees them.
 */
#include "cert_authority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/crypto.h"

namespace emulator {

namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// 20 × 365 × 24 × 3600 = 630,720,000 seconds, with no leap days counted.
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The BIO reads text in place, so text must outlive the returned BIO.
Bio ReadBio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

Cert ParseCert(std::string_view pem) {
  Bio bio = ReadBio(pem);
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key ParseKey(std::string_view pem) {
  Bio bio = ReadBio(pem);
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string CertPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return BioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio.get());
}

std::string PublicKeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return BioText(bio.get());
}

// Passing the issuer in the context is what lets "keyid:always" copy the issuer's subject key
// identifier. A leading "critical," in value marks the extension critical. X509_add_ext stores a
// copy, so the local extension is freed either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`, named `subject_cn`, not yet signed; a random serial number.
Cert NewCert(EVP_PKEY* key, const char* subject_cn, const char* subject_o) {
  Cert cert(X509_new());
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  std::string serial = base::RandomBytes(16);
  // Clearing the top bit keeps the 16-byte serial below 2^127. It therefore stays positive and
  // DER-encodes in 16 bytes without a leading zero byte.
  serial[0] = static_cast<char>(serial[0] & 0x7f);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Validity starts an hour back, so a verifier whose clock lags by up to an hour still accepts
  // the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (subject_o) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject_o), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject_cn), -1, -1, 0);
  return cert;
}

}  // namespace

base::Result<CertAuthority> CertAuthority::Generate() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return base::Err("generating the CA key failed");
  Cert cert = NewCert(key.get(), "Cumulo Root CA 1", "Cumulo");
  // Issuer name equals subject name, making the root self-issued; it is then signed with its own
  // key.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // "hash" derives the subject key identifier from the public key set in NewCert; Issue's
  // authority key identifier copies it.
  if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash")) {
    return base::Err("building the CA certificate failed");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return base::Err("signing the CA certificate failed");
  CertAuthority ca;
  ca.cert_pem_ = CertPem(cert.get());
  ca.key_pem_ = PrivateKeyPem(key.get());
  return ca;
}

base::Result<CertAuthority> CertAuthority::FromPem(std::string certificate_pem, std::string key_pem) {
  Cert cert = ParseCert(certificate_pem);
  Key key = ParseKey(key_pem);
  if (!cert || !key) return base::Err("the CA certificate or key is not valid PEM");
  // Rejects a key that does not belong to the certificate, so a loaded CA's key matches its
  // certificate. The PEM texts are kept as given.
  if (X509_check_private_key(cert.get(), key.get()) != 1) return base::Err("the CA key does not match its certificate");
  CertAuthority ca;
  ca.cert_pem_ = std::move(certificate_pem);
  ca.key_pem_ = std::move(key_pem);
  return ca;
}

base::Result<IssuedCertificate> CertAuthority::Issue() const {
  Cert ca_cert = ParseCert(cert_pem_);
  Key ca_key = ParseKey(key_pem_);
  if (!ca_cert || !ca_key) return base::Err("the CA is not loaded");
  // Each call makes a fresh 2048-bit RSA key, whose private half is returned only in the
  // IssuedCertificate.
  Key key(EVP_RSA_gen(2048));
  if (!key) return base::Err("generating a device key failed");
  Cert cert = NewCert(key.get(), "Nimbus IoT Certificate", nullptr);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  if (!AddExtension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(cert.get(), ca_cert.get(), NID_ext_key_usage, "clientAuth") ||
      !AddExtension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always")) {
    return base::Err("building a device certificate failed");
  }
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) return base::Err("signing a device certificate failed");
  IssuedCertificate out;
  out.certificate_pem = CertPem(cert.get());
  out.public_key_pem = PublicKeyPem(key.get());
  out.private_key_pem = PrivateKeyPem(key.get());
  // The id comes from the PEM just written, so it equals what CertificateIdOf gives for that text
  // later.
  auto id = CertificateIdOf(out.certificate_pem);
  if (!id) return base::Err(id.error());
  out.id = *id;
  return out;
}

base::Result<std::string> CertificateIdOf(std::string_view certificate_pem) {
  Cert cert = ParseCert(certificate_pem);
  if (!cert) return base::Err("not a PEM certificate");
  // With der null, i2d_X509 allocates the buffer, and OPENSSL_free releases it after hashing.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return base::Err("encoding the certificate failed");
  std::string id = base::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  return id;
}

// Every failure, from unparsable PEM to a wrong signature, reads as false. The expected signature
// format follows the certificate's key type.
bool VerifyWithCertificate(std::string_view certificate_pem, std::string_view data, std::string_view signature) {
  Cert cert = ParseCert(certificate_pem);
  if (!cert) return false;
  Key key(X509_get_pubkey(cert.get()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace emulator
