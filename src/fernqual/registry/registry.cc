/*
 * Implements Registry with one worker thread that drains a job deque. AddResource queues a set-up
 * job and blocks until the worker hands back its result, while CleanAll locks the registry, puts a
 * clean-up job at the front and blocks until the worker hands back the failures. Resources that
 * were set up go on a stack that the clean-up pops newest first, and Adopt pushes onto that stack
 * directly. When a clean-up journal is given, it gains an entry before each set-up and loses it
 * after a clean-up that worked or found the resource gone.
 */
#include "fernqual/registry/registry.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "platform/thread.h"

namespace fernqual::registry {

namespace {

// A resource job carries the resource to set up; a clean-up job carries nothing.
struct Job {
  std::shared_ptr<Resource> resource;
  bool cleanup() const { return resource == nullptr; }
};

// Pending jobs, usable at both ends: a clean-up goes in front of set-ups still waiting.
class JobDeque {
 public:
  void PushBack(Job job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  void PushFront(Job job) {
    std::lock_guard lock(mu_);
    jobs_.push_front(std::move(job));
  }
  std::optional<Job> PopFront() {
    std::lock_guard lock(mu_);
    if (jobs_.empty()) return std::nullopt;
    Job j = std::move(jobs_.front());
    jobs_.pop_front();
    return j;
  }

 private:
  std::mutex mu_;
  std::deque<Job> jobs_;
};

// CleanAll is the only place that stores kLocked, and the registry never returns to kOpen, so
// every later AddResource and Adopt is refused.
constexpr int kOpen = 0;
constexpr int kLocked = 1;

class ResourceRegistry : public Registry {
 public:
  explicit ResourceRegistry(Options options) : options_(std::move(options)) {
    worker_ = platform::StartThread("registry", [this] { Work(); });
  }

  ~ResourceRegistry() override {
    {
      std::lock_guard lock(stop_mu_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    worker_.join();
  }

  base::Status AddResource(std::shared_ptr<Resource> resource) override {
    // A resource queued after this check but before CleanAll locks is refused later by SetUp, so
    // the wait below still gets an answer.
    if (status_.load() == kLocked) return base::Err(std::string(kRegistryClosed));
    jobs_.PushBack(Job{resource});
    return resource->WaitForCompletion();
  }

  std::vector<CleanupError> CleanAll() override {
    // Serializes concurrent CleanAll calls. status_ is set before the job is queued, so anything
    // queued afterwards sees kLocked. A second CleanAll finds the stack empty and gets no
    // failures.
    std::lock_guard lock(cleanup_mu_);
    status_.store(kLocked);
    jobs_.PushFront(Job{});
    // Blocks until the worker's CleanUp sends, and that Send in turn waits for this Receive.
    return cleanup_done_.Receive();
  }

  base::Status CleanAllAndLogErrors() override {
    auto errors = CleanAll();
    if (errors.empty()) return base::Ok();
    std::string msg = "failed to cleanup with errors: \n";
    for (const auto& e : errors) {
      msg += base::Sprintf("cleaning %s failed with error %s \n", e.resource->Kind(), e.String());
    }
    std::string line = base::Sprintf("Failed to fully clean up the test environment: %v\n", msg);
    if (options_.print) {
      options_.print(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    return base::Err(msg);
  }

  base::Status Adopt(std::shared_ptr<Resource> resource) override {
    if (status_.load() == kLocked) return base::Err(std::string(kRegistryClosed));
    std::unique_lock lock(stack_mu_);
    stack_.push_back(std::move(resource));
    return base::Ok();
  }

  size_t Size() const override {
    std::shared_lock lock(stack_mu_);
    return stack_.size();
  }

 private:
  // One job per tick, for the life of the registry.
  void Work() {
    // Handles at most one job per tick, so with the default 100 ms tick a queued job can wait that
    // long before it is taken.
    for (;;) {
      if (auto job = jobs_.PopFront()) {
        job->cleanup() ? CleanUp() : SetUp(job->resource);
      }
      std::unique_lock lock(stop_mu_);
      if (stop_cv_.wait_for(lock, options_.tick, [this] { return stop_; })) return;
    }
  }

  void SetUp(const std::shared_ptr<Resource>& resource) {
    if (status_.load() == kLocked) {
      // Queued before the clean-up began: never set up, but the creator must not wait for ever.
      resource->NotifyCompletion(base::Err(std::string(kRegistryClosed)));
      return;
    }
    // The entry is written before Setup, so a process killed during set-up still leaves the
    // resource named. A failed write becomes the set-up result, and Setup never runs.
    if (auto entry = resource->Entry(); entry && options_.journal) {
      if (auto s = options_.journal->Record(*entry); !s) {
        resource->NotifyCompletion(s);
        return;
      }
    }
    auto result = resource->Setup();
    if (!result) {
      resource->NotifyCompletion(result);
      return;
    }
    {
      std::unique_lock lock(stack_mu_);
      stack_.push_back(resource);
    }
    resource->NotifyCompletion(base::Ok());
  }

  void CleanUp() {
    std::vector<CleanupError> errors;
    for (;;) {
      std::shared_ptr<Resource> top;
      {
        std::unique_lock lock(stack_mu_);
        // Each resource is popped under the lock but cleaned outside it, so Size and Adopt are not
        // held up by slow deletions.
        if (stack_.empty()) break;
        top = std::move(stack_.back());
        stack_.pop_back();
      }
      auto s = top->Cleanup();
      auto entry = top->Entry();
      // The entry is forgotten only when the deletion worked or reported kNotFound, so a failed
      // clean-up keeps it for a later sweep. A failed Forget adds its own error, which means one
      // resource can report two.
      if (entry && options_.journal && (s || s.error().Is(base::ErrorKind::kNotFound))) {
        if (auto f = options_.journal->Forget(*entry); !f)
          errors.push_back(CleanupError{top, f.error()});
        else
          base::log::Console()->Info(base::Sprintf("Deleted %s %s", entry->kind, entry->name));
      }
      if (!s) errors.push_back(CleanupError{top, s.error()});
    }
    cleanup_done_.Send(std::move(errors));
  }

  Options options_;
  mutable std::shared_mutex stack_mu_;
  std::vector<std::shared_ptr<Resource>> stack_;
  JobDeque jobs_;
  std::mutex cleanup_mu_;  // held for a whole clean-up
  std::atomic<int> status_{kOpen};
  Handoff<std::vector<CleanupError>> cleanup_done_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread worker_;  // last: starts after everything above exists
};

}  // namespace

std::shared_ptr<Registry> New(Options options) { return std::make_shared<ResourceRegistry>(std::move(options)); }

}  // namespace fernqual::registry
