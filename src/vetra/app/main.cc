#include <string>
#include <vector>

#include "platform/group_watchdog.h"
#include "vetra/app/app.h"

int main(int argc, char** argv) {
  // The process watchdog of a run is this program again, started by the run itself.
  if (argc == 2 && std::string(argv[1]) == platform::kGroupWatchdogArg) return platform::RunGroupWatchdog(0);
  app::Main(std::vector<std::string>(argv + 1, argv + argc));
}
