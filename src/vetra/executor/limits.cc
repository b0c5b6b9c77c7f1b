#include "vetra/executor/limits.h"

#include "platform/process.h"
#include "vetra/lifecycle/recover_panic.h"

namespace executor {

TestCaseContextHandler::TestCaseContextHandler(std::chrono::nanoseconds soft, std::chrono::nanoseconds cleanup,
                                               std::function<void()> onHardLimit)
    : start_(std::chrono::steady_clock::now()), soft_(soft), cleanup_(cleanup), onHardLimit_(std::move(onHardLimit)) {
  if (soft_ > std::chrono::nanoseconds(0))
    watcher_ = std::thread([this] { lifecycle::RunGuarded(nullptr, nullptr, [this] { Watch(); }); });
}

TestCaseContextHandler::~TestCaseContextHandler() { Cancel(); }

void TestCaseContextHandler::Watch() {
  std::unique_lock l(mu_);
  if (cv_.wait_until(l, start_ + soft_, [&] { return cancelled_; })) return;
  timedOut_ = true;
  if (cv_.wait_until(l, start_ + soft_ + cleanup_, [&] { return cancelled_; })) return;
  hardPassed_ = true;
  auto process = process_;
  l.unlock();
  if (process) (void)process->Kill();
  if (onHardLimit_) onHardLimit_();
}

void TestCaseContextHandler::SetProcess(std::shared_ptr<platform::Process> process) {
  std::unique_lock l(mu_);
  process_ = process;
  bool late = hardPassed_;
  l.unlock();
  if (late && process) (void)process->Kill();
}

bool TestCaseContextHandler::TimedOut() const {
  std::lock_guard l(mu_);
  return timedOut_;
}

bool TestCaseContextHandler::HardLimitPassed() const {
  std::lock_guard l(mu_);
  return hardPassed_;
}

void TestCaseContextHandler::Cancel() {
  {
    std::lock_guard l(mu_);
    cancelled_ = true;
    process_.reset();
  }
  cv_.notify_all();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

}  // namespace executor
