/*
 * Tests of the multiplier reader over a table of environment values, each with a fresh memory log,
 * and of scaling and truncation with a fixed and a program-wide multiplier.
 */
#include "fernqual/common/timeouts.h"

#include <gtest/gtest.h>

#include <map>

namespace fernqual {
namespace {

using namespace std::chrono_literals;

struct MultiplierCase {
  std::optional<std::string> env;
  double want;
  std::string logged;  // expected part of the log, empty for none
};

TEST(TimeoutMultiplier, RangeAndFallbacks) {
  // An empty value counts as set, so it goes through parsing and fails there rather than taking
  // the unset path.
  const MultiplierCase cases[] = {
      {std::nullopt, 1, "env variable TIMEOUT_MULTIPLIER is not set, switching to default value 1"},
      {"2.5", 2.5, ""},
      {"1", 1, ""},
      {"1000", 1000, ""},
      {"1000.5", 1, "timeout multiplier must be in the range of 1.0 to 1000.0, setting it to default value 1"},
      {"0.5", 1, "timeout multiplier must be in the range of 1.0 to 1000.0, setting it to default value 1"},
      {"fast", 1, "parsing timeout multiplier value from env variable TIMEOUT_MULTIPLIER failed with error"},
      {"", 1, "parsing timeout multiplier value"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<base::log::MemorySink>();
    base::log::Logger logger("t", sink, base::log::Level::kDebug);
    double got = ReadTimeoutMultiplier(
        [&](const std::string& name) { return name == "TIMEOUT_MULTIPLIER" ? c.env : std::nullopt; }, logger);
    EXPECT_EQ(got, c.want) << c.env.value_or("<unset>");
    if (c.logged.empty()) {
      // A valid value logs nothing at all.
      EXPECT_EQ(sink->Text(), "");
    } else {
      EXPECT_NE(sink->Text().find(c.logged), std::string::npos) << sink->Text();
    }
  }
}

TEST(Timeout, ScaledAndTruncatedToNanoseconds) {
  EXPECT_EQ(ScaledTimeout(TimeoutKind::JavaVersionTimeout, 1), 30s);
  EXPECT_EQ(ScaledTimeout(TimeoutKind::VerifyTimeout, 2.5), 1500s);
  // 5 s times this multiplier is about 5000000000.5 ns, which truncates back to exactly 5 s.
  EXPECT_EQ(ScaledTimeout(TimeoutKind::MessagePollInterval, 1.0000000001), 5000000000ns);
  EXPECT_EQ(ScaledTimeout(TimeoutKind::DefaultTimeout, 1000), 10000s);
  SetTimeoutMultiplier(3);
  EXPECT_EQ(Timeout(TimeoutKind::VersionCheckTimeout), 90s);
  // Restores the program-wide default, so later tests see multiplier 1.
  SetTimeoutMultiplier(1);
}

}  // namespace
}  // namespace fernqual
