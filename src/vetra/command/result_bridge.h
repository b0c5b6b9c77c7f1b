// Connects the server's "sendResult" endpoint to the suite's reporter.
#pragma once

#include <memory>

namespace report {
class Reporter;
}
namespace server {
class ResultReporter;
}

namespace command {

std::shared_ptr<server::ResultReporter> NewResultBridge(std::shared_ptr<report::Reporter> reporter);

}  // namespace command
