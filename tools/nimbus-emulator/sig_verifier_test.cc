/*
 * Pins the verifier to one fixed signed request. One test expects that request to be accepted. A
 * table of cases then changes one thing at a time (the request, the key, the expected region or
 * service, or the clock) and expects each change to be refused with a given code. Every case
 * starts from a fresh VectorRequest, so tampering in one case never leaks into the next.
 */
#include "sig_verifier.h"

#include <gtest/gtest.h>

namespace emulator {
namespace {

// The same vector the client signer is pinned to, computed with the openssl command-line
// tool (see src/nimbus/signer_test.cc for the commands): the verifier must accept it as
// received on the wire.
constexpr const char* kSignature = "67e5b725267a77797edd1a83e763d2c1c51f600b11186310919b7e40aceeb52a";
const auto kVectorTime = std::chrono::system_clock::from_time_t(1704164645);  // 2024-01-02T03:04:05Z

EmuRequest VectorRequest() {
  EmuRequest r;
  r.method = "POST";
  // The encoded space, the tilde and the repeated Name key with differing case exercise path and
  // query canonicalization.
  r.target = "/prod/a%20b/c~d?TgVersion=4.1.0&Name=a%20b&HostOs=windows&Name=A";
  SplitTarget(r.target, r.path, r.query);
  // Host carries a port, X-Nimbus-Trace has surrounding spaces that signing must trim, and Accept
  // is sent but not signed, so unsigned headers must not affect the result.
  r.headers = {{"Host", "testsuites.example.com:8443"},
               {"Content-Type", "application/json"},
               {"X-Nimbus-Trace", "  spaced value  "},
               {"Accept", "*/*"},
               {"X-Nimbus-Date", "20240102T030405Z"},
               {"X-Nimbus-Content-Sha256", "93a23971a914e5eacbf0a8d25154cda309c3c1c72fbb9914d47c60f3cb681588"},
               {"X-Nimbus-Security-Token", "session-token-1"},
               {"Authorization",
                std::string("NIMBUS4-HMAC-SHA256 Credential=NIMBUSTESTKEY/20240102/us-west-2/vetra/nimbus4_request, "
                            "SignedHeaders=content-type;host;x-nimbus-content-sha256;x-nimbus-date;"
                            "x-nimbus-security-token;x-nimbus-trace, Signature=") +
                    kSignature}};
  r.body = R"({"hello":"world"})";
  return r;
}

// The defaults match the key and token the vector was signed with, so Verifier() alone accepts it.
SigVerifier Verifier(std::string secret = "nimbus/test+secret", std::string token = "session-token-1") {
  return SigVerifier({{"NIMBUSTESTKEY", AcceptedKey{std::move(secret), std::move(token), ""}}});
}

// Matches the name with exact case and replaces every match; it never adds a header that is
// absent.
void SetHeader(EmuRequest& r, const std::string& name, const std::string& value) {
  for (auto& [k, v] : r.headers) {
    if (k == name) v = value;
  }
}

TEST(SigVerifier, AcceptsTheOpensslVector) {
  // Fourteen minutes after the stamp stays inside the default 15-minute skew.
  Verdict v = Verifier().Verify(VectorRequest(), "us-west-2", "vetra", kVectorTime + std::chrono::minutes(14));
  EXPECT_TRUE(v.ok) << v.code << ": " << v.message;
  EXPECT_EQ(v.key_id, "NIMBUSTESTKEY");
}

TEST(SigVerifier, RejectsEveryKindOfMismatch) {
  struct Case {
    const char* name;
    std::function<void(EmuRequest&)> tamper;
    SigVerifier verifier;
    std::string region, service;
    std::chrono::system_clock::time_point now;
    std::string code;
  };
  // For cases that keep the request as is and differ only in verifier, region, service or clock.
  auto same = [](EmuRequest&) {};
  std::vector<Case> cases = {
      {"tampered body", [](EmuRequest& r) { r.body = R"({"hello":"World"})"; }, Verifier(), "us-west-2", "vetra",
       kVectorTime, "SignatureDoesNotMatch"},
      {"body and its hash replaced",
       [](EmuRequest& r) {
         r.body = "{}";
         // The header is replaced together with the body, so this case still fails even though the
         // body and its hash header were changed together.
         SetHeader(r, "X-Nimbus-Content-Sha256", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
       },
       Verifier(), "us-west-2", "vetra", kVectorTime, "SignatureDoesNotMatch"},
      {"tampered query", [](EmuRequest& r) { r.query += "&x=1"; }, Verifier(), "us-west-2", "vetra", kVectorTime,
       "SignatureDoesNotMatch"},
      {"tampered signed header", [](EmuRequest& r) { SetHeader(r, "Host", "evil.example.com"); }, Verifier(),
       "us-west-2", "vetra", kVectorTime, "SignatureDoesNotMatch"},
      {"wrong secret", same, Verifier("other-secret"), "us-west-2", "vetra", kVectorTime, "SignatureDoesNotMatch"},
      {"wrong region", same, Verifier(), "eu-central-1", "vetra", kVectorTime, "SignatureDoesNotMatch"},
      {"wrong service", same, Verifier(), "us-west-2", "gateway", kVectorTime, "SignatureDoesNotMatch"},
      {"token mismatch", same, Verifier("nimbus/test+secret", "other"), "us-west-2", "vetra", kVectorTime,
       "SignatureDoesNotMatch"},
      {"clock skew", same, Verifier(), "us-west-2", "vetra", kVectorTime - std::chrono::minutes(16),
       "SignatureDoesNotMatch"},
      {"unknown key", same, SigVerifier({{"SOMEONEELSE", AcceptedKey{"x", "", ""}}}), "us-west-2", "vetra", kVectorTime,
       "UnrecognizedClient"},
      {"host not signed",
       [](EmuRequest& r) {
         for (auto& [k, v] : r.headers) {
           // Cuts "content-type;host;" (18 characters) down to "content-type;", dropping host from
           // SignedHeaders so the required-header check refuses it.
           if (k == "Authorization") v.replace(v.find("content-type;host;"), 18, "content-type;");
         }
       },
       Verifier(), "us-west-2", "vetra", kVectorTime, "SignatureDoesNotMatch"},
      {"unsigned", [](EmuRequest& r) { std::erase_if(r.headers, [](auto& h) { return h.first == "Authorization"; }); },
       Verifier(), "us-west-2", "vetra", kVectorTime, "MissingAuthenticationToken"},
  };
  // Each case tampers its own copy of the request and checks both the refusal and the exact code.
  for (auto& c : cases) {
    EmuRequest r = VectorRequest();
    c.tamper(r);
    Verdict v = c.verifier.Verify(r, c.region, c.service, c.now);
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_EQ(v.code, c.code) << c.name << ": " << v.message;
  }
}

}  // namespace
}  // namespace emulator
