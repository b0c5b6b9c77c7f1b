/*
 * Ends a run early. CleanUpAndExit takes a lock that it never releases, then works in a fixed
 * order: it stops the test runs, cancels the tasks within kCancelTimeLimit, waits kResultsWait for
 * their results, and runs every registered report writer with the reason. It then stops the
 * listener, stores the final execution state, sends the metrics and exits. The exit code is 1 only
 * when cancelling or stopping the listener failed. ForceExit is the way out when that sequence
 * overruns kCleanUpBound. Report writers and the full-suite flag may be set from other threads
 * before the exit, so they sit behind their own mutex and an atomic.
 */
#include "vetra/lifecycle/early_exit.h"

#include <atomic>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "vetra/lifecycle/execution.h"
#include "platform/panic.h"
#include "vetra/lifecycle/recover_panic.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {

// Wraps the message in two rules of 36 '=' each, each on its own line: "x" gives a newline, the
// rule, a newline, x, a newline, the rule and a newline.
std::string BetweenRules(const std::string& message) {
  std::string rule(36, '=');
  return "\n" + rule + "\n" + message + "\n" + rule + "\n";
}

namespace {

class earlyExitManager : public EarlyExitManager {
 public:
  earlyExitManager(EarlyExitTargets targets, std::shared_ptr<metrics::MetricClient> metrics, Execution* execution,
                   std::function<void(int)> exit)
      : targets_(std::move(targets)), metrics_(std::move(metrics)), execution_(execution), exit_(std::move(exit)) {}

  void SetIsFullSuite(bool fullSuite) override { fullSuite_.store(fullSuite); }

  void AddReportWriter(ReportWriter writer) override {
    base::MutexLock l(writersMu_);
    writers_.push_back(std::move(writer));
  }

  // Takes no lock, so it can end the process while a clean-up still holds mu_.
  // platform::ExitProcess follows the injected exit, so an exit function that returns still ends
  // the process with 1.
  void ForceExit() override {
    base::log::Console()->Error(base::Sprintf("The clean-up has run longer than %d s: ending now; test resources may "
                                              "be left behind",
                                              kCleanUpBound.count()));
    if (execution_) execution_->Stop(kStateInterruptReported);
    if (exit_) exit_(1);
    platform::ExitProcess(1);
  }

  bool HasBegun() const override { return begun_.load(); }

  void CleanUpAndExit(const std::string& reason, const std::string& summaryMessage) override {
    // Set before the lock is taken, so a run that ends while a first caller is still cleaning up
    // already sees HasBegun and leaves its reports to the writers run here.
    begun_.store(true);
    mu_.lock();  // never released: whoever comes second waits for the process to end
    platform::ClaimProcessEnd();
    auto log = base::log::Console();
    if (targets_.stopAllTestRuns) targets_.stopAllTestRuns();
    summary_ = summaryMessage;
    bool failed = false;
    // A failed cancel is logged and only turns the exit code to 1; the results wait, the writers
    // and the listener stop still follow.
    if (targets_.cancelAllTasks) {
      if (auto s = targets_.cancelAllTasks(kCancelTimeLimit); !s) {
        log->Error("Error cancelling all tests.", {{"err", s.error()}});
        failed = true;
      }
    }
    // The runs the cancellation ended reach the reports before they are written.
    if (targets_.waitForResults && !targets_.waitForResults(kResultsWait))
      log->Warn("Not every cancelled test case was recorded in time; the reports leave them out.");
    // Copied under writersMu_ and run outside it, so no writer runs while that mutex is held.
    std::vector<ReportWriter> writers;
    {
      base::MutexLock l(writersMu_);
      writers = writers_;
    }
    for (const auto& w : writers) w(reason);
    if (targets_.stopListening) {
      if (auto s = targets_.stopListening(); !s) {
        log->Error("Error stopping VETRA server listener.", {{"err", s.error()}});
        failed = true;
      }
    }
    // The code is 0 unless cancelling or stopping the listener failed; a results wait that runs
    // out only warns.
    int code = failed ? 1 : 0;
    if (!failed) log->Info("Tests execution aborted. Test resource clean up completed.");
    // Any reason other than the user-interrupt text counts as a failure stop for the stored state,
    // the metric names and the suite status.
    bool interrupt = reason == kReasonUserInterrupt;
    if (execution_) execution_->Stop(interrupt ? kStateInterruptReported : kStateStopped);
    // An empty summary prints nothing, not even the rules.
    if (!summary_.empty()) log->Info(BetweenRules(summary_));
    if (metrics_) {
      metrics::Ping(*metrics_, interrupt ? "signal_handler" : "stop_on_first_failure");
      // The suite-status ping goes out only after SetIsFullSuite(true), with "interrupt" or "fail"
      // taken from the reason.
      if (fullSuite_.load())
        metrics::Ping(*metrics_, "full_suite_run_status", {{"suiteExecutionStatus", interrupt ? "interrupt" : "fail"}});
      metrics_->Finalize();
    }
    if (exit_) exit_(code);
    platform::ExitProcess(code);
  }

 private:
  EarlyExitTargets targets_;
  std::shared_ptr<metrics::MetricClient> metrics_;
  Execution* execution_;
  std::function<void(int)> exit_;
  // Locked by CleanUpAndExit and never unlocked, so a second caller blocks here until the first
  // one ends the process.
  std::mutex mu_;
  std::atomic<bool> fullSuite_{false};
  std::atomic<bool> begun_{false};
  std::string summary_;
  base::Mutex writersMu_;
  std::vector<ReportWriter> writers_ GUARDED_BY(writersMu_);
};

}  // namespace

std::shared_ptr<EarlyExitManager> NewEarlyExitManager(EarlyExitTargets targets,
                                                      std::shared_ptr<metrics::MetricClient> metricsClient,
                                                      Execution* execution, std::function<void(int)> exit) {
  return std::make_shared<earlyExitManager>(std::move(targets), std::move(metricsClient), execution, std::move(exit));
}

}  // namespace lifecycle
