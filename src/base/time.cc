#include "base/time.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace base {

namespace {
std::string Offset(const std::tm& tm) {
  long off = tm.tm_gmtoff;
  if (off == 0) return "Z";
  char buf[32];
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return buf;
}
}  // namespace

std::string FormatRFC3339Local(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + Offset(tm);
}

std::string FormatRFC3339UTC(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string FormatLocal(Clock::time_point t, const std::string& layout) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char msbuf[8];
  std::snprintf(msbuf, sizeof msbuf, "%03lld", static_cast<long long>(ms));
  std::string fmt;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == '%' && i + 1 < layout.size() && layout[i + 1] == 'L') {
      fmt += msbuf;
      ++i;
    } else {
      fmt += layout[i];
    }
  }
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  return std::string(buf, n);
}

int64_t UnixMillis(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t NowMillis() { return UnixMillis(Clock::now()); }

void TimeSource::Sleep(std::chrono::nanoseconds d) const {
  if (sleep) sleep(d);
  else std::this_thread::sleep_for(d);
}

}  // namespace base
