/*
 * Runs the life of one execution record. Start takes the cross-process instance guard, opens the
 * store, inserts the execution as running, starts an optional heartbeat thread and installs a
 * GroupRecorder as the platform's group journal. Stop writes the final state once, halts the
 * heartbeat and the journal, and releases the guard; the destructor also joins the heartbeat
 * thread. lock_ guards state_ and the store calls of Start, Stop, the heartbeat and grooming,
 * while timer_mu_ only guards the heartbeat's stop flag. GroomExecutionHistory needs the db_ that
 * Start opens. It first ends the process groups left by other dead executions, then reports each
 * dead or panicked execution once and moves it to its reported state.
 */
#include "vetra/lifecycle/execution.h"

#include <atomic>
#include <charconv>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/group_watchdog.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {

namespace {

// Returns 0 for empty, non-numeric, partly numeric or out-of-range text: "12" gives 12, while "x"
// and "12a" give 0.
int64_t ParseInt64OrZero(const std::string& s) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

// A missing key reads as empty text, which ParseInt64OrZero turns into 0.
std::string Field(const ExecutionFields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

// One state that a dead execution can be left in, the state it moves to once reported, and the
// metric name sent for it.
struct GroomRow {
  const char* source;
  const char* target;
  const char* metric;
};
// Running executions are handled before panicked ones in both grooming passes, so their metrics go
// out in that order.
constexpr GroomRow kGroomTable[] = {
    {kStateRunning, kStateCrashReported, "vetra_crash"},
    {kStatePanicked, kStatePanicReported, "vetra_panic"},
};

}  // namespace

// Keeps the store's list of this execution's running test-case process groups, so that a
// later run can end what this one leaves behind if it dies.
class GroupRecorder : public platform::GroupJournal {
 public:
  GroupRecorder(std::shared_ptr<ExecutionDatabase> db, std::string id, std::shared_ptr<platform::GroupWatchdog> watchdog)
      : db_(std::move(db)), id_(std::move(id)), watchdog_(std::move(watchdog)) {}

  // Hands the group to the watchdog even after Deactivate; only the store record depends on
  // active_. A failed hold or record is logged, never returned.
  void Started(int pgid, const platform::ProcessStamp& leader) override {
    // The watchdog ends the group at once should this runner die; the record lets the next
    // run end it should the watchdog die too.
    if (watchdog_)
      if (auto s = watchdog_->Hold(pgid); !s)
        base::log::Console()->Error("Failed to hand a test process group to the watchdog",
                                    {{"pgid", int64_t{pgid}}, {"error", s.error()}});
    if (!active_.load()) return;
    if (auto s = db_->RecordProcessGroup(id_, pgid, leader.String()); !s)
      base::log::Console()->Error("Failed to record test process group", {{"pgid", int64_t{pgid}}, {"error", s.error()}});
  }
  // Releases the watchdog's hold whatever the state; the store entry is forgotten only while the
  // recorder is active, and a failure to forget it is ignored.
  void Ended(int pgid) override {
    if (watchdog_) watchdog_->Release(pgid);
    if (!active_.load()) return;
    (void)db_->ForgetProcessGroup(id_, pgid);
  }
  // After the stop the store may be closed; groups that end later stay listed, harmlessly.
  void Deactivate() { active_.store(false); }

 private:
  std::shared_ptr<ExecutionDatabase> db_;
  const std::string id_;
  std::shared_ptr<platform::GroupWatchdog> watchdog_;
  // Read without any lock by Started and Ended, and cleared by Stop and the destructor.
  std::atomic<bool> active_{true};
};

// The same folder always yields the same key, so two runners of one installation contend for one
// guard.
std::string GuardKeyFor(const std::string& installDir) { return "VETRA_" + base::Md5Hex(installDir); }

// The id is a new time-based UUID for each object; nothing is locked or opened until Start.
Execution::Execution(std::unique_ptr<InstanceGuard> guard, OpenRecords open, std::string dbStorageDir,
                     std::chrono::milliseconds heartBeatInterval)
    : id_(base::NewUuidV1()),
      single_(std::move(guard)),
      open_(std::move(open)),
      dbStorageDir_(std::move(dbStorageDir)),
      heartBeatInterval_(heartBeatInterval) {}

// The recorder is deactivated first, so journal calls that arrive during teardown stay away from
// the store. Setting timer_stopped_ under timer_mu_ before notifying means the heartbeat loop
// cannot miss the stop, and the join then waits for it to end.
Execution::~Execution() {
  if (groups_) groups_->Deactivate();
  {
    std::lock_guard l(timer_mu_);
    timer_stopped_ = true;
  }
  timer_cv_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
}

std::string Execution::State() {
  std::lock_guard l(lock_);
  return state_;
}

base::Status Execution::Start() {
  std::lock_guard l(lock_);
  // A second Start, or a Start after Stop, raises instead of returning an error.
  if (state_ != kStateInitialized) throw base::Panic::Text("unexpected execution start request");
  auto log = base::log::Console();
  log->Debug(base::Sprintf("Checking for other process instance with key '%v'", single_->Key()));
  base::Error lock_err;
  switch (single_->TryLock(&lock_err)) {
    case InstanceGuard::LockResult::kLocked: break;
    case InstanceGuard::LockResult::kAlreadyRunning:
      return base::Err("another instance of VETRA is already running - please wait until it finishes and retry");
    case InstanceGuard::LockResult::kFailed: return base::Err(lock_err);
  }
  log->Debug("Initializing internal execStateDatabase");
  // If opening the store or inserting the row fails, the guard is released again, so a failed
  // start does not block the next runner.
  auto db = open_(dbStorageDir_);
  if (!db) {
    (void)single_->Unlock();
    return base::Err(db.error());
  }
  db_ = *db;
  log->Debug("Inserting execution");
  if (auto s = db_->InsertNewExecution(id_, kStateRunning); !s) {
    (void)single_->Unlock();
    return s;
  }
  // An interval of zero or less starts no heartbeat. The thread starts only after the row is
  // inserted, so every update finds the row.
  if (heartBeatInterval_.count() > 0) heartbeat_ = platform::StartThread("heartbeat", [this] { HeartbeatLoop(); });
  // The recorder copies the watchdog set before Start; a later SetGroupWatchdog does not reach it.
  groups_ = std::make_shared<GroupRecorder>(db_, id_, watchdog_);
  platform::SetGroupJournal(groups_);
  state_ = kStateRunning;
  return base::Ok();
}

// Waits one interval at a time; the predicate ends the loop at once when a stop comes before or
// during the wait. timer_mu_ is dropped before lock_ is taken for the update, so the loop never
// holds both, and Stop, which takes lock_ then timer_mu_, cannot deadlock with it. Updates are
// made only while running and pass no fields, only the heartbeat flag.
void Execution::HeartbeatLoop() {
  std::unique_lock tl(timer_mu_);
  while (!timer_stopped_) {
    if (timer_cv_.wait_for(tl, heartBeatInterval_, [this] { return timer_stopped_; })) break;
    tl.unlock();
    {
      std::lock_guard l(lock_);
      if (state_ == kStateRunning) {
        if (auto s = db_->UpdateExecution(id_, {}, true); !s)
          base::log::Console()->Error("Failed to apply heartbeat to current execution in execStateDatabase",
                                      {{"error", s.error()}});
      }
    }
    tl.lock();
  }
}

// Only a stop from the running state takes effect. Later calls warn and return the current state,
// so repeated stops are harmless.
std::string Execution::Stop(const std::string& finalState, const std::optional<std::string>& stackTrace) {
  std::lock_guard l(lock_);
  auto log = base::log::Console();
  if (state_ != kStateRunning) {
    log->Warn(base::Sprintf("Attempted to stop execution while in %v state - ignoring", state_));
    return state_;
  }
  {
    std::lock_guard tl(timer_mu_);
    timer_stopped_ = true;
  }
  timer_cv_.notify_all();
  // The recorder is detached from the platform and deactivated before the final write, after which
  // the store may be closed.
  if (groups_) {
    platform::SetGroupJournal(nullptr);
    groups_->Deactivate();
  }
  log->Debug(base::Sprintf("Marking current execution as %v in execStateDatabase", finalState));
  ExecutionFields fields{{"state", finalState}};
  if (stackTrace) fields["stackTrace"] = *stackTrace;
  // A failed final write is only logged: state_ still becomes final, and the guard is still
  // released.
  if (auto s = db_->UpdateExecution(id_, fields, true); !s)
    log->Error(base::Sprintf("Failed to mark current execution as %v in execStateDatabase", finalState),
               {{"error", s.error()}});
  std::string previous = state_;
  state_ = finalState;
  if (auto s = single_->Unlock(); !s) {
    // Logged at panic level, which raises; the state is already final so a RecoverPanic
    // that runs next does not try to stop (and unlock) again.
    log->PanicLog("Failed to release single process guard", {{"error", s.error()}});
  }
  return previous;
}

void Execution::EndLeftoverGroups(const std::string& id, const std::string& lastUpdatedMs) {
  auto log = base::log::Console();
  auto groups = db_->GetProcessGroups(id);
  if (!groups) {
    log->Error("Failed to read the process groups of a past execution", {{"executionID", id}, {"error", groups.error()}});
    return;
  }
  // The dead runner was alive at its last heartbeat and at most one interval after it; a
  // group member started later belongs to someone else. Without a heartbeat only a group
  // whose leader still runs is taken for its own.
  const int64_t last = ParseInt64OrZero(lastUpdatedMs);
  std::chrono::system_clock::time_point ownerEnded{};
  // For example, lastUpdatedMs "5000" with a 5 s interval places ownerEnded 12000 ms after the
  // epoch: 5000 plus 5000 plus a 2000 ms margin. Text that is not a positive number leaves
  // ownerEnded at the epoch.
  if (last > 0)
    ownerEnded = std::chrono::system_clock::time_point(std::chrono::milliseconds(last)) + heartBeatInterval_ +
                 std::chrono::seconds(2);
  // A stamp that fails to parse is forgotten without any attempt to end its group.
  for (const auto& [pgid, text] : *groups) {
    auto stamp = platform::ProcessStamp::Parse(text);
    if (stamp) {
      auto ended = platform::EndGroupIfOurs(pgid, *stamp, ownerEnded);
      if (!ended) {
        log->Error("Failed to end a test process group of a past execution",
                   {{"executionID", id}, {"pgid", int64_t{pgid}}, {"error", ended.error()}});
        continue;  // kept for the next run to try again
      } else if (*ended > 0) {
        log->Warn(base::Sprintf("Ended %d test process(es) left running by past execution", *ended),
                  {{"executionID", id}, {"pgid", int64_t{pgid}}});
      }
    }
    (void)db_->ForgetProcessGroup(id, pgid);
  }
}

// Two passes over the same table: the first ends the leftover groups of every dead execution, the
// second reports them. A failed send returns at once and leaves that execution and later ones in
// their state for the next grooming, so the groups are ended in a pass of their own to reach them
// all.
base::Status Execution::GroomExecutionHistory(metrics::MetricClient& metricsClient) {
  std::lock_guard l(lock_);
  auto log = base::log::Console();
  // What dead runners left running is ended first, whether or not their reports go out.
  for (const GroomRow& row : kGroomTable) {
    auto found = db_->GetExecutionsByState(row.source);
    if (!found) return base::Err(found.error());
    // The current execution is itself running, so it is skipped by its id.
    for (const auto& [id, fields] : *found)
      if (id != id_) EndLeftoverGroups(id, Field(fields, "lastUpdatedMs"));
  }
  for (const GroomRow& row : kGroomTable) {
    auto found = db_->GetExecutionsByState(row.source);
    if (!found) return base::Err(found.error());
    for (const auto& [id, fields] : *found) {
      if (id == id_) continue;
      std::string lastUpdated = Field(fields, "lastUpdatedMs");
      log->Warn("Detected dangling past execution - marking it as detected",
                {{"executionID", id}, {"currentState", row.source}, {"lastUpdatedMs", lastUpdated}});
      // With startedMs "12" and no stack trace, this dumps as {\n\t"startedMs": 12\n} (indent 1,
      // tab character); an unparsable startedMs such as "x" gives 0.
      base::json::OrderedJson extra = base::json::OrderedJson::object();
      extra["startedMs"] = ParseInt64OrZero(Field(fields, "startedMs"));
      if (std::string st = Field(fields, "stackTrace"); !st.empty()) extra["stackTrace"] = st;
      metrics::Dimensions dims = metrics::TextDimensions({{"execution_id", id}, {"executionExtraInfo", extra.dump(1, '\t')}});
      // Added as an int64 dimension, so the timestamp goes out as a number; unparsable text gives
      // 0.
      dims[metrics::Dimension{"lastUpdatedTimestampUnixMillisecond", metrics::DimensionKind::kInt64}] =
          ParseInt64OrZero(lastUpdated);
      metricsClient.CollectMetric(metrics::NewPingMetric(row.metric, std::move(dims)));
      // The state moves to reported only after a successful send. A failed update is only logged,
      // so that execution can be reported again by a later grooming.
      if (auto s = metricsClient.SendMetrics(); !s)
        return base::Err(base::Sprintf("failed to send %v metric (%v) - past execution issues will be reported later",
                                       row.target, s.error()));
      if (auto s = db_->UpdateExecution(id, {{"state", row.target}}, false); !s)
        log->Error("Failed to mark execution as reported in execStateDatabase",
                   {{"executionID", id}, {"error", s.error()}, {"targetState", row.target}});
    }
  }
  return base::Ok();
}

}  // namespace lifecycle
