// The table of open connections of one connectable, keyed by connection id (a test run's
// unique id), guarded by a reader-writer lock; connecting and closing happen outside it.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "vetra/connect/connection.h"

namespace connectable {

class ConnectionManager {
 public:
  ConnectionManager(std::shared_ptr<ConnectionCreator> connectionCreator, LoggerPtr logger);

  // Connects through the creator; a second connection under an id in use is closed again
  // and refused, leaving the first one untouched.
  base::Status CreateConnection(const std::string& connectionId, const device::Connectivity& connectivity);
  base::Status CloseConnection(const std::string& connectionId);
  base::Result<std::shared_ptr<RunnerConvertible>> GetConnectionAsRunner(const std::string& connectionId) const;

 private:
  std::shared_ptr<ConnectionCreator> connectionCreator_;
  std::map<std::string, std::shared_ptr<Connection>> connectionData_;
  LoggerPtr logger_;
  mutable std::shared_mutex rwMutex_;
};

}  // namespace connectable
