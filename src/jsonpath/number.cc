/*
 * Formats a double without an exponent. It takes the shortest round-trip scientific form from
 * to_chars, keeps the mantissa digits, and moves the decimal point by the exponent.
 */
#include "jsonpath/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace jsonpath {

std::string PlainNumber(double d) {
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
  // 1e-7 has digits 1 and exponent -7, giving 0. then six zeros then 1. 1234.5 has digits 12345
  // and exponent 3, so the point goes after four digits.
  if (exp < 0) {
    out += "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return out;
}

}  // namespace jsonpath
