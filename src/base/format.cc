/*
 * Implements Go-style text forms: quoting with escapes, duration texts, the default, quoted and
 * decimal texts of a FmtArg, and a template expander. FormatArgs scans the template once, takes
 * one argument per verb in order and hands each verb to one of the FmtArg forms, so Sprintf and
 * Errorf get their text here.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace base {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  unsigned char c = s[i];
  // The lead byte fixes the sequence length; bytes 0x80 to 0xbf and 0xf8 upward cannot start a
  // sequence and yield 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
  // The checks below use the second byte's range to reject overlong forms, surrogate code points
  // and values past the Unicode maximum.
  if (n == 2 && c < 0xc2) return 0;  // overlong
  if (n == 3) {
    unsigned char c1 = s[i + 1];
    if (c == 0xe0 && c1 < 0xa0) return 0;
    if (c == 0xed && c1 >= 0xa0) return 0;  // surrogates
  }
  if (n == 4) {
    unsigned char c1 = s[i + 1];
    if (c == 0xf0 && c1 < 0x90) return 0;
    if (c > 0xf4 || (c == 0xf4 && c1 >= 0x90)) return 0;
  }
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = Utf8SeqLen(s, i);
    // Valid multibyte sequences are copied unchanged; single bytes, valid or not, fall through to
    // escaping.
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
    }
    // n is 0 for a byte that begins no valid sequence, so such a byte is hex-escaped even when it
    // lies in the printable range; 0xff becomes "\xff".
    if (n == 1 && c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string DurationString(std::chrono::nanoseconds dur) {
  int64_t ns = dur.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating as -(ns + 1) + 1 in unsigned arithmetic gives the magnitude of the most negative
  // int64 without overflow.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  auto frac = [](uint64_t v, int prec) {
    // v with `prec` decimal places, trailing zeros dropped.
    uint64_t pow = 1;
    for (int k = 0; k < prec; ++k) pow *= 10;
    std::string s = std::to_string(v / pow);
    uint64_t f = v % pow;
    if (f != 0) {
      std::string fs = std::to_string(f);
      // Left-pads the remainder to prec digits so leading zeros survive: 1005ns with prec 3 leaves
      // remainder 5, padded to "005", giving "1.005".
      fs = std::string(prec - fs.size(), '0') + fs;
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      s += "." + fs;
    }
    return s;
  };
  std::string out;
  // Below one second a single unit is chosen; from one second up the text is hours, minutes and
  // fractional seconds, with minutes shown whenever hours are, as in 3h0m2s.
  if (u < 1000000000ULL) {
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = frac(u, 3) + "\xc2\xb5s";
    else out = frac(u, 6) + "ms";
  } else {
    uint64_t h = u / 3600000000000ULL;
    uint64_t rest = u % 3600000000000ULL;
    uint64_t m = rest / 60000000000ULL;
    uint64_t sns = rest % 60000000000ULL;
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += frac(sns, 9) + "s";
  }
  return neg ? "-" + out : out;
}

std::string FmtArg::Default() const {
  switch (kind_) {
    case Kind::kString: return s_;
    case Kind::kInt: return std::to_string(i_);
    case Kind::kUint: return std::to_string(u_);
    case Kind::kFloat: return FormatFloat(d_);
    case Kind::kBool: return b_ ? "true" : "false";
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ' ';
        out += list_[i];
      }
      return out + "]";
    }
  }
  return "";
}

std::string FmtArg::Quoted() const {
  if (kind_ == Kind::kList) {
    std::string out = "[";
    for (size_t i = 0; i < list_.size(); ++i) {
      if (i) out += ' ';
      out += Quote(list_[i]);
    }
    return out + "]";
  }
  return Quote(Default());
}

std::string FmtArg::Decimal() const {
  switch (kind_) {
    case Kind::kInt: return std::to_string(i_);
    case Kind::kUint: return std::to_string(u_);
    // A float under %d prints its value truncated toward zero.
    case Kind::kFloat: return std::to_string(static_cast<int64_t>(d_));
    default: return "%!d(" + type_ + "=" + Default() + ")";
  }
}

std::string FormatArgs(std::string_view format, const std::vector<FmtArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    // Skip flags and width/precision, which the runner's messages only use for floats.
    size_t j = i + 1;
    std::string flagText;
    while (j < format.size() && std::string_view("+-# 0123456789.").find(format[j]) != std::string_view::npos)
      flagText += format[j++];
    // Flags with no verb after them are copied as they are and end the scan.
    if (j == format.size()) {
      out += format.substr(i);
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // Each verb but %% takes the next argument; arguments left over when the template ends are
    // dropped.
    const FmtArg& a = args[next++];
    switch (verb) {
      case 'v':
      case 's': out += a.Default(); break;
      case 'q': out += a.Quoted(); break;
      case 'd': out += a.Decimal(); break;
      case 't': out += a.Default(); break;
      case 'T': out += a.TypeName(); break;
      case 'f':
      case 'g': {
        if (a.kind() != FmtArg::Kind::kFloat && a.kind() != FmtArg::Kind::kInt) {
          out += a.Default();
          break;
        }
        // Floats are reparsed from their shortest text and integers from their decimal text, then
        // handed to snprintf with the flags kept, so "%.2f" with 2.5 gives "2.50".
        double v = a.kind() == FmtArg::Kind::kFloat ? std::stod(a.Default()) : std::stod(a.Decimal());
        std::string f = "%" + flagText + verb;
        char buf[64];
        std::snprintf(buf, sizeof buf, f.c_str(), v);
        out += buf;
        break;
      }
      default: out += a.Default(); break;
    }
  }
  return out;
}

}  // namespace base
