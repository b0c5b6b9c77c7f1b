/*
 * Turns a double into decimal text by taking the shortest round-trip scientific form from
 * to_chars, splitting it into a digit string and a decimal exponent, then laying the digits out
 * either with an exponent or as plain positional decimals.
 */
#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace base {

namespace {

std::string FloatText(double d, bool exponentOutsideRange) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  // "-1.2345e+06": mantissa digits and a decimal exponent.
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool neg = mant.front() == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  for (char ch : mant)
    if (ch != '.') digits += ch;
  std::string out = neg ? "-" : "";
  // For example 1e-5 gives digits "1" and exponent -5, so "1e-05"; 1234.5 gives "12345" and 3, and
  // the last branch below puts the point after four digits: "1234.5".
  if (exponentOutsideRange && (exp < -4 || exp >= 21)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  if (exp < 0) {
    out += "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return out;
}

}  // namespace

std::string FormatFloat(double d) { return FloatText(d, true); }
std::string PlainFloat(double d) { return FloatText(d, false); }

}  // namespace base
