// Clock helpers: RFC 3339 text with the local offset, Unix milliseconds, and an injectable
// clock so that tests never wait for real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace base {

using Clock = std::chrono::system_clock;

// "2021-05-04T10:00:00-07:00" (or "Z" when the local zone is UTC).
std::string FormatRFC3339Local(Clock::time_point t);
// Always UTC with "Z": "2021-05-04T10:00:00Z".
std::string FormatRFC3339UTC(Clock::time_point t);
// Local time with a layout of strftime codes plus "%L" for milliseconds.
std::string FormatLocal(Clock::time_point t, const std::string& layout);
int64_t UnixMillis(Clock::time_point t);
int64_t NowMillis();

// Replaceable time source for code with timers and retry pauses.
struct TimeSource {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: real sleep
  void Sleep(std::chrono::nanoseconds d) const;
};

}  // namespace base
