/*
 * Execution records live in the "execs" bucket under keys "<id>_<field>", with a second bucket
 * keyed "<state>_<id>" whose value is the id, so a state's executions come from a single prefix
 * scan. UpdateExecution keeps the two buckets in step: in one read-write transaction it reads the
 * old state, swaps the index entry, then writes the fields. Process groups go in their own bucket
 * under "<id>_<pgid>" and are read back with a prefix scan that parses the number after the
 * prefix. Every time value comes from the injected clock.
 */
#include "vetra/store/execution_db.h"

#include <charconv>

#include "base/time.h"

namespace store {

// A function-local static is built once, on first call, and keeps this order for the field reads
// in GetExecutionsByState.
const std::vector<std::string>& AllExecFields() {
  static const std::vector<std::string> kFields = {kStateField, kStartedMsField, kStackTraceField,
                                                   kLastUpdatedMsField};
  return kFields;
}

namespace {

std::string FieldKey(const std::string& id, const std::string& field) { return id + "_" + field; }
std::string GroupKey(const std::string& id, int pgid) { return id + "_" + std::to_string(pgid); }

class executionDb : public ExecutionDatabase {
 public:
  executionDb(Database db, MillisClock now) : db_(std::move(db)), now_(std::move(now)) {}

  base::Result<std::map<std::string, ExecutionFields>> GetExecutionsByState(const std::string& state) override {
    std::map<std::string, ExecutionFields> out;
    auto st = db_.Handle()->View([&](Txn& t) -> base::Status {
      // The trailing "_" makes "running_" miss "runningLate_<id>"; each index value is an
      // execution id.
      auto entries = t.Scan(kExecsByStateBucket, state + "_");
      if (!entries) return std::unexpected(entries.error());
      for (const auto& [key, id] : *entries) {
        // The id gets an entry before its fields are read, so an indexed id with no stored fields
        // still shows up with an empty map.
        ExecutionFields& fields = out[id];
        for (const auto& f : AllExecFields()) {
          auto v = t.Get(kExecsBucket, FieldKey(id, f));
          if (v) {
            fields[f] = std::move(*v);
          } else if (!IsNotFound(v.error())) {
            return std::unexpected(v.error());
          }
        }
      }
      return base::Ok();
    });
    if (!st) return std::unexpected(st.error());
    return out;
  }

  base::Status InsertNewExecution(const std::string& executionID, const std::string& state) override {
    // Because heartbeat is true, lastUpdatedMs is stamped too, so a new record has all of state,
    // startedMs and lastUpdatedMs.
    return UpdateExecution(executionID, {{kStateField, state}, {kStartedMsField, std::to_string(now_())}}, true);
  }

  base::Status UpdateExecution(const std::string& executionID, const ExecutionFields& assignments,
                               bool heartbeat) override {
    ExecutionFields a = assignments;
    // The copy lets the heartbeat field be added without touching the caller's map; a caller's own
    // lastUpdatedMs is overwritten.
    if (heartbeat) a[kLastUpdatedMsField] = std::to_string(now_());
    // Any failed read, put or delete aborts the whole transaction and is returned: a half
    // applied update would leave the by-state index pointing at the wrong state.
    return db_.Handle()->Update([&](Txn& t) -> base::Status {
      if (auto it = a.find(kStateField); it != a.end()) {
        // The old state has to be read before the field loop below overwrites it, or the old index
        // key could not be rebuilt. Example: "running" to "panicked" for E deletes "running_E" and
        // puts "panicked_E".
        auto old = t.Get(kExecsBucket, FieldKey(executionID, kStateField));
        if (old) {
          if (auto st = t.Delete(kExecsByStateBucket, *old + "_" + executionID); !st) return st;
        } else if (!IsNotFound(old.error())) {
          return std::unexpected(old.error());
        }
        if (auto st = t.Put(kExecsByStateBucket, it->second + "_" + executionID, executionID); !st) return st;
      }
      for (const auto& [field, value] : a) {
        if (auto st = t.Put(kExecsBucket, FieldKey(executionID, field), value); !st) return st;
      }
      return base::Ok();
    });
  }

  base::Status RecordProcessGroup(const std::string& executionID, int pgid, const std::string& stamp) override {
    return db_.Handle()->Update(
        [&](Txn& t) { return t.Put(kExecProcessGroupsBucket, GroupKey(executionID, pgid), stamp); });
  }

  base::Status ForgetProcessGroup(const std::string& executionID, int pgid) override {
    // Deleting a group that was never recorded still succeeds.
    return db_.Handle()->Update([&](Txn& t) { return t.Delete(kExecProcessGroupsBucket, GroupKey(executionID, pgid)); });
  }

  base::Result<std::map<int, std::string>> GetProcessGroups(const std::string& executionID) override {
    std::map<int, std::string> out;
    const std::string prefix = executionID + "_";
    auto st = db_.Handle()->View([&](Txn& t) -> base::Status {
      auto entries = t.Scan(kExecProcessGroupsBucket, prefix);
      if (!entries) return std::unexpected(entries.error());
      for (const auto& [key, stamp] : *entries) {
        int pgid = 0;
        // The parse starts past "<id>_". Example: key "E_4321" with prefix "E_" gives pgid 4321; a
        // key whose rest is not wholly a number is skipped.
        const char* first = key.data() + prefix.size();
        auto [ptr, ec] = std::from_chars(first, key.data() + key.size(), pgid);
        if (ec == std::errc() && ptr == key.data() + key.size()) out[pgid] = stamp;
      }
      return base::Ok();
    });
    if (!st) return std::unexpected(st.error());
    return out;
  }

 private:
  Database db_;
  MillisClock now_;
};

}  // namespace

base::Result<std::shared_ptr<ExecutionDatabase>> NewExecutionDatabase(const std::string& storageDir, MillisClock now) {
  auto db = NewDatabase(storageDir);
  if (!db) return std::unexpected(db.error());
  // An empty clock is replaced by the real wall clock in milliseconds.
  if (!now) now = [] { return base::NowMillis(); };
  return std::make_shared<executionDb>(std::move(*db), std::move(now));
}

}  // namespace store
