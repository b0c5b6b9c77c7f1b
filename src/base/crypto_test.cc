/*
 * Checks the crypto helpers against fixed expected outputs: digests and HMAC against known hex
 * texts, Base64 by round trips and malformed inputs, UUIDs by length, version digit and
 * uniqueness, and secret comparison on equal, differing and unequal-length inputs.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace base {
namespace {

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, Base64RoundTripAndRejects) {
  // The last case is built with an explicit length of 2 so its leading NUL byte is kept, testing
  // bytes that a plain text literal would cut short.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff", 2)}) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d.has_value()) << s;
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(Base64Decode("Zm9v!").has_value());
  EXPECT_FALSE(Base64Decode("Zg=").has_value());
  EXPECT_FALSE(Base64Decode("Z=9v").has_value());
}

TEST(CryptoTest, UuidForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string v1 = NewUuidV1(), v4 = NewUuidV4();
    ASSERT_EQ(v1.size(), 36u);
    ASSERT_EQ(v4.size(), 36u);
    // In the canonical 8-4-4-4-12 form, index 14 is the first digit of the third group, the digit
    // that names the version.
    EXPECT_EQ(v1[14], '1');
    EXPECT_EQ(v4[14], '4');
    EXPECT_TRUE(seen.insert(v1).second);
    EXPECT_TRUE(seen.insert(v4).second);
  }
}

TEST(CryptoTest, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret1"));
}

}  // namespace
}  // namespace base
