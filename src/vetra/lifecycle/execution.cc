#include "vetra/lifecycle/execution.h"

#include <charconv>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {

namespace {

int64_t ParseInt64OrZero(const std::string& s) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

std::string Field(const ExecutionFields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

struct GroomRow {
  const char* source;
  const char* target;
  const char* metric;
};
constexpr GroomRow kGroomTable[] = {
    {kStateRunning, kStateCrashReported, "vetra_crash"},
    {kStatePanicked, kStatePanicReported, "vetra_panic"},
};

}  // namespace

std::string GuardKeyFor(const std::string& installDir) { return "VETRA_" + base::Md5Hex(installDir); }

Execution::Execution(std::unique_ptr<InstanceGuard> guard, OpenRecords open, std::string dbStorageDir,
                     std::chrono::milliseconds heartBeatInterval)
    : id_(base::NewUuidV1()),
      single_(std::move(guard)),
      open_(std::move(open)),
      dbStorageDir_(std::move(dbStorageDir)),
      heartBeatInterval_(heartBeatInterval) {}

Execution::~Execution() {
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
  if (heartBeatInterval_.count() > 0) heartbeat_ = std::thread([this] { HeartbeatLoop(); });
  state_ = kStateRunning;
  return base::Ok();
}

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
  log->Debug(base::Sprintf("Marking current execution as %v in execStateDatabase", finalState));
  ExecutionFields fields{{"state", finalState}};
  if (stackTrace) fields["stackTrace"] = *stackTrace;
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

base::Status Execution::GroomExecutionHistory(metrics::MetricClient& metricsClient) {
  std::lock_guard l(lock_);
  auto log = base::log::Console();
  for (const GroomRow& row : kGroomTable) {
    auto found = db_->GetExecutionsByState(row.source);
    if (!found) return base::Err(found.error());
    for (const auto& [id, fields] : *found) {
      if (id == id_) continue;
      std::string lastUpdated = Field(fields, "lastUpdatedMs");
      log->Warn("Detected dangling past execution - marking it as detected",
                {{"executionID", id}, {"currentState", row.source}, {"lastUpdatedMs", lastUpdated}});
      base::json::OrderedJson extra = base::json::OrderedJson::object();
      extra["startedMs"] = ParseInt64OrZero(Field(fields, "startedMs"));
      if (std::string st = Field(fields, "stackTrace"); !st.empty()) extra["stackTrace"] = st;
      metrics::Dimensions dims = metrics::TextDimensions({{"execution_id", id}, {"executionExtraInfo", extra.dump(1, '\t')}});
      dims[metrics::Dimension{"lastUpdatedTimestampUnixMillisecond", metrics::DimensionKind::kInt64}] =
          ParseInt64OrZero(lastUpdated);
      metricsClient.CollectMetric(metrics::NewPingMetric(row.metric, std::move(dims)));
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
