/*
 * Keeps one connectable's open connections by id. The creator's Connect and a connection's
 * Disconnect both run without the lock, so a slow transport never holds up lookups. Only
 * inserting, removing and finding entries take the lock: exclusively to change the table and
 * shared to read it.
 */
#include "vetra/connect/connection_manager.h"

#include <mutex>

#include "base/format.h"

namespace connectable {

ConnectionManager::ConnectionManager(std::shared_ptr<ConnectionCreator> connectionCreator, LoggerPtr logger)
    : connectionCreator_(std::move(connectionCreator)), logger_(std::move(logger)) {}

base::Status ConnectionManager::CreateConnection(const std::string& connectionId,
                                                 const device::Connectivity& connectivity) {
  auto conn = connectionCreator_->Connect(connectivity);
  if (!conn) return base::Err(base::Sprintf("establishing connection with id %s failed: %s", connectionId, conn.error()));
  {
    // Two callers with the same id may both connect; the first to insert wins, and the other's
    // connection is disconnected below.
    std::unique_lock lock(rwMutex_);
    if (!connectionData_.count(connectionId)) {
      connectionData_[connectionId] = *conn;
      return base::Ok();
    }
  }
  if (auto s = (*conn)->Disconnect(); !s && logger_) {
    logger_->Error(base::Sprintf("failed to disconnect surplus connection with id %s: %s", connectionId, s.error()));
  }
  return base::Err(base::Sprintf("a connection already exists with id %s", connectionId));
}

base::Status ConnectionManager::CloseConnection(const std::string& connectionId) {
  std::shared_ptr<Connection> conn;
  {
    std::unique_lock lock(rwMutex_);
    auto it = connectionData_.find(connectionId);
    if (it == connectionData_.end()) return base::Err(base::Sprintf("no connection exists with id %s", connectionId));
    // The entry is removed before disconnecting, so it is gone even when Disconnect fails.
    conn = std::move(it->second);
    connectionData_.erase(it);
  }
  if (auto s = conn->Disconnect(); !s) {
    return base::Err(base::Sprintf("disconnecting connection with id %s failed: %s", connectionId, s.error()));
  }
  return base::Ok();
}

base::Result<std::shared_ptr<RunnerConvertible>> ConnectionManager::GetConnectionAsRunner(
    const std::string& connectionId) const {
  std::shared_lock lock(rwMutex_);
  auto it = connectionData_.find(connectionId);
  if (it == connectionData_.end()) return base::Err(base::Sprintf("no connection exists with id %s", connectionId));
  // The caller gets its own shared pointer, so a connection closed meanwhile stays alive while the
  // caller holds it.
  return std::shared_ptr<RunnerConvertible>(it->second);
}

}  // namespace connectable
