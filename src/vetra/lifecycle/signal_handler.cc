/*
 * Handles interrupts through one signal queue subscribed to the platform's interrupt signals. For
 * a suite run, a detached thread waits for the first signal, starts a second watcher, stops the
 * scheduling and hands over to the early-exit clean-up. The watcher answers later signals with the
 * remaining clean-up time until the bound has passed, and then forces the exit. In debug mode,
 * WaitForInterrupt instead blocks its caller until a signal arrives.
 */
#include "vetra/lifecycle/signal_handler.h"

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "platform/signals.h"
#include "vetra/lifecycle/early_exit.h"
#include "platform/thread.h"

namespace lifecycle {

namespace {

class signalHandler : public SignalHandler {
 public:
  signalHandler(std::function<void()> stopScheduling, std::shared_ptr<EarlyExitManager> earlyExit)
      : stopScheduling_(std::move(stopScheduling)), earlyExit_(std::move(earlyExit)) {}

  void SendSignal(int signal) override { queue_->TryPut(signal); }

  void SetupCloseHandler() override {
    if (auto s = platform::Subscribe(queue_, platform::InterruptSignals()); !s)
      base::log::Console()->Error("Unable to subscribe to interrupt signals", {{"err", s.error()}});
    // The thread captures this, so the handler must stay alive for as long as the process can
    // receive signals.
    platform::StartDetachedThread("interrupt", [this] {
      queue_->Take();
      base::log::Console()->Info("Interrupt signal received.");
      // The watcher starts before stopScheduling so that signals arriving while scheduling stops
      // are already answered. Its clock starts at the first signal.
      WatchFurtherSignals(std::chrono::steady_clock::now());
      if (stopScheduling_) stopScheduling_();
      if (earlyExit_) earlyExit_->CleanUpAndExit(kReasonUserInterrupt, "");
    });
  }

  void WaitForInterrupt() override {
    if (auto s = platform::Subscribe(queue_, platform::InterruptSignals()); !s)
      base::log::Console()->Error("Unable to subscribe to interrupt signals", {{"err", s.error()}});
    queue_->Take();
    base::log::Console()->Info("Interrupt signal received.");
  }

 private:
  // A signal during the clean-up leaves it running (the test cases' cloud and device
  // clean-up must not be cut short) and says how long it may still take; once the clean-up
  // has overrun its bound, a signal ends the process.
  void WatchFurtherSignals(std::chrono::steady_clock::time_point began) {
    platform::StartDetachedThread("interrupt-again", [this, began] {
      for (;;) {
        queue_->Take();
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        // Example: a signal 5 s after the first one prints the bound minus 5 s, with seconds
        // truncated. Once the elapsed time reaches the bound, the next signal forces the exit.
        if (elapsed < kCleanUpBound) {
          base::log::Console()->Warn(base::Sprintf(
              "Signal received while the interrupted run cleans up: the clean-up goes on so that no test resource is "
              "left behind; it ends within %d s.",
              (kCleanUpBound - elapsed).count()));
          continue;
        }
        if (earlyExit_) earlyExit_->ForceExit();
        return;
      }
    });
  }

  std::function<void()> stopScheduling_;
  std::shared_ptr<EarlyExitManager> earlyExit_;
  std::shared_ptr<platform::SignalQueue> queue_ = std::make_shared<platform::SignalQueue>(1);
};

}  // namespace

std::shared_ptr<SignalHandler> NewSignalHandler(std::function<void()> stopScheduling,
                                                std::shared_ptr<EarlyExitManager> earlyExit) {
  return std::make_shared<signalHandler>(std::move(stopScheduling), std::move(earlyExit));
}

}  // namespace lifecycle
