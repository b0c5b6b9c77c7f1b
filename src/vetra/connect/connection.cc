/*
 * Runs one of three serial commands by name on a serial runner. Read returns what the runner read,
 * Open and Close return an empty response on success, and any other name is an error.
 */
#include "vetra/connect/connection.h"

#include "base/format.h"

namespace connectable {

bool IsSerialCommand(const std::string& command) {
  return command == "Open" || command == "Read" || command == "Close";
}

base::Result<ReadFromDeviceResponse> RunSerialCommand(SerialRunner& runner, const std::string& command,
                                                      const LoggerPtr& logger) {
  if (command == "Read") return runner.Read(logger);
  base::Status s;
  if (command == "Open") {
    s = runner.Open(logger);
  } else if (command == "Close") {
    s = runner.Close(logger);
  } else {
    return base::Err(base::Sprintf("unknown command '%s'", command));
  }
  if (!s) return std::unexpected(s.error());
  return ReadFromDeviceResponse{};
}

}  // namespace connectable
