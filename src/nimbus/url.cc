/*
 * Parses, encodes and checks URLs. ParseUrl splits a URL into scheme, host, port, authority, path
 * and raw query, rejecting anything outside a strict ASCII form. PercentEncode and PercentDecode
 * sit under EncodeQuery and ParseQuery respectively. CheckTransportSecurity relies on the host
 * that ParseUrl produces, brackets removed, and asks IsLoopbackHost whether plain http is allowed.
 */
#include "nimbus/url.h"

#include <algorithm>
#include <arpa/inet.h>

#include "base/format.h"
#include "base/strings.h"

namespace nimbus {

namespace {
// These are the unreserved characters of RFC 3986. PercentEncode escapes every other byte,
// including '/'.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
// Returns -1 for a non-hex digit, which PercentDecode turns into an error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string Url::String() const {
  std::string s = scheme + "://" + authority + path;
  if (!query.empty()) s += "?" + query;
  return s;
}

base::Result<Url> ParseUrl(std::string_view text) {
  // Every error message quotes the whole input text.
  auto bad = [&](std::string_view why) { return base::Err(base::Sprintf("invalid URL %q: %s", text, why)); };
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return bad("missing scheme");
  Url u;
  // Only the scheme is lower-cased; the host keeps its case, as the tests expect.
  u.scheme = base::ToLower(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return bad("scheme must be http or https");
  std::string_view rest = text.substr(sep + 3);
  // A '#' anywhere after the scheme is rejected rather than stripped.
  if (rest.find('#') != std::string_view::npos) return bad("fragments are not allowed");
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty()) return bad("missing host");
  if (authority.find('@') != std::string_view::npos) return bad("user information is not allowed");
  for (unsigned char c : authority) {
    // This rejects control bytes, the blank and every non-ASCII byte.
    if (c <= ' ' || c >= 0x7f) return bad("invalid character in host");
  }
  u.authority = std::string(authority);
  std::string_view port;
  // For "[::1]:9", host is "::1" and port is "9". Any text after ']' other than ":port" is an
  // error.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("unexpected text after IPv6 address");
      port = after.substr(1);
    }
  } else {
    // The last colon splits host from port, so "h:8443" gives host "h". With no colon, substr(0,
    // npos) keeps the whole authority as host.
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return bad("missing host");
  // A trailing colon with nothing after it, as in "example.com:/", counts as an invalid port
  // rather than no port.
  if (!port.empty() || authority.back() == ':') {
    // The length limit of five digits is checked before stoi, so the conversion cannot overflow.
    // "99999" then fails the 65535 bound.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > 65535) {
      return bad("invalid port");
    }
    u.port = std::string(port);
  }
  size_t q = rest.find('?');
  u.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(rest.substr(q + 1));
  // Path and query must arrive already escaped; no encoding is applied here.
  for (unsigned char c : u.path + u.query) {
    if (c <= ' ' || c >= 0x7f) return bad("unescaped character in path or query");
  }
  return u;
}

std::string PercentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each byte becomes two upper-case hex digits, high nibble first. "é" is the UTF-8 bytes C3
      // A9, giving "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

base::Result<std::string> PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two characters must follow the '%'. "%4" fails here, and "%zz" fails through HexValue.
      int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return base::Err(base::Sprintf("invalid escape in %q", s));
      // The decoded byte is stored as is, without checking it is printable or valid UTF-8.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<QueryPairs> ParseQuery(std::string_view raw) {
  QueryPairs pairs;
  // Empty parts, as between "&&", are skipped. A part without '=' becomes a key with an empty
  // value, since substr(0, npos) takes the whole part.
  for (const std::string& part : base::Split(raw, "&")) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = PercentDecode(std::string_view(part).substr(0, eq), true);
    if (!key) return base::Err(key.error());
    std::string value;
    if (eq != std::string::npos) {
      auto v = PercentDecode(std::string_view(part).substr(eq + 1), true);
      if (!v) return base::Err(v.error());
      value = std::move(*v);
    }
    pairs.emplace_back(std::move(*key), std::move(value));
  }
  return pairs;
}

std::string EncodeQuery(const std::map<std::string, std::string>& query) {
  std::vector<std::string> parts;
  // The std::map already iterates keys in byte order. Keys and values are both escaped, so "a b&c"
  // becomes "a%20b%26c" and cannot split a pair.
  for (const auto& [k, v] : query) parts.push_back(PercentEncode(k) + "=" + PercentEncode(v));
  return base::Join(parts, "&");
}

bool IsLoopbackHost(std::string_view host) {
  // The bracketed form "[::1]" is accepted as well as the bare host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (base::EqualFold(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

base::Status CheckTransportSecurity(const Url& url) {
  if (url.scheme == "https") return base::Ok();
  // A name like "127.0.0.1.evil.com" is neither "localhost" nor a parsable address, so plain http
  // to it is refused.
  if (url.scheme == "http" && IsLoopbackHost(url.host)) return base::Ok();
  return base::Err(base::Sprintf("refusing plain %s to %s: only https is allowed outside the loopback interface",
                                 url.scheme, url.host));
}

}  // namespace nimbus
