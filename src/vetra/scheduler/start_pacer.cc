/*
 * Started records each start's time, and WaitForTurn sleeps through the injected sleeper until one
 * spacing after that time, so the work done between two starts counts toward the gap.
 */
#include "vetra/scheduler/start_pacer.h"

#include <thread>

namespace scheduler {

StartPacer::StartPacer(std::chrono::nanoseconds spacing, std::function<Clock::time_point()> now,
                       std::function<void(Clock::time_point)> sleepUntil)
    : spacing_(spacing), now_(std::move(now)), sleepUntil_(std::move(sleepUntil)) {
  if (!now_) now_ = [] { return Clock::now(); };
  if (!sleepUntil_) sleepUntil_ = [](Clock::time_point t) { std::this_thread::sleep_until(t); };
}

void StartPacer::WaitForTurn() {
  if (!last_) return;
  const Clock::time_point turn = *last_ + spacing_;
  // If the turn has already passed, as when 250 ms go by with a 100 ms spacing, it returns without
  // sleeping.
  if (now_() < turn) sleepUntil_(turn);
}

void StartPacer::Started() { last_ = now_(); }

}  // namespace scheduler
