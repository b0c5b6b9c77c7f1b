/*
 * Time-out durations: a fixed base per kind, scaled by one program-wide multiplier held in an
 * atomic. The reader checks TIMEOUT_MULTIPLIER through any environment lookup and falls back to 1,
 * with a log line for each kind of bad input.
 */
#include "fernqual/common/timeouts.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"

namespace fernqual {

using namespace std::chrono_literals;

namespace {
// Atomic, so setting and reading the multiplier on different threads is not a data race.
std::atomic<double> g_multiplier{1.0};

// A decimal number, the whole text and nothing else.
std::optional<double> ParseFloat(const std::string& text) {
  // strtod would skip leading whitespace, so it is refused here, which makes " 2" fail just as "2
  // " does.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Rejects trailing text such as "2.5x", out-of-range values and NaN; "1e3" parses as 1000, and
  // "inf" parses but fails the range check below.
  if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(v)) return std::nullopt;
  return v;
}
}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

double ReadTimeoutMultiplier(const EnvLookup& env, base::log::Logger& logger) {
  auto text = env(kTimeoutMultiplierEnv);
  if (!text) {
    logger.Debug(base::Sprintf("env variable %v is not set, switching to default value 1", kTimeoutMultiplierEnv));
    return 1;
  }
  auto v = ParseFloat(*text);
  if (!v) {
    logger.Warn(base::Sprintf("parsing timeout multiplier value from env variable %v failed with error %v, default value 1",
                              kTimeoutMultiplierEnv,
                              base::Sprintf("strconv.ParseFloat: parsing %q: invalid syntax", *text)));
    return 1;
  }
  // Both ends are inclusive: "1000" is kept, while "1000.5" and "0.5" fall back to 1.
  if (*v < 1 || *v > 1000) {
    logger.Warn("timeout multiplier must be in the range of 1.0 to 1000.0, setting it to default value 1");
    return 1;
  }
  return *v;
}

std::chrono::nanoseconds BaseTimeout(TimeoutKind kind) {
  switch (kind) {
    case TimeoutKind::JavaVersionTimeout: return 30s;
    case TimeoutKind::NucleusUnzipTimeout: return 600s;
    case TimeoutKind::UninstallPauseTimeout: return 10s;
    case TimeoutKind::VersionCheckTimeout: return 30s;
    case TimeoutKind::RoleCheckInterval: return 10s;
    case TimeoutKind::VerifyInitialWait: return 30s;
    case TimeoutKind::VerifyPollInterval: return 10s;
    case TimeoutKind::VerifyTimeout: return 600s;
    case TimeoutKind::LocalCliWaitTimeout: return 180s;
    case TimeoutKind::MessageInitialWait: return 10s;
    case TimeoutKind::MessagePollInterval: return 5s;
    case TimeoutKind::MessageTimeout: return 30s;
    case TimeoutKind::PrePublishPause: return 10s;
    case TimeoutKind::DefaultTimeout: return 10s;
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return 10s;
}

void SetTimeoutMultiplier(double multiplier) { g_multiplier.store(multiplier); }
double TimeoutMultiplier() { return g_multiplier.load(); }

std::chrono::nanoseconds ScaledTimeout(TimeoutKind kind, double multiplier) {
  // Multiplies in long double and truncates toward zero. 5 s at 1.0000000001 is about 5000000000.5
  // ns and becomes 5000000000 ns; the largest case, 600 s at 1000, is 6e14 ns and fits in int64.
  long double ns = static_cast<long double>(BaseTimeout(kind).count()) * multiplier;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::trunc(ns)));
}

std::chrono::nanoseconds Timeout(TimeoutKind kind) { return ScaledTimeout(kind, TimeoutMultiplier()); }

}  // namespace fernqual
