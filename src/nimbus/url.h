// URLs as the cloud client builds and signs them: parsing into parts, RFC 3986 percent
// encoding, query texts, and the loopback test that decides where plain http is allowed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace nimbus {

struct Url {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // without brackets for IPv6
  std::string port;    // empty when the URL names none
  std::string authority;  // host[:port] exactly as written: what the Host header carries
  std::string path;       // raw, as written ("" when absent)
  std::string query;      // raw, without "?"

  std::string String() const;
};

// Accepts absolute http and https URLs without user information or fragment.
base::Result<Url> ParseUrl(std::string_view text);

// RFC 3986: unreserved characters kept, every other byte as %XX (upper-case hex).
std::string PercentEncode(std::string_view s);
// Decodes %XX escapes; with `plus_as_space` a '+' reads as a blank (query texts).
base::Result<std::string> PercentDecode(std::string_view s, bool plus_as_space);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// Splits "a=1&b=x%20y" into decoded pairs, in order; empty parts are skipped.
base::Result<QueryPairs> ParseQuery(std::string_view raw);
// "k=v&..." with keys in sorted order and every key and value percent-encoded.
std::string EncodeQuery(const std::map<std::string, std::string>& query);

// "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);
// Cloud URLs must be https; plain http only when the host is a loopback address.
base::Status CheckTransportSecurity(const Url& url);

}  // namespace nimbus
