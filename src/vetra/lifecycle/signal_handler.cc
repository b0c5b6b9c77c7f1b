#include "vetra/lifecycle/signal_handler.h"

#include <thread>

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
    platform::StartDetachedThread("interrupt", [this] {
      queue_->Take();
      base::log::Console()->Info("Interrupt signal received.");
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
