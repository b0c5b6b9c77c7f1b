// The vetra program from process start to exit: configuration, console level, log files,
// the execution record, metrics, the command and the ordered shutdown.
#pragma once

#include <string>
#include <vector>

namespace app {

// Runs vetra with `args` (without the program name); never returns.
[[noreturn]] void Main(const std::vector<std::string>& args);

}  // namespace app
