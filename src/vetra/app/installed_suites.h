// What the runner reports about the suites installed under the test path at start-up, and
// the list-supported-products description that depends on them.
#pragma once

#include <string>

namespace config {
struct Config;
}
namespace metrics {
class MetricClient;
}

namespace app {

// One installed_suite_info ping per "<name>_<version>" folder, or one with empty values.
void ReportInstalledSuites(const config::Config& config, metrics::MetricClient& client);

std::string ListSupportedProductsDescription(const config::Config& config);

}  // namespace app
