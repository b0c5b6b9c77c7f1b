/*
 * Three Retryer policies behind factory functions: Standard (the default), Never and Custom. After
 * each failed attempt, ServiceClient::Invoke asks MaxRetries and ShouldRetry whether to go on, and
 * RetryDelay how long to wait, passing the number of retries already made. Custom draws its pauses
 * from an injected RandomBelow or from one locked generator shared by all Custom instances.
 */
#include "nimbus/retry.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace nimbus {

namespace {

class Standard : public Retryer {
 public:
  int MaxRetries() const override { return 3; }
  bool ShouldRetry(const ApiError& e, int retry_count) const override {
    if (retry_count >= MaxRetries()) return false;
    // Status 0 is an error with no reply, so transport failures are retried here.
    return e.status == 0 || e.status >= 500 || e.status == 429 || e.code == "Throttling";
  }
  std::chrono::nanoseconds RetryDelay(const ApiError&, int retry_count) const override {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // 100 ms doubled per retry, with the shift held at 10 and the result at 5000 ms: retry 3 gives
    // 800, and retry 6 would give 6400, which becomes 5000.
    int64_t cap_ms = std::min<int64_t>(int64_t{100} << std::min(retry_count, 10), 5000);
    std::uniform_int_distribution<int64_t> dist(0, cap_ms);
    return std::chrono::milliseconds(dist(rng));
  }
};

class Never : public Retryer {
 public:
  int MaxRetries() const override { return 0; }
  bool ShouldRetry(const ApiError&, int) const override { return false; }
  std::chrono::nanoseconds RetryDelay(const ApiError&, int) const override { return {}; }
};

class Custom : public Retryer {
 public:
  explicit Custom(RandomBelow random) : random_(std::move(random)) {}

  int MaxRetries() const override { return 5; }
  bool ShouldRetry(const ApiError& e, int retry_count) const override {
    if (retry_count >= 6) return false;
    return e.status >= 500 || e.status == 429 || (e.status == 400 && e.code == "Throttling");
  }
  std::chrono::nanoseconds RetryDelay(const ApiError&, int retry_count) const override {
    // Retry 3 gives bound 8, so a draw of 7 pauses 7 s. A draw of 0 is raised to 1 s, and draws
    // above 30 are cut to 30.
    int64_t bound = int64_t{1} << std::clamp(retry_count, 0, 30);
    int64_t seconds = std::clamp<int64_t>(random_(bound), 1, 30);
    return std::chrono::seconds(seconds);
  }

 private:
  RandomBelow random_;
};

int64_t SharedRandomBelow(int64_t n) {
  // Locked because every Custom built without its own source shares this generator across threads.
  // Requires n >= 1, since the upper end of the range is n - 1.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

}  // namespace

std::shared_ptr<const Retryer> CustomRetryer(RandomBelow random) {
  return std::make_shared<Custom>(random ? std::move(random) : RandomBelow(SharedRandomBelow));
}

std::shared_ptr<const Retryer> DefaultRetryer() { return std::make_shared<Standard>(); }
std::shared_ptr<const Retryer> NoRetryer() { return std::make_shared<Never>(); }

}  // namespace nimbus
