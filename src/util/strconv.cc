/*
 * Parses integers and booleans with fixed spellings. ParseInt strips a sign and a base prefix,
 * then accumulates digits in an unsigned 64-bit value with an overflow check at every step. Only
 * after that does it check underscore placement and the signed range, and UnderscoreOK rescans the
 * original text for the underscore check.
 */
#include "util/strconv.h"

#include <limits>
#include <string>

namespace util {

namespace {

// Setting bit 0x20 lowercases ASCII letters. On other characters it gives some other byte, so
// results are only compared with letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // saw holds the class of the last character: '^' for the start, '0' for a digit or base prefix,
  // '_' for an underscore and '!' for anything else. An underscore needs a digit on both sides, so
  // "1__0" fails at the second '_' and "1_" fails at the end.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // The prefix counts as a digit, so "0x_1f" passes.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // Any non-digit directly after an underscore fails.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return base::Err(std::string(kParseErrorText));
}

base::Result<int64_t> ParseInt(std::string_view s0) {
  if (s0.empty()) return base::Err(std::string(kParseErrorText));
  std::string_view s = s0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return base::Err(std::string(kParseErrorText));
  }
  unsigned radix = 10;
  // A leading 0 without a b, o or x prefix means octal: "017" is 15, "08" fails on the digit
  // check, and "0" leaves an empty string that yields 0. A prefix needs a character after it, so
  // "0x" takes the octal branch and fails on 'x'.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      radix = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      radix = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      radix = 16;
      s.remove_prefix(2);
    } else {
      radix = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t limit = uint64_t{1} << 63;  // magnitude of the most negative value
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return base::Err(std::string(kParseErrorText));
    }
    if (d >= radix) return base::Err(std::string(kParseErrorText));
    // The check runs before multiplying, so n never wraps. For example, 0xffffffffffffffffff fails
    // here as out of range.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / radix) return base::Err(base::ErrorKind::kOutOfRange, std::string(kRangeErrorText));
    n = n * radix + d;
  }
  // Underscores were skipped while accumulating digits. Their placement is checked here on the
  // original text.
  if (underscores && !UnderscoreOK(s0)) return base::Err(std::string(kParseErrorText));
  // Positive values must stay below 2^63, while negative ones may reach it. -2^63 is returned
  // directly because negating it as int64 would overflow.
  if (!neg && n >= limit) return base::Err(base::ErrorKind::kOutOfRange, std::string(kRangeErrorText));
  if (neg && n > limit) return base::Err(base::ErrorKind::kOutOfRange, std::string(kRangeErrorText));
  if (neg) return n == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace util
