/*
 * Pins Signer to one vector computed outside the code, then checks the behaviours around it. The
 * first test compares every intermediate text and the headers that signing leaves on the request.
 * It then checks that Sign with an injected clock gives the same result as SignAt. Later tests
 * re-sign an already signed request with other credentials, sign a request with no body and no
 * path, and sign with empty credentials, which must fail without adding an Authorization header.
 */
#include "nimbus/signer.h"

#include <gtest/gtest.h>

#include "base/time.h"

namespace nimbus {
namespace {

// Vector computed once with the openssl command-line tool, following the signing steps:
//   h=$(printf '%s' '{"hello":"world"}' | openssl dgst -sha256 -r | cut -d' ' -f1)
//   printf '<canonical request below>' > creq.txt; openssl dgst -sha256 -r creq.txt
//   hm() { openssl dgst -sha256 -mac HMAC -macopt "$1" -r | cut -d' ' -f1; }
//   kd=$(printf 20240102 | hm "key:NIMBUS4nimbus/test+secret")
//   kr=$(printf us-west-2 | hm "hexkey:$kd"); ks=$(printf vetra | hm "hexkey:$kr")
//   kk=$(printf nimbus4_request | hm "hexkey:$ks")
//   printf '<string to sign below>' | hm "hexkey:$kk"
constexpr const char* kBodyHash = "93a23971a914e5eacbf0a8d25154cda309c3c1c72fbb9914d47c60f3cb681588";
// The order is method, path as written, query pairs sorted by key and then value, lower-cased
// headers in sorted order with trimmed values, a blank line, the signed header list, and the body
// hash. "Name=A" sorts before "Name=a%20b" because 'A' is below 'a' in byte order. Accept appears
// in neither the header block nor the list.
constexpr const char* kCanonicalRequest =
    "POST\n"
    "/prod/a%20b/c~d\n"
    "HostOs=windows&Name=A&Name=a%20b&TgVersion=4.1.0\n"
    "content-type:application/json\n"
    "host:testsuites.example.com:8443\n"
    "x-nimbus-content-sha256:93a23971a914e5eacbf0a8d25154cda309c3c1c72fbb9914d47c60f3cb681588\n"
    "x-nimbus-date:20240102T030405Z\n"
    "x-nimbus-security-token:session-token-1\n"
    "x-nimbus-trace:spaced value\n"
    "\n"
    "content-type;host;x-nimbus-content-sha256;x-nimbus-date;x-nimbus-security-token;x-nimbus-trace\n"
    "93a23971a914e5eacbf0a8d25154cda309c3c1c72fbb9914d47c60f3cb681588";
// The lines are the algorithm, the signing time, the scope date/region/service/terminator, and the
// SHA-256 of kCanonicalRequest from the second command above.
constexpr const char* kStringToSign =
    "NIMBUS4-HMAC-SHA256\n"
    "20240102T030405Z\n"
    "20240102/us-west-2/vetra/nimbus4_request\n"
    "83c4b0d2c4f0f7c0876bf5ea49bf736472b51802d6103078dbb11a77b99449ff";
constexpr const char* kSignature = "67e5b725267a77797edd1a83e763d2c1c51f600b11186310919b7e40aceeb52a";

base::Clock::time_point VectorTime() {
  // The clock and the explicit SignAt time give the same instant, so Sign and SignAt must produce
  // identical headers.
  return base::Clock::from_time_t(1704164645);  // 2024-01-02T03:04:05Z
}

Request VectorRequest() {
  Request r;
  r.method = "POST";
  // The query is given unsorted and repeats Name, so the expected text tests that pairs are
  // sorted, not just copied from the URL.
  r.url = "https://testsuites.example.com:8443/prod/a%20b/c~d?TgVersion=4.1.0&Name=a%20b&HostOs=windows&Name=A";
  r.headers.Set("Content-Type", "application/json");
  // The leading and trailing blanks must be trimmed to "spaced value" in the canonical request.
  r.headers.Set("X-Nimbus-Trace", "  spaced value  ");
  r.headers.Set("Accept", "*/*");  // not signed
  r.body = R"({"hello":"world"})";
  return r;
}

TEST(Signer, MatchesTheOpensslVector) {
  // The injected clock returns the vector time, which is what lets the later Sign call reproduce
  // the same Authorization.
  Signer signer(NewStaticCredentials("NIMBUSTESTKEY", "nimbus/test+secret", "session-token-1"),
                [] { return VectorTime(); });
  Request r = VectorRequest();
  // SignAt returns the texts and also writes the date, hash, token, Host and Authorization headers
  // into r.
  auto res = signer.SignAt(r, "vetra", "us-west-2", VectorTime());
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->canonical_request, kCanonicalRequest);
  EXPECT_EQ(res->string_to_sign, kStringToSign);
  EXPECT_EQ(res->signature, kSignature);
  EXPECT_EQ(r.headers.Value("Authorization"),
            std::string("NIMBUS4-HMAC-SHA256 Credential=NIMBUSTESTKEY/20240102/us-west-2/vetra/nimbus4_request, "
                        "SignedHeaders=content-type;host;x-nimbus-content-sha256;x-nimbus-date;"
                        "x-nimbus-security-token;x-nimbus-trace, Signature=") +
                kSignature);
  // Host is taken from the URL authority, port included.
  EXPECT_EQ(r.headers.Value("Host"), "testsuites.example.com:8443");
  EXPECT_EQ(r.headers.Value("X-Nimbus-Date"), "20240102T030405Z");
  EXPECT_EQ(r.headers.Value("X-Nimbus-Content-Sha256"), kBodyHash);
  EXPECT_EQ(r.headers.Value("X-Nimbus-Security-Token"), "session-token-1");

  // Sign() uses the injected clock and gives the same result.
  Request again = VectorRequest();
  ASSERT_TRUE(signer.Sign(again, "vetra", "us-west-2"));
  EXPECT_EQ(again.headers.Value("Authorization"), r.headers.Value("Authorization"));
}

// The first signature adds a token header. Re-signing with token-less credentials a day later must
// remove it, move the date forward and leave a single Authorization header.
TEST(Signer, ResigningReplacesEarlierHeadersAndDropsAStaleToken) {
  Request r = VectorRequest();
  Signer with_token(NewStaticCredentials("K", "S", "tok"));
  ASSERT_TRUE(with_token.SignAt(r, "vetra", "us-west-2", VectorTime()));
  Signer without(NewStaticCredentials("K", "S"));
  auto res = without.SignAt(r, "vetra", "us-west-2", VectorTime() + std::chrono::hours(24));
  ASSERT_TRUE(res);
  EXPECT_FALSE(r.headers.Has("X-Nimbus-Security-Token"));
  EXPECT_EQ(r.headers.Value("X-Nimbus-Date"), "20240103T030405Z");
  int authorizations = 0;
  // Entries are counted directly, so an appended second Authorization would be caught.
  for (const auto& [k, v] : r.headers.entries()) authorizations += (k == "Authorization");
  EXPECT_EQ(authorizations, 1);
  // The signed list keeps host but no longer names x-nimbus-security-token.
  EXPECT_EQ(res->signed_headers, "content-type;host;x-nimbus-content-sha256;x-nimbus-date;x-nimbus-trace");
}

TEST(Signer, EmptyBodyAndPathUseTheEmptyHashAndSlash) {
  Request r;
  // There is no path, no method and no body here. The canonical request must fall back to GET, "/"
  // and an empty query line.
  r.url = "http://127.0.0.1:18080";
  auto res = Signer(NewStaticCredentials("K", "S")).SignAt(r, "vetra", "us-west-2", VectorTime());
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->canonical_request.starts_with("GET\n/\n\nhost:127.0.0.1:18080\n"));
  // This is the SHA-256 of an empty input.
  EXPECT_EQ(r.headers.Value("X-Nimbus-Content-Sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Signer, CredentialFailureIsReturned) {
  Request r;
  r.url = "https://example.com/x";
  // Default-constructed Credentials make signing fail with this message, and no Authorization
  // header is added.
  auto s = Signer(Credentials()).Sign(r, "vetra", "us-west-2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no nimbus credentials were configured");
  EXPECT_FALSE(r.headers.Has("Authorization"));
}

}  // namespace
}  // namespace nimbus
