// Thread-safety annotations (GUARDED_BY and friends, checked by clang's -Wthread-safety) and
// the annotated mutex, scoped lock and condition variable that the checked code uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VETRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VETRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VETRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VETRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VETRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VETRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VETRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VETRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VETRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VETRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VETRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VETRA_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS VETRA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace base {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds the mutex (in a wait predicate, say).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` for its scope; Unlock and Lock let a loop step out of the lock for a while.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable over base::Mutex. Predicates run with the mutex held; a predicate
// that reads guarded members says so with `mu.AssertHeld()`.
class CondVar {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    cv_.wait(l);
    l.release();
  }

  template <typename Pred>
  void Wait(Mutex& mu, Pred pred) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    cv_.wait(l, pred);
    l.release();
  }

  // Returns on a notification (or a spurious wake-up) or when `timeout` has passed.
  template <typename Rep, typename Period>
  void WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    cv_.wait_for(l, timeout);
    l.release();
  }

  // False when `timeout` passed with `pred` still false.
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout, Pred pred) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    bool ok = cv_.wait_for(l, timeout, pred);
    l.release();
    return ok;
  }

  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline, Pred pred) REQUIRES(mu) {
    std::unique_lock<std::mutex> l(mu.mu_, std::adopt_lock);
    bool ok = cv_.wait_until(l, deadline, pred);
    l.release();
    return ok;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace base
