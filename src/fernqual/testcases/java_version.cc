/*
 * Checks that the Java version reported by the device handle is at least kMinimumJavaVersion. It
 * splits both dotted strings into numbers and compares them from left to right. Set-up and
 * clean-up do nothing.
 */
#include "fernqual/testcases/java_version.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"

namespace fernqual::testcases {

namespace {

// Turns each dot-separated part into a number. A part that is empty, holds a non-digit or has
// grown past 10^12 becomes 0, so "1.8.0_292" gives 1, 8, 0.
std::vector<long long> Parts(std::string_view v) {
  std::vector<long long> out;
  for (const auto& p : base::Split(v, ".")) {
    long long n = 0;
    bool ok = !p.empty();
    for (char c : p) {
      if (c < '0' || c > '9' || n > 1'000'000'000'000LL) {
        ok = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    out.push_back(ok ? n : 0);
  }
  return out;
}

class JavaVersionTest : public Test {
 public:
  explicit JavaVersionTest(TestCaseExecutionContext& ctx) : ctx_(ctx) {}

  base::Status Setup() override { return base::Ok(); }
  base::Status Cleanup() override { return base::Ok(); }

  base::Status Run() override {
    auto log = base::log::Console();
    log->Info("Executing java version validation test");
    auto version = ctx_.CliHandle->GetJavaVersion();
    if (!version)
      return base::Err(base::Sprintf("Encountered error while fetching java version on the device: %v", version.error()));
    if (!IsVersionSufficient(*version, kMinimumJavaVersion))
      return base::Err(base::Sprintf("The java version on your device %s does not meet minimum version requirement of %s",
                                     *version, kMinimumJavaVersion));
    log->Info("Sucessfully validated the java version on Device");
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
};

}  // namespace

bool IsVersionSufficient(std::string_view version, std::string_view minimum) {
  auto v = Parts(version), m = Parts(minimum);
  // Only the common prefix counts: "1.7.0" against "1.8.0" stops at 7 < 8 and fails, while "1.8"
  // matches both parts it has and falls through to true.
  for (size_t i = 0; i < std::min(v.size(), m.size()); ++i) {
    if (v[i] > m[i]) return true;
    if (v[i] < m[i]) return false;
  }
  return true;
}

std::unique_ptr<Test> NewJavaVersionTest(TestCaseExecutionContext& ctx) { return std::make_unique<JavaVersionTest>(ctx); }

}  // namespace fernqual::testcases
