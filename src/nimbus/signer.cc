/*
 * Signs a request in place. It builds a canonical request from the method, the normalized path and
 * query, a chosen set of headers and the body's SHA-256. It then wraps that request's hash with
 * the time and scope into a string to sign, and signs the string with a key derived by chained
 * HMACs from the secret. Sign uses the signer's clock; SignAt takes a fixed time and also returns
 * the intermediate texts.
 */
#include "nimbus/signer.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
#include "nimbus/url.h"

namespace nimbus {

namespace {

// Each segment is decoded before it is encoded, so an already escaped segment is not escaped
// twice, and a bad escape makes signing fail. An empty path signs as /.
base::Result<std::string> CanonicalUri(std::string_view path) {
  if (path.empty()) return std::string("/");
  std::vector<std::string> out;
  for (const std::string& segment : base::Split(path, "/")) {
    auto decoded = PercentDecode(segment, false);
    if (!decoded) return base::Err(decoded.error());
    out.push_back(PercentEncode(*decoded));
  }
  return base::Join(out, "/");
}

base::Result<std::string> CanonicalQuery(std::string_view raw) {
  auto pairs = ParseQuery(raw);
  if (!pairs) return base::Err(pairs.error());
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [k, v] : *pairs) encoded.emplace_back(PercentEncode(k), PercentEncode(v));
  // Pairs sort by encoded key, then by value, so b=2&a=1 signs as a=1&b=2, and duplicate keys keep
  // a fixed order.
  std::sort(encoded.begin(), encoded.end());
  std::vector<std::string> parts;
  for (const auto& [k, v] : encoded) parts.push_back(k + "=" + v);
  return base::Join(parts, "&");
}

// Headers outside this set, such as Authorization itself, can change without invalidating the
// signature.
bool IsSignedHeader(const std::string& lower_name) {
  return lower_name == "host" || lower_name == "content-type" || base::HasPrefix(lower_name, "x-nimbus-");
}

}  // namespace

std::string FormatSigningTime(base::Clock::time_point t) {
  std::time_t tt = base::Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  // The text is 16 characters long; its first 8 are the date used in the scope and the key.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Signer::Signer(Credentials credentials, NowFn now) : credentials_(std::move(credentials)), now_(std::move(now)) {
  if (!now_) now_ = [] { return base::Clock::now(); };
}

base::Status Signer::Sign(Request& request, std::string_view service, std::string_view region) const {
  auto r = SignAt(request, service, region, now_());
  if (!r) return base::Err(r.error());
  return base::Ok();
}

base::Result<SigningResult> Signer::SignAt(Request& request, std::string_view service, std::string_view region,
                                           base::Clock::time_point at) const {
  auto creds = credentials_.Get();
  if (!creds) return base::Err(creds.error());
  auto url = ParseUrl(request.url);
  if (!url) return base::Err(url.error());

  const std::string datetime = FormatSigningTime(at);
  const std::string date = datetime.substr(0, 8);
  const std::string body_hash = base::Sha256Hex(request.body);

  // Headers change here, before later steps that can still fail, so a failed signing leaves the
  // request without Authorization.
  request.headers.Remove("Authorization");
  request.headers.Set("Host", url->authority);
  request.headers.Set(kDateHeader, datetime);
  request.headers.Set(kContentSha256Header, body_hash);
  // A stale token header is removed when the credentials have none, so it is neither sent nor
  // signed.
  if (creds->session_token.empty()) {
    request.headers.Remove(kSecurityTokenHeader);
  } else {
    request.headers.Set(kSecurityTokenHeader, creds->session_token);
  }

  // Keyed by lowercase name, so names compare case-insensitively and come out sorted. Repeated
  // headers join their trimmed values with commas, and an empty first value is dropped.
  std::map<std::string, std::string> canonical_headers;
  for (const auto& [name, value] : request.headers.entries()) {
    std::string lower = base::ToLower(name);
    if (!IsSignedHeader(lower)) continue;
    std::string& slot = canonical_headers[lower];
    slot = slot.empty() ? base::TrimSpace(value) : slot + "," + base::TrimSpace(value);
  }
  std::string header_block;
  std::vector<std::string> names;
  for (const auto& [name, value] : canonical_headers) {
    header_block += name + ":" + value + "\n";
    names.push_back(name);
  }

  auto uri = CanonicalUri(url->path);
  if (!uri) return base::Err(uri.error());
  auto query = CanonicalQuery(url->query);
  if (!query) return base::Err(query.error());

  SigningResult r;
  r.signed_headers = base::Join(names, ";");
  // header_block already ends in a newline, so the joined request has a blank line before the
  // signed header names.
  r.canonical_request = base::Join({request.method, *uri, *query, header_block, r.signed_headers, body_hash}, "\n");
  const std::string scope = base::Join({date, std::string(region), std::string(service), "nimbus4_request"}, "/");
  r.string_to_sign = base::Join({kSigningAlgorithm, datetime, scope, base::Sha256Hex(r.canonical_request)}, "\n");

  // The key is scoped by chaining HMACs over the date, region, service and the terminal string,
  // starting from the secret with a NIMBUS4 prefix.
  std::string key = base::HmacSha256("NIMBUS4" + creds->secret_access_key, date);
  key = base::HmacSha256(key, region);
  key = base::HmacSha256(key, service);
  key = base::HmacSha256(key, "nimbus4_request");
  r.signature = base::HexEncode(base::HmacSha256(key, r.string_to_sign));
  r.authorization = base::Sprintf("%s Credential=%s/%s, SignedHeaders=%s, Signature=%s", kSigningAlgorithm,
                                  creds->access_key_id, scope, r.signed_headers, r.signature);
  request.headers.Set("Authorization", r.authorization);
  return r;
}

}  // namespace nimbus
