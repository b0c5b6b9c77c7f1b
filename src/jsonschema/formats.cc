/*
 * Checks a string against a named format. IP addresses go through inet_pton; hostnames, dates,
 * times and UUIDs go through RE2 patterns plus numeric range checks; regex values are compiled
 * with RE2. An unrecognised format name passes. Patterns are static locals compiled on first use.
 */
#include "jsonschema/formats.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <string>

namespace jsonschema {

namespace {

bool ParseIP(std::string_view s) {
  std::string z(s);
  unsigned char buf[16];
  return inet_pton(AF_INET, z.c_str(), buf) == 1 || inet_pton(AF_INET6, z.c_str(), buf) == 1;
}

// Assumes digit-only input, which the regex captures supply.
int Num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool ValidDate(std::string_view y, std::string_view m, std::string_view d) {
  int year = Num(y), month = Num(m), day = Num(d);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Year 2000 is leap and 1900 is not, so a February 29 in 1900 fails.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

// Takes "", "Z" or a sign followed by hh:mm as captured by Time; hours are read at offsets 1 to 2
// and minutes at 4 to 5.
bool ValidZone(std::string_view sign_hh_mm) {
  if (sign_hh_mm.empty() || sign_hh_mm == "Z") return true;
  return Num(sign_hh_mm.substr(1, 2)) <= 24 && Num(sign_hh_mm.substr(4, 2)) <= 60;
}

// hh:mm:ss with optional fraction and zone; `zone` decides whether a zone may or must appear.
enum class Zone { kNone, kOptional, kRequired };
bool Time(std::string_view s, bool two_digit_hour, Zone zone) {
  static const RE2 re(R"(^(\d{1,2}):(\d{2}):(\d{2})(?:\.\d+)?(Z|[+-]\d{2}:\d{2})?$)");
  re2::StringPiece h, m, sec, z;
  if (!RE2::FullMatch(s, re, &h, &m, &sec, &z)) return false;
  if (two_digit_hour && h.size() != 2) return false;
  if (zone == Zone::kNone && !z.empty()) return false;
  if (zone == Zone::kRequired && z.empty()) return false;
  return Num(h) < 24 && Num(m) < 60 && Num(sec) < 60 && ValidZone(z);
}

bool Date(std::string_view s) {
  static const RE2 re(R"(^(\d{4})-(\d{2})-(\d{2})$)");
  re2::StringPiece y, m, d;
  return RE2::FullMatch(s, re, &y, &m, &d) && ValidDate(y, m, d);
}

bool DateTime(std::string_view s) {
  // A time or a date alone also passes. Otherwise exactly ten characters must precede the 'T', and
  // the time after it needs a two-digit hour and a zone.
  if (Time(s, false, Zone::kOptional) || Date(s)) return true;
  size_t t = s.find('T');
  return t == 10 && Date(s.substr(0, 10)) && Time(s.substr(11), true, Zone::kRequired);
}

}  // namespace

bool CheckFormat(std::string_view format, std::string_view value) {
  // Both address families are tried for either name, and the dot or colon check then decides; an
  // IPv4-mapped IPv6 text contains both and passes both.
  if (format == "ipv4") return ParseIP(value) && value.find('.') != std::string_view::npos;
  if (format == "ipv6") return ParseIP(value) && value.find(':') != std::string_view::npos;
  if (format == "hostname") {
    static const RE2 re(
        R"(^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*\.?$)");
    return value.size() < 256 && RE2::FullMatch(value, re);
  }
  if (format == "date-time") return DateTime(value);
  if (format == "date") return Date(value);
  if (format == "time") return Time(value, false, Zone::kOptional);
  if (format == "uuid") {
    static const RE2 re(R"(^(?i)[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$)");
    return RE2::FullMatch(value, re);
  }
  if (format == "regex") {
    RE2::Options opts;
    opts.set_log_errors(false);
    return RE2(value, opts).ok();
  }
  return true;
}

}  // namespace jsonschema
