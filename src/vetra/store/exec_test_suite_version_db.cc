/*
 * Keeps the last test-suite name under one fixed bucket and key, so each write replaces the one
 * before it. The class is private to this file, and the factory gives out a shared pointer to it
 * over the shared store of the folder.
 */
#include "vetra/store/exec_test_suite_version_db.h"

#include "vetra/store/db_read_write.h"

namespace store {

namespace {

class execTestSuiteVersionDb : public ExecTestSuiteVersionInterface {
 public:
  explicit execTestSuiteVersionDb(Database db) : db_(std::move(db)) {}

  base::Result<std::string> StatPreviousTestSuiteVersion() override {
    return db_.ReadFromKeyValueBucket(kExecutedTestSuiteVersionBucket, kPreviousTestSuiteVersionKey);
  }

  base::Status WriteTestSuiteVersion(const std::string& version) override {
    return db_.WriteKeyValueBucket(kExecutedTestSuiteVersionBucket, kPreviousTestSuiteVersionKey, version);
  }

 private:
  Database db_;
};

}  // namespace

// An open failure of the store, including the corruption error, is passed straight to the caller.
base::Result<std::shared_ptr<ExecTestSuiteVersionInterface>> NewExecTestSuiteVersionDb(const std::string& storageDir) {
  auto db = NewDatabase(storageDir);
  if (!db) return std::unexpected(db.error());
  return std::make_shared<execTestSuiteVersionDb>(std::move(*db));
}

}  // namespace store
