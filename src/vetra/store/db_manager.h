// The runner's persistent key-value stores, one open instance per folder and process:
// opening with the corruption marker and move-aside, transactions over named buckets, closing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

struct MDB_env;
struct MDB_txn;

namespace store {

// File that marks a store found corrupted; the next open moves the folder aside.
inline constexpr char kCorruptedMarker[] = "corrupted";

// True for the store's "not found" error (missing bucket or key).
bool IsNotFound(const base::Error& e);

class DatabaseManager;

// One transaction, valid only inside the callback of View or Update.
class Txn {
 public:
  // Replaces an existing value. Read-write transactions only.
  base::Status Put(std::string_view bucket, std::string_view key, std::string_view value);
  // The not-found error when the bucket or the key is missing.
  base::Result<std::string> Get(std::string_view bucket, std::string_view key);
  // Deleting a missing key is not an error. Read-write transactions only.
  base::Status Delete(std::string_view bucket, std::string_view key);
  // Every key starting with `prefix`, in key order; empty when none (or no bucket).
  base::Result<std::vector<std::pair<std::string, std::string>>> Scan(std::string_view bucket,
                                                                        std::string_view prefix);

 private:
  friend class DatabaseManager;
  Txn(DatabaseManager* mgr, MDB_txn* txn, bool write) : mgr_(mgr), txn_(txn), write_(write) {}
  // The bucket's handle; nullopt when it does not exist and `create` is false.
  base::Result<std::optional<unsigned>> Bucket(std::string_view bucket, bool create);

  DatabaseManager* mgr_;
  MDB_txn* txn_;
  bool write_;
  std::map<std::string, unsigned, std::less<>> opened_;  // handles to keep if the transaction commits
};

// One open store (`databaseManager`). Shared by every Database over the same folder.
class DatabaseManager {
 public:
  ~DatabaseManager();
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // The resolved folder.
  const std::string& StorageDir() const { return storageDir_; }

  // Runs `fn` in a read-only transaction.
  base::Status View(const std::function<base::Status(Txn&)>& fn);
  // Runs `fn` in a read-write transaction, committed only when `fn` and every write in it
  // succeed; otherwise nothing of it is kept and the first error is returned.
  base::Status Update(const std::function<base::Status(Txn&)>& fn);

  // Closes the store and forgets the instance; with `deleteOnDisk` also removes its folder.
  // On a failure to close, the instance stays open and registered.
  base::Status Kill(bool deleteOnDisk);

 private:
  friend class Txn;
  friend base::Result<std::shared_ptr<DatabaseManager>> GetOrCreateInstance(const std::string&);
  DatabaseManager(std::string dir, MDB_env* env) : storageDir_(std::move(dir)), dbHandle_(env) {}
  base::Status Run(bool write, const std::function<base::Status(Txn&)>& fn);

  const std::string storageDir_;
  std::mutex mu_;  // one transaction at a time; guards dbHandle_ and buckets_
  MDB_env* dbHandle_;
  std::map<std::string, unsigned, std::less<>> buckets_;
};

// Relative folders are taken from the runner executable's folder; the result is cleaned.
// An executable folder that cannot be determined is a fatal error.
std::string ResolveStorageDir(const std::string& storageDir);

// The instance for the folder, opened on first use (see the .cc for corruption handling).
base::Result<std::shared_ptr<DatabaseManager>> GetOrCreateInstance(const std::string& storageDir);

// Every open instance, in no fixed order.
std::vector<std::shared_ptr<DatabaseManager>> GetInstances();

}  // namespace store
