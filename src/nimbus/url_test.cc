/*
 * Tests the URL helpers against fixed inputs. They cover the parts ParseUrl extracts, including a
 * bracketed IPv6 host, and one rejected URL per validation rule. They also check escaping and
 * decoding, query splitting with empty and value-less parts, sorted query building, and which
 * hosts may use plain http.
 */
#include "nimbus/url.h"

#include <gtest/gtest.h>

namespace nimbus {
namespace {

TEST(Url, ParsesParts) {
  // The mixed-case scheme is lower-cased while the host keeps its case. The raw query keeps its
  // written order.
  auto u = ParseUrl("HTTPS://Example.com:8443/prod/x?b=2&a=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->authority, "Example.com:8443");
  EXPECT_EQ(u->path, "/prod/x");
  EXPECT_EQ(u->query, "b=2&a=1");

  auto v6 = ParseUrl("http://[::1]:9/a");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->authority, "[::1]:9");
}

TEST(Url, RejectsMalformedUrls) {
  // Each entry trips a different check: no "://", wrong scheme, empty host, user info, port over
  // 65535, empty port, blank in host, blank in path, fragment.
  for (const char* bad : {"example.com/x", "ftp://example.com", "https://", "https://user:pw@example.com/",
                          "https://example.com:99999/", "https://example.com:/", "https://exa mple.com/",
                          "https://example.com/a b", "https://example.com/#frag"}) {
    EXPECT_FALSE(ParseUrl(bad)) << bad;
  }
}

TEST(Url, EncodingAndQueries) {
  EXPECT_EQ(PercentEncode("a b/c~d-_.é"), "a%20b%2Fc~d-_.%C3%A9");
  EXPECT_EQ(PercentDecode("a+b%2Bc", true).value(), "a b+c");
  EXPECT_EQ(PercentDecode("a+b", false).value(), "a+b");
  EXPECT_FALSE(PercentDecode("%4", false));
  EXPECT_FALSE(PercentDecode("%zz", false));
  // The "&&" yields an empty part that is skipped, leaving three pairs. "y" has no '=' and gets an
  // empty value.
  auto q = ParseQuery("x=1&&y&z=a%20b");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 3u);
  EXPECT_EQ((*q)[1], (std::pair<std::string, std::string>{"y", ""}));
  EXPECT_EQ((*q)[2].second, "a b");
  EXPECT_EQ(EncodeQuery({{"TestSuiteType", "FLV2Q"}, {"HostOs", "windows"}}), "HostOs=windows&TestSuiteType=FLV2Q");
  EXPECT_EQ(EncodeQuery({{"k", "a b&c"}}), "k=a%20b%26c");
}

TEST(Url, PlainHttpOnlyTowardsLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.com/", true},   {"http://127.0.0.1:1/", true},  {"http://127.9.9.9/", true},
               {"http://localhost:8/", true},     {"http://[::1]:8/", true},      {"http://example.com/", false},
               {"http://10.0.0.1/", false},       {"http://128.0.0.1/", false},  {"http://127.0.0.1.evil.com/", false}};
  for (const auto& c : cases) {
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(static_cast<bool>(CheckTransportSecurity(*u)), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace nimbus
