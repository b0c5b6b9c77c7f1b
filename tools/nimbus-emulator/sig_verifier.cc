/*
 * Checks NIMBUS4-HMAC-SHA256 signed requests the way the cloud does. The Authorization header is
 * parsed into its Credential scope, signed header list and signature, and the key is found in the
 * fixed map or through the lookup callback. The date, skew, region, service, session token and
 * body hash are then checked before the canonical request is rebuilt and signed again. Each
 * failure returns at once with the cloud's error code, so the order of checks decides which code a
 * request with several faults gets.
 */
#include "sig_verifier.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "wire.h"

namespace emulator {

namespace {

// The header must start with this name and one space; its length also marks where the field list
// begins.
constexpr std::string_view kAlgorithm = "NIMBUS4-HMAC-SHA256";

// key_id stays empty for refusals found before the Credential is parsed, so a caller can tell
// whether a key was claimed at all.
Verdict Deny(std::string code, std::string message, std::string key_id = "") {
  return Verdict{false, std::move(code), std::move(message), std::move(key_id), "", ""};
}
// Every check made once the key id is known fails with this one code and differs only in its
// message.
Verdict Mismatch(std::string message, std::string key_id) {
  return Deny("SignatureDoesNotMatch", std::move(message), std::move(key_id));
}

// Keeps empty pieces: "a;;b" gives "a", "", "b" and an empty input gives one empty string, so
// callers can count fields exactly (the Credential must give five).
std::vector<std::string> SplitOn(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// "Credential=..., SignedHeaders=..., Signature=..." into a map.
std::map<std::string, std::string> AuthFields(std::string_view rest) {
  // Parts without '=' are skipped and a repeated name keeps its last value; splitting at the first
  // '=' lets a value contain '='.
  std::map<std::string, std::string> out;
  for (const std::string& part : SplitOn(rest, ',')) {
    std::string p = Trim(part);
    size_t eq = p.find('=');
    if (eq == std::string::npos) continue;
    out[p.substr(0, eq)] = p.substr(eq + 1);
  }
  return out;
}


// Each segment is decoded and encoded again, so differently escaped spellings of one path sign
// alike; "/prod/a%20b/c~d" splits into "", "prod", "a%20b", "c~d", and the empty first piece
// brings back the leading slash on rejoining. An empty path signs as "/" and a broken escape gives
// nullopt.
std::optional<std::string> CanonicalPath(std::string_view raw) {
  if (raw.empty()) return std::string("/");
  std::vector<std::string> segments;
  for (const std::string& seg : SplitOn(raw, '/')) {
    auto plain = Unescape(seg, false);
    if (!plain) return std::nullopt;
    segments.push_back(Escape(*plain));
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) out += (i ? "/" : "") + segments[i];
  return out;
}

// Pairs are encoded again and sorted by key, then value, in byte order, so arrival order does not
// matter and repeated keys get a fixed order: "Name=a%20b&Name=A" signs with Name=A first because
// 'A' sorts before 'a'.
std::optional<std::string> CanonicalQueryString(std::string_view raw) {
  auto pairs = DecodeQuery(raw);
  if (!pairs) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> enc;
  for (const auto& [k, v] : *pairs) enc.emplace_back(Escape(k), Escape(v));
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseSigningStamp(const std::string& s) {
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return std::nullopt;
  // Indices 8 and 15, the 'T' and 'Z', are skipped, so every stoi below sees only digits.
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(6, 2));
  tm.tm_hour = std::stoi(s.substr(9, 2));
  tm.tm_min = std::stoi(s.substr(11, 2));
  tm.tm_sec = std::stoi(s.substr(13, 2));
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  // timegm reads the fields as UTC, not local time.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

SigVerifier::SigVerifier(std::map<std::string, AcceptedKey> keys, std::chrono::seconds max_skew, Lookup lookup)
    : keys_(std::move(keys)), max_skew_(max_skew), lookup_(std::move(lookup)) {}

Verdict SigVerifier::Verify(const EmuRequest& req, std::string_view region, std::string_view service,
                            TimePoint now) const {
  const std::string auth = req.Header("Authorization");
  if (auth.empty()) return Deny("MissingAuthenticationToken", "Request is missing Authentication Token");
  if (auth.compare(0, kAlgorithm.size() + 1, std::string(kAlgorithm) + " ") != 0) {
    return Deny("IncompleteSignature", "Authorization header must use NIMBUS4-HMAC-SHA256");
  }
  // The field list starts right after the scheme name and its space.
  auto fields = AuthFields(std::string_view(auth).substr(kAlgorithm.size() + 1));
  if (!fields.count("Credential") || !fields.count("SignedHeaders") || !fields.count("Signature")) {
    return Deny("IncompleteSignature", "Authorization header needs Credential, SignedHeaders and Signature");
  }
  // "NIMBUSTESTKEY/20240102/us-west-2/vetra/nimbus4_request" gives five pieces: key id, date,
  // region, service and the fixed terminator.
  std::vector<std::string> scope = SplitOn(fields["Credential"], '/');
  if (scope.size() != 5 || scope[4] != "nimbus4_request") {
    return Deny("IncompleteSignature", "Credential must be <key id>/<date>/<region>/<service>/nimbus4_request");
  }
  const std::string key_id = scope[0];
  std::optional<AcceptedKey> key;
  // The fixed map is searched first, so an id found there never reaches the lookup; with no
  // lookup, any other id is refused.
  if (auto it = keys_.find(key_id); it != keys_.end()) {
    key = it->second;
  } else if (lookup_) {
    key = lookup_(key_id);
  }
  if (!key) return Deny("UnrecognizedClient", "The security token included in the request is invalid.", key_id);

  const std::string stamp = req.Header("X-Nimbus-Date");
  auto when = ParseSigningStamp(stamp);
  if (!when) return Mismatch("X-Nimbus-Date is missing or not in the form YYYYMMDDTHHMMSSZ", key_id);
  // The Credential date must equal the stamp's first eight characters, its day part.
  if (scope[1] != stamp.substr(0, 8)) return Mismatch("Credential date does not match X-Nimbus-Date", key_id);
  // The difference is taken both ways, so a clock ahead or behind counts alike: with the default
  // 15 minutes, a stamp 14 minutes off passes and one 16 minutes off fails.
  auto skew = now > *when ? now - *when : *when - now;
  if (skew > max_skew_) return Mismatch("Signature expired: the request time is too far from the server time", key_id);
  // `region` and `service` are what the caller expects for the route, not what the request claims.
  if (scope[2] != region) return Mismatch("Credential should be scoped to a valid region, not '" + scope[2] + "'", key_id);
  if (scope[3] != service) {
    return Mismatch("Credential should be scoped to correct service: '" + std::string(service) + "'", key_id);
  }

  // signed_names keeps the order as sent, which the canonical request uses; the set only answers
  // membership.
  std::vector<std::string> signed_names = SplitOn(fields["SignedHeaders"], ';');
  std::set<std::string> names(signed_names.begin(), signed_names.end());
  for (const char* required : {"host", "x-nimbus-date", "x-nimbus-content-sha256"}) {
    if (!names.count(required)) return Mismatch(std::string("SignedHeaders must include ") + required, key_id);
  }
  const std::string token = req.Header("X-Nimbus-Security-Token");
  // Both empty passes; a token sent to a key without one, or missing for a key that has one,
  // fails.
  if (!base::ConstantTimeEquals(token, key->session_token)) return Mismatch("The security token does not match", key_id);
  // A token that was sent must also be covered by the signature.
  if (!token.empty() && !names.count("x-nimbus-security-token")) {
    return Mismatch("SignedHeaders must include x-nimbus-security-token", key_id);
  }
  // The hash comes from the body as received, and the canonical request uses this computed value
  // rather than the header.
  const std::string body_hash = base::Sha256Hex(req.body);
  if (req.Header("X-Nimbus-Content-Sha256") != body_hash) {
    return Mismatch("The provided body hash does not match the body", key_id);
  }

  auto path = CanonicalPath(req.path);
  auto query = CanonicalQueryString(req.query);
  if (!path || !query) return Mismatch("The request target has a broken percent escape", key_id);
  std::string header_lines;
  // For each signed name in listed order, every request header matching it case-insensitively is
  // trimmed and joined with commas in arrival order; a listed name with no header fails rather
  // than signing an empty value.
  for (const std::string& name : signed_names) {
    std::string joined;
    bool present = false;
    for (const auto& [k, v] : req.headers) {
      if (Lower(k) != name) continue;
      joined += (present ? "," : "") + Trim(v);
      present = true;
    }
    if (!present) return Mismatch("Signed header '" + name + "' is missing from the request", key_id);
    header_lines += name + ":" + joined + "\n";
  }
  // Method, path, query, one line per signed header followed by a blank line, the signed header
  // list exactly as sent, then the body hash.
  const std::string canonical = req.method + "\n" + *path + "\n" + *query + "\n" + header_lines + "\n" +
                                fields["SignedHeaders"] + "\n" + body_hash;
  const std::string date = stamp.substr(0, 8);
  const std::string to_sign = std::string(kAlgorithm) + "\n" + stamp + "\n" + date + "/" + std::string(region) + "/" +
                              std::string(service) + "/nimbus4_request\n" + base::Sha256Hex(canonical);
  // The signing key is a chain of HMACs starting from "NIMBUS4" plus the secret, over date,
  // region, service and terminator, so a signature made for one day, region or service never
  // matches another.
  std::string k = base::HmacSha256("NIMBUS4" + key->secret, date);
  k = base::HmacSha256(k, region);
  k = base::HmacSha256(k, service);
  k = base::HmacSha256(k, "nimbus4_request");
  const std::string expected = base::HexEncode(base::HmacSha256(k, to_sign));
  if (!base::ConstantTimeEquals(expected, fields["Signature"])) {
    return Mismatch("The request signature we calculated does not match the signature you provided.", key_id);
  }
  // role_zid comes from the accepted key; thing stays empty for signed calls.
  return Verdict{true, "", "", key_id, key->role_zid, ""};
}

}  // namespace emulator
