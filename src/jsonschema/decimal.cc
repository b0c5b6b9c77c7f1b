/*
 * Parses JSON number text into an exact sign, digit string and point position, normalised so that
 * equal values have equal fields. Ordering, integrality and divisibility then work on digits and
 * the point alone. FormatG10 rounds to ten significant digits in %g style. FormatFloat64 and
 * ParseInt64 use std::from_chars and std::to_chars, with FormatFloat64 using Decimal only when the
 * float is out of range.
 */
#include "jsonschema/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace jsonschema {

namespace {
constexpr int64_t kExponentLimit = int64_t{1} << 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// "-12.50e1" gives neg, digits "1250", point 2 and then 3; the trailing zero is dropped, leaving
// digits "125" and point 3, which is 0.125e3 = 125.
bool Decimal::Parse(std::string_view s, Decimal* out) {
  size_t i = 0;
  Decimal d;
  if (i < s.size() && s[i] == '-') {
    d.neg_ = true;
    ++i;
  }
  size_t int_start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == int_start) return false;
  std::string digits(s.substr(int_start, i - int_start));
  int64_t point = static_cast<int64_t>(digits.size());
  if (i < s.size() && s[i] == '.') {
    size_t frac_start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == frac_start) return false;
    digits.append(s.substr(frac_start, i - frac_start));
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    size_t exp_start = i;
    int64_t e = 0;
    while (i < s.size() && IsDigit(s[i])) {
      if (e < kExponentLimit) e = e * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_start) return false;
    point += eneg ? -e : e;
  }
  if (i != s.size()) return false;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= static_cast<int64_t>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Any zero, such as "-0.00", takes the single zero form: no digits, point 0, not negative.
  if (digits.empty()) {
    d.neg_ = false;
    point = 0;
  }
  d.digits_ = std::move(digits);
  d.point_ = point;
  *out = std::move(d);
  return true;
}

bool Decimal::IsInteger() const {
  return IsZero() || point_ >= static_cast<int64_t>(digits_.size());
}

// Normalised nonzero digits start with a nonzero digit, so a larger point means a larger
// magnitude; with equal points a shorter prefix is smaller, as in 0.12 < 0.125.
int Decimal::Compare(const Decimal& o) const {
  int sa = IsZero() ? 0 : (neg_ ? -1 : 1);
  int sb = o.IsZero() ? 0 : (o.neg_ ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int mag;
  if (point_ != o.point_) {
    mag = point_ < o.point_ ? -1 : 1;
  } else {
    int c = digits_.compare(o.digits_);
    mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return sa > 0 ? mag : -mag;
}

bool Decimal::IsMultipleOf(const Decimal& m) const {
  if (IsZero()) return true;
  if (m.IsZero()) return false;
  // this = A * 10^ea and m = M * 10^em with A, M whole and not ending in 0.
  int64_t ea = point_ - static_cast<int64_t>(digits_.size());
  int64_t em = m.point_ - static_cast<int64_t>(m.digits_.size());
  int64_t shift = ea - em;
  // A/M * 10^shift with shift < 0 needs 10 | A, which a trimmed A never is.
  if (shift < 0) return false;
  if (m.digits_.size() > 18) {
    // Divisors this long do not occur in practice; fall back to floating point.
    double a = std::strtod(("0." + digits_ + "e" + std::to_string(point_)).c_str(), nullptr);
    double b = std::strtod(("0." + m.digits_ + "e" + std::to_string(m.point_)).c_str(), nullptr);
    return std::isfinite(a) && b != 0 && std::fmod(a, b) == 0;
  }
  // Once 10^shift holds every factor 2 and 5 of M, a larger shift changes nothing.
  int64_t cap = 4 * static_cast<int64_t>(m.digits_.size()) + 4;
  if (shift > cap) shift = cap;
  unsigned __int128 mod = 0;
  for (char c : m.digits_) mod = mod * 10 + static_cast<unsigned>(c - '0');
  unsigned __int128 r = 0;
  for (char c : digits_) r = (r * 10 + static_cast<unsigned>(c - '0')) % mod;
  // These multiplications give A * 10^shift mod M. For 3 and m = 0.2: ea = 0, em = -1, shift 1; r
  // = 3 % 2 = 1, then 10 % 2 = 0, so 3 is a multiple (15 times).
  for (int64_t k = 0; k < shift; ++k) r = (r * 10) % mod;
  return r == 0;
}

std::string Decimal::FormatG10() const {
  if (IsZero()) return "0";
  constexpr int kPrec = 10;
  std::string mant = digits_;
  int64_t dp = point_;
  if (mant.size() > kPrec) {
    // Round to nearest, ties to even.
    bool up;
    // A tie needs the dropped part to be exactly one '5'; because digits_ has no trailing zeros, a
    // longer tail after a 5 is above half.
    if (mant[kPrec] == '5' && mant.size() == kPrec + 1) {
      up = (mant[kPrec - 1] - '0') % 2 != 0;
    } else {
      up = mant[kPrec] >= '5';
    }
    mant.resize(kPrec);
    if (up) {
      int k = kPrec - 1;
      while (k >= 0 && mant[k] == '9') mant[k--] = '0';
      if (k < 0) {
        mant.insert(mant.begin(), '1');
        mant.pop_back();
        ++dp;
      } else {
        ++mant[k];
      }
    }
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
  }
  int64_t n = static_cast<int64_t>(mant.size());
  std::string out = neg_ ? "-" : "";
  int64_t prec = kPrec;
  int64_t eprec = prec;
  if (eprec > n && n >= dp) eprec = n;
  int64_t exp = dp - 1;
  // Scientific form is chosen when the exponent is below -4 or at least ten. For example, 0.00001
  // (digits "1", dp -4, exp -5) prints "1e-05". 0.1 stays fixed and prints "0.1".
  if (exp < -4 || exp >= eprec) {
    if (prec > n) prec = n;
    out += mant[0];
    if (prec > 1) {
      out += '.';
      for (int64_t k = 1; k < prec; ++k) out += k < n ? mant[k] : '0';
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int64_t a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (prec > dp) prec = n;
  int64_t frac = prec - dp > 0 ? prec - dp : 0;
  if (dp > 0) {
    for (int64_t k = 0; k < dp; ++k) out += k < n ? mant[k] : '0';
  } else {
    out += '0';
  }
  if (frac > 0) {
    out += '.';
    for (int64_t k = 1; k <= frac; ++k) {
      int64_t idx = dp + k - 1;
      out += idx >= 0 && idx < n ? mant[idx] : '0';
    }
  }
  return out;
}

std::string FormatFloat64(std::string_view text) {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    Decimal dec;
    // An out-of-range text with point > 0 is too large and is returned unchanged; otherwise it
    // underflowed and becomes a zero keeping its sign.
    if (Decimal::Parse(text, &dec) && !dec.IsZero() && dec.point() > 0) return std::string(text);
    d = dec.negative() ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return std::string(text);
  }
  double a = std::fabs(d);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (sci) {
    size_t n = out.size();
    // to_chars writes at least two exponent digits, as in 1e-07; a leading zero after '-' is
    // removed, giving 1e-7, while 1e+21 is left as written.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  }
  return out;
}

bool ParseInt64(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  *out = v;
  return true;
}

}  // namespace jsonschema
