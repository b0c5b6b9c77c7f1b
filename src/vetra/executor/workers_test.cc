#include "vetra/executor/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace executor {
namespace {

using namespace std::chrono_literals;

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WorkersTest, JobsNeverWaitForOneAnotherAndWorkersAreReused) {
  Workers workers(10s);
  // Five jobs that each wait for all five to be running: one waiting in a queue would hang.
  constexpr int kJobs = 5;
  std::atomic<int> running{0};
  std::vector<Done> done(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    workers.Run("job", [&, d = done[i]]() mutable {
      ++running;
      for (int spin = 0; running.load() < kJobs && spin < 5000; ++spin) std::this_thread::sleep_for(1ms);
      d.Set();
    });
  }
  for (auto& d : done) d.Wait();
  EXPECT_EQ(running.load(), kJobs);
  EXPECT_EQ(workers.Size(), static_cast<size_t>(kJobs));

  // One job after another: the idle workers take them, no thread is added.
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    Done d;
    std::string name;
    workers.Run("run-" + std::to_string(i % 2), [&, d]() mutable {
      name = ThreadName();
      d.Set();
    });
    d.Wait();
    names.insert(name);
  }
  EXPECT_EQ(workers.Size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(names, (std::set<std::string>{"run-0", "run-1"}));  // each job names its worker
}

TEST(WorkersTest, IdleWorkersEnd) {
  Workers workers(30ms);
  Done d;
  workers.Run("short", [d]() mutable { d.Set(); });
  d.Wait();
  for (int i = 0; i < 500 && workers.Size() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(workers.Size(), 0u);
  // A later job still runs, on a new worker.
  Done again;
  workers.Run("later", [again]() mutable { again.Set(); });
  again.Wait();
}

}  // namespace
}  // namespace executor
