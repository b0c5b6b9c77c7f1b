/*
 * Provides the emulator's own text helpers for requests. DecodeQuery splits a query string on '&'
 * and on the first '=' of each part, and it runs both sides through Unescape in form mode. Escape
 * goes the other way, and Lower and Trim normalise text using ASCII rules only.
 */
#include "wire.h"

namespace emulator {

namespace {
// Returns the value of one hex digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> Unescape(std::string_view s, bool form) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Two characters must follow '%'. A trailing "%" or "%4" fails the whole decode.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives hi 2 and lo 15, which are combined into the byte 0x2F.
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (s[i] == '+' && form) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // A blank (byte 32) gives 32/16 = 2 and 32%16 = 0, so it is written as "%20".
      out += kDigits[c / 16];
      out += kDigits[c % 16];
    }
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> DecodeQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty segments, such as those in "a=1&&b=2" or after a trailing '&', are skipped.
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto k = Unescape(part.substr(0, eq), true);
    // A part without '=' becomes a key with an empty value, so "flag" gives ("flag", "").
    auto v = eq == std::string_view::npos ? std::optional<std::string>("") : Unescape(part.substr(eq + 1), true);
    if (!k || !v) return std::nullopt;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Strips only blanks and tabs from both ends. Other whitespace, such as line breaks, is kept.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace emulator
