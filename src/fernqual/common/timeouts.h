// Time-outs of fernqual: the base duration of each kind, scaled by the run's multiplier
// (TIMEOUT_MULTIPLIER, 1 to 1000), and the reader of that multiplier.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/log.h"

namespace fernqual {

enum class TimeoutKind {
  JavaVersionTimeout,
  NucleusUnzipTimeout,
  UninstallPauseTimeout,
  VersionCheckTimeout,
  RoleCheckInterval,
  VerifyInitialWait,
  VerifyPollInterval,
  VerifyTimeout,
  LocalCliWaitTimeout,
  MessageInitialWait,
  MessagePollInterval,
  MessageTimeout,
  PrePublishPause,
  DefaultTimeout,
};

inline constexpr const char* kTimeoutMultiplierEnv = "TIMEOUT_MULTIPLIER";

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process environment.
std::optional<std::string> ProcessEnv(const std::string& name);

// The multiplier from TIMEOUT_MULTIPLIER: 1 when unset, not a number, or outside 1..1000
// (each case logged as such).
double ReadTimeoutMultiplier(const EnvLookup& env, base::log::Logger& logger);

// Base duration of a kind, unscaled.
std::chrono::nanoseconds BaseTimeout(TimeoutKind kind);

// The program-wide multiplier, read once by SetTimeoutMultiplier at start (1 before that).
void SetTimeoutMultiplier(double multiplier);
double TimeoutMultiplier();

// Base duration times the multiplier, truncated to whole nanoseconds.
std::chrono::nanoseconds Timeout(TimeoutKind kind);
std::chrono::nanoseconds ScaledTimeout(TimeoutKind kind, double multiplier);

}  // namespace fernqual
