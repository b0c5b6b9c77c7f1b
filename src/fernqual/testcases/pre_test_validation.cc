/*
 * Checks that the device handle has sudo-as-root rights and has the shell commands the tests need,
 * collecting both results before deciding; Cleanup deletes the BusyBox binary from the device. The
 * class keeps only a reference to the execution context, so the context must outlive the object
 * NewPreTestValidation returns.
 */
#include "fernqual/testcases/pre_test_validation.h"

#include "base/format.h"
#include "base/log.h"

namespace fernqual::testcases {

namespace {

class PreTestValidation : public Test {
 public:
  explicit PreTestValidation(TestCaseExecutionContext& ctx) : ctx_(ctx) {}

  base::Status Setup() override { return base::Ok(); }

  base::Status Run() override {
    auto log = base::log::Console();
    std::vector<base::Error> errors;
    // The sudo check runs before the start line is logged, and its failure does not stop the
    // command check.
    if (auto s = ctx_.CliHandle->CheckSudo(); !s) errors.push_back(s.error());
    log->Info("Executing preTest validation test");
    if (auto s = ctx_.CliHandle->CheckCommands(); !s) errors.push_back(s.error());
    if (errors.empty()) return base::Ok();
    // Both device problems are reported at once.
    std::string joined;
    // Each pass adds a space, newline and space before the next error, so errors e1 and e2 become
    // " \n e1 \n e2". Only the log gets this text; the returned error is fixed.
    for (const auto& e : errors) joined = base::Sprintf("%v \n %v", joined, e);
    log->Warn(base::Sprintf("Encountered failure running pretest validation with %v", joined));
    return base::Err("Test execution environment check failed");
  }

  base::Status Cleanup() override {
    auto log = base::log::Console();
    log->Info("Cleaning up busybox");
    if (!ctx_.CliHandle->RemoveBusyBoxFromDevice()) return base::Err("error removing BusyBox to device");
    log->Info("BusyBox successfully removed from device");
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
};

}  // namespace

std::unique_ptr<Test> NewPreTestValidation(TestCaseExecutionContext& ctx) {
  return std::make_unique<PreTestValidation>(ctx);
}

}  // namespace fernqual::testcases
