// Turns an interrupt (Ctrl+C and the other ending signals) into an early exit during a
// suite run, or into the end of the wait in debug mode.
#pragma once

#include <functional>
#include <memory>

namespace lifecycle {

class EarlyExitManager;

class SignalHandler {
 public:
  virtual ~SignalHandler() = default;
  // Puts a signal into the queue as if it had been received.
  virtual void SendSignal(int signal) = 0;
  // Arms the interrupt handling of a suite run: the first signal stops the scheduling and
  // exits early with "User Interrupt".
  virtual void SetupCloseHandler() = 0;
  // Blocks until an interrupt arrives.
  virtual void WaitForInterrupt() = 0;
};

// `stopScheduling` stops the scheduler from handing out further test cases.
std::shared_ptr<SignalHandler> NewSignalHandler(std::function<void()> stopScheduling,
                                                std::shared_ptr<EarlyExitManager> earlyExit);

}  // namespace lifecycle
