// Signal subscription: queues that receive signal numbers as they arrive, delivered by one
// dispatcher task, so that a task can wait for an interrupt instead of being killed by it.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/queue.h"

namespace platform {

using SignalQueue = base::BlockingQueue<int>;

// The signals that end a run early: interrupt (the console's Ctrl+C), quit, terminate,
// terminal input, alarm and hang-up (the terminal or the SSH session to the host closed).
const std::vector<int>& InterruptSignals();

// From now on each of `signals` is put into `queue` when it arrives instead of taking its
// usual effect. A full queue drops the signal rather than block. Subscribing the same queue
// again adds signals.
base::Status Subscribe(const std::shared_ptr<SignalQueue>& queue, const std::vector<int>& signals);

// Stops delivery to `queue`. A signal no queue listens to any more gets back the behaviour
// it had before the first subscription (normally the default).
void Unsubscribe(const std::shared_ptr<SignalQueue>& queue);

}  // namespace platform
