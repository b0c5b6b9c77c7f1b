/*
 * Checks that a signal arriving during the clean-up of an interrupted run gets a warning and
 * neither ends nor restarts the clean-up. It uses a fake early-exit manager whose clean-up never
 * returns.
 */
#include "vetra/lifecycle/signal_handler.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "vetra/lifecycle/early_exit.h"

namespace lifecycle {
namespace {

// A clean-up that runs until the test ends.
class EndlessCleanUp : public EarlyExitManager {
 public:
  // Blocking forever keeps the interrupt thread parked here, like a clean-up still in progress.
  [[noreturn]] void CleanUpAndExit(const std::string& reason, const std::string&) override {
    base::log::Console()->Info("clean-up for " + reason);
    started.store(true);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  void SetIsFullSuite(bool) override {}
  void AddReportWriter(ReportWriter) override {}
  bool HasBegun() const override { return started.load(); }
  // Parks instead of ending the process, so a forced exit would hang the thread instead of killing
  // the test binary.
  [[noreturn]] void ForceExit() override {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::atomic<bool> started{false};
};

TEST(SignalHandler, ASecondSignalLeavesTheCleanUpRunningAndSaysSo) {
  auto sink = std::make_shared<base::log::MemorySink>();
  auto old = base::log::Console();
  base::log::SetDefaultLogger(sink);
  // The handler's tasks outlive the test: what they use is never freed.
  auto exit = *new std::shared_ptr<EndlessCleanUp>(std::make_shared<EndlessCleanUp>());
  auto* stops = new std::atomic<int>(0);
  auto handler = *new std::shared_ptr<SignalHandler>(NewSignalHandler([stops] { stops->fetch_add(1); }, exit));
  handler->SetupCloseHandler();
  handler->SendSignal(SIGHUP);
  // Polls up to 500 times at 10 ms, about 5 s, for the interrupt thread to reach the clean-up.
  for (int i = 0; i < 500 && !exit->started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exit->started.load());
  handler->SendSignal(SIGTERM);
  bool said = false;
  for (int i = 0; i < 500 && !said; ++i) {
    said = sink->Text().find("Signal received while the interrupted run cleans up: the clean-up goes on") !=
           std::string::npos;
    if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(said) << sink->Text();
  EXPECT_NE(sink->Text().find("it ends within 39"), std::string::npos) << sink->Text();
  // Exactly one call shows that the stop callback ran once, for the first signal only.
  EXPECT_EQ(stops->load(), 1);
  EXPECT_NE(sink->Text().find("clean-up for User Interrupt"), std::string::npos);
  // Puts back the previous console sink so that later tests log as before.
  base::log::SetDefaultLogger(old->sink());
}

}  // namespace
}  // namespace lifecycle
