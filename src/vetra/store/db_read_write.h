// A handle on the store of one folder with single-key reads and writes in named buckets;
// every Database over the same folder shares one open instance.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/store/db_manager.h"

namespace store {

class Database {
 public:
  explicit Database(std::shared_ptr<DatabaseManager> handle) : handle_(std::move(handle)) {}

  const std::shared_ptr<DatabaseManager>& Handle() const { return handle_; }

  // One read-write transaction that puts the value.
  base::Status WriteKeyValueBucket(const std::string& bucket, const std::string& key, const std::string& value);
  // One read-only transaction; a missing bucket or key gives the not-found error.
  base::Result<std::string> ReadFromKeyValueBucket(const std::string& bucket, const std::string& key);

 private:
  std::shared_ptr<DatabaseManager> handle_;
};

// A Database over GetOrCreateInstance(storageDirPath).
base::Result<Database> NewDatabase(const std::string& storageDirPath);

}  // namespace store
