/*
 * Database reads and writes single keys by wrapping each call in its own transaction on the shared
 * instance. A read copies the value out of the transaction and passes Get's error through
 * unchanged, so not-found reaches the caller as not-found.
 */
#include "vetra/store/db_read_write.h"

namespace store {

base::Result<Database> NewDatabase(const std::string& storageDirPath) {
  auto inst = GetOrCreateInstance(storageDirPath);
  if (!inst) return std::unexpected(inst.error());
  return Database(*inst);
}

base::Status Database::WriteKeyValueBucket(const std::string& bucket, const std::string& key,
                                           const std::string& value) {
  return handle_->Update([&](Txn& t) { return t.Put(bucket, key, value); });
}

base::Result<std::string> Database::ReadFromKeyValueBucket(const std::string& bucket, const std::string& key) {
  std::string value;
  auto st = handle_->View([&](Txn& t) -> base::Status {
    auto v = t.Get(bucket, key);
    if (!v) return std::unexpected(v.error());
    value = std::move(*v);
    return base::Ok();
  });
  if (!st) return std::unexpected(st.error());
  return value;
}

}  // namespace store
