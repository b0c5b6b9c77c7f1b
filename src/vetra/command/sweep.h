// The sweep of killed runs: a run record that a dead runner left, whose test case's clean-up
// journal still names something, has its test case run again in clean-up mode on the pool's
// device; a record with nothing left to delete only loses its temporary folder.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace config {
struct Config;
}
namespace device {
struct DevicePool;
}
namespace scheduler {
class Scheduler;
}
namespace suite {
class SuiteManager;
}
namespace task {
class TaskManager;
}

namespace command {

struct SweepInputs {
  std::shared_ptr<suite::SuiteManager> suites;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::shared_ptr<task::TaskManager> taskManager;
  std::shared_ptr<const device::DevicePool> pool;  // a record of another pool is left for a run on it
  std::shared_ptr<const nlohmann::json> userData;
  std::shared_ptr<const config::Config> config;
  std::string skipExecution;  // the run now starting
  std::string onlyExecution;  // "" sweeps every execution
};

struct SweepOutcome {
  int cleaned = 0;    // journals emptied by a clean-up run
  int failed = 0;     // journals left for the next try, each reported with what it names
  int otherPool = 0;  // records of runs on another device pool
};

SweepOutcome SweepKilledRuns(const SweepInputs& in);

}  // namespace command
