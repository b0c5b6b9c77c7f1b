// The runner's concrete parts wired together for the program: the execution with its
// guard and store, the metrics client made from the configured credentials, closing stores.
#pragma once

#include <memory>

namespace config {
struct Config;
}
namespace metrics {
class MetricClient;
}
namespace lifecycle {
class Execution;
}

namespace app {

// The one Execution of the process; ends the process when the installation folder cannot be
// determined.
std::unique_ptr<lifecycle::Execution> NewExecution();
std::shared_ptr<metrics::MetricClient> MakeMetricsClient(const config::Config& config);
// Closes every open store instance, logging failures.
void CloseDatabases();

}  // namespace app
