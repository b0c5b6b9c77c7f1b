/*
 * Runs one test case for a Testrun in a fixed order. It loads the configuration and scales the
 * time limits, then builds the artifacts folder and test data, and stores the context.
 * Placeholders are expanded in the user data, the command arguments and the environment, and a run
 * record is written. Optionally the program is started with --version, and then it is started for
 * real. Its output is streamed into an OutputCause while the soft and hard limits are watched.
 * Unless the test case set its own report, the outcome is turned into a report with a masked
 * cause. A stop flag guarded by mu_ keeps any further process from starting once StopExecution has
 * been called.
 */
#include "vetra/executor/executor.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/version.h"
#include "localapi/cleanup_journal.h"
#include "nimbus/credentials.h"
#include "platform/process.h"
#include "vetra/config/config.h"
#include "vetra/context/placeholder.h"
#include "vetra/executor/cause.h"
#include "vetra/executor/limits.h"
#include "vetra/executor/output.h"
#include "vetra/executor/process_registry.h"
#include "vetra/executor/run_record.h"
#include "vetra/metrics/metric.h"
#include "vetra/suite/suite_manager.h"
#include "vetra/testrun/testrun.h"

namespace executor {

using base::json::Json;
using std::chrono::nanoseconds;
using testrun::ExecutionResult;

// Example: 2.5 → 3, 2.4 → 2, 90.5 → 91.
int64_t TimeoutEnvSeconds(double timeoutSeconds) { return std::llround(timeoutSeconds); }

std::string TestArtifactsPath(const std::string& reportPath, const std::string& executionId,
                              const std::string& suiteId, const std::string& groupId, const std::string& testId) {
  return base::ReplaceAll(base::path::Join(reportPath, executionId, suiteId, groupId, testId), "\\", "/");
}

std::string TestLogFilePath(const std::string& reportPath, const std::string& executionId,
                            const std::string& groupId, const std::string& testId) {
  // Example: group G and test T give <report>/<exec>/logs/G__T.log.
  return base::path::Join(reportPath, executionId, "logs", groupId + "__" + testId + ".log");
}

std::string NewSourcePath(const std::string& reportPath) {
  std::string uuid = base::NewUuidV4();
  // X is the first three characters after the UUID's last hyphen.
  std::string x = uuid.substr(uuid.rfind('-') + 1, 3);
  auto ns = std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Only the sub-second part of the current time is kept, so v is below 1e9.
  uint64_t v = static_cast<uint64_t>(ns % 1000000000);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string y;
  // Digits are inserted at the front, so the most significant one ends up first. Example: v = 71
  // gives 71 % 36 = 35 → "z", then v = 1 → "1", so the result is "1z". The do-while makes v = 0
  // produce "0" rather than an empty string.
  do {
    y.insert(y.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  // Every occurrence of "results" in the report path is removed, not only a trailing folder.
  return base::ReplaceAll(base::path::Join(base::ReplaceAll(reportPath, "results", ""), x + "-" + y), "\\", "/");
}

namespace {

std::shared_ptr<base::log::Logger> MainLog() { return base::log::Console(); }
std::shared_ptr<base::log::Logger> TestManagerLog() { return base::log::GetOrConsole(base::log::kTestManagerLog); }

// The value the process will see for `name` (the last entry wins), if any.
std::optional<std::string> EnvValue(const std::vector<std::string>& env, std::string_view name) {
  // The check that '=' follows the name right away keeps FOO from matching FOOBAR=... Each later
  // match overwrites found, so the last entry wins.
  std::optional<std::string> found;
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      found = e.substr(name.size() + 1);
  return found;
}

// A placeholder that names a secret is expanded, but its value never reaches the log.
bool MentionsSecret(const std::string& text) {
  // The match is a case-insensitive substring test, so names such as DB_Password or MY_TOKEN_2
  // both count.
  std::string t = base::ToLower(text);
  for (const char* word : {"password", "secret", "token", "credentials", "userpin", "privkey"})
    if (base::Contains(t, word)) return true;
  return false;
}

// One launch of a test-case program.
struct executeParams {
  suite::Command command;
  nanoseconds timeout{0};  // T: the effective soft limit
  nanoseconds cleanup{0};  // C: the clean-up allowance after it
  std::string executionId, suiteId, suiteVersion, groupId, testCaseId, deviceId;
  std::string workingDirectoryPathName;
  std::vector<std::string> envVars;
  // Set by Execute from the shared_ptr it holds for its whole call.
  testrun::Testrun* run = nullptr;
  bool isValidationSuite = false;
  bool multipleDevices = false;
  OutputCause* cause = nullptr;  // fed with the program's output
};

// Values that must not reach a report through a cause: secret-named variables of the run's
// environment (the server secret among them), device and resource passwords, the HSM PIN and
// the cloud credentials handed to the test case.
std::vector<std::string> RunSecrets(const testrun::Testrun& run, const std::vector<std::string>& env,
                                    const std::optional<suite::NimbusCredentials>& creds) {
  // Any variable whose name mentions a secret contributes its value, whatever that value is.
  std::vector<std::string> out;
  for (const auto& e : env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos && MentionsSecret(e.substr(0, eq))) out.push_back(e.substr(eq + 1));
  }
  auto connectivity = [&](const device::Connectivity& c) {
    if (c.Auth) out.push_back(c.Auth->Credentials.Password);
  };
  if (auto d = run.Device()) connectivity(d->Connectivity);
  if (auto m = run.MatchedResources())
    for (const auto& r : m->Devices) connectivity(r->Connectivity);
  if (run.DevicePool && run.DevicePool->Hsm) out.push_back(run.DevicePool->Hsm->SlotUserPin);
  if (creds) {
    out.push_back(creds->NimbusAccessKeyId);
    out.push_back(creds->NimbusSecretAccessKey);
    out.push_back(creds->NimbusSessionToken);
  }
  // Empty values are dropped, since masking an empty string has nothing to replace.
  std::erase(out, std::string());
  return out;
}

// Each source is a lambda that builds its JSON only when a placeholder asks for it. The device,
// resources and test data are captured as copies. The config is captured by reference, so the
// Sources must not outlive it; in Execute, cfg keeps it alive.
placeholder::Sources MakeSources(const testrun::Testrun& run, const Json& userData, const suite::TestData& testData,
                                 const config::Config& config) {
  placeholder::Sources s;
  if (auto pool = run.DevicePool) {
    s.devicePool = [pool]() -> base::Result<Json> {
      Json j;
      device::ToJson(j, *pool);
      return j;
    };
  }
  if (auto dev = run.Device()) {
    s.device = [d = *dev]() -> base::Result<Json> {
      Json j;
      device::ToJson(j, d);
      return j;
    };
  }
  s.userData = placeholder::JsonSource(userData);
  s.testData = [testData]() -> base::Result<Json> {
    Json j;
    suite::ToJson(j, testData);
    return j;
  };
  s.config = [&config]() -> base::Result<Json> {
    Json j;
    testrun::ConfigToJson(j, config);
    return j;
  };
  if (auto matched = run.MatchedResources()) {
    s.resources = [m = *matched]() -> base::Result<Json> {
      Json arr = Json::array();
      for (const auto& r : m.Devices) {
        Json j;
        device::ToJson(j, *r);
        arr.push_back(std::move(j));
      }
      return arr;
    };
  }
  return s;
}

// Placeholders are replaced inside each text value of the document, so a value can never
// change the document's structure.
void ExpandTextValues(Json& j, const placeholder::Sources& sources) {
  // Only string leaves are rewritten. Objects and arrays are walked recursively, so keys and
  // nesting stay as they were.
  if (j.is_string()) {
    auto r = placeholder::UpdatePlaceholders(j.get_ref<const std::string&>(), sources);
    // On failure a warning is logged, but the returned text is still stored.
    if (!r.status) TestManagerLog()->Warn("unable to update userdata placeholders", {{"err", r.status.error()}});
    j = std::move(r.text);
  } else if (j.is_structured()) {
    for (auto& v : j) ExpandTextValues(v, sources);
  }
}

metrics::Dimensions Dims(std::initializer_list<std::pair<std::pair<const char*, metrics::DimensionKind>,
                                                         metrics::DimensionValue>> items) {
  metrics::Dimensions d;
  for (const auto& [key, value] : items) d[{key.first, key.second}] = value;
  return d;
}

// The only implementation of Executor here. status_ is written only by StopExecution, so once
// stopped the executor stays stopped for every later Execute.
class testExecutor : public Executor {
 public:
  testExecutor(std::shared_ptr<metrics::MetricClient> metrics, ExecutorOptions options)
      : metrics_(std::move(metrics)), options_(std::move(options)) {
    if (!options_.config) {
      // The default loader reads the configuration from the folder of the running executable and
      // fails if that folder cannot be found.
      options_.config = []() -> base::Result<std::shared_ptr<config::Config>> {
        auto dir = base::path::ExecutableDir();
        if (!dir) return base::Err(dir.error());
        return config::Instance(*dir, false);
      };
    }
    if (!options_.credentials) {
      options_.credentials = GetSuiteCredentialsFromNimbus;
    }
  }

  std::shared_ptr<metrics::MetricClient> Metrics() override { return metrics_; }

  void StopExecution() override {
    base::MutexLock l(mu_);
    status_ = 1;
  }

  bool IsLocked() const override {
    base::MutexLock l(mu_);
    return status_ == 1;
  }

  // Every failure after the configuration is loaded goes through fail, which sets an
  // execution-error report and returns Ok.
  base::Status Execute(const std::shared_ptr<testrun::Testrun>& run, bool checkVersion) override {
    auto cfg = options_.config();
    if (!cfg) {
      MainLog()->Error("unable to retrieve config/config.json information", {{"err", cfg.error()}});
      run->SetReport({ExecutionResult::kExecutionError});
      return base::Err(cfg.error());
    }
    const config::Config& c = **cfg;
    const suite::TestCase& tc = *run->TestCase;

    // A multiplier below 1 counts as 1. Example: a 60000 ms timeout with multiplier 1.5 gives
    // 90000 ms and 90 s on the run. A 300 s clean-up allowance becomes 450 s.
    double multiplier = c.TimeoutMultiplier < 1 ? 1 : c.TimeoutMultiplier;
    auto timeoutMs = static_cast<int64_t>(static_cast<double>(tc.Execution.Timeout) * multiplier);
    run->SetTimeoutSeconds(static_cast<double>(timeoutMs) / 1000.0);
    auto cleanup = nanoseconds(std::llround(static_cast<double>(options_.cleanupAllowance.count()) * multiplier));

    std::vector<std::string> secrets = RunSecrets(*run, run->EnvironmentVariables, std::nullopt);
    auto fail = [&](const std::string& message, const base::Error& err) {
      MainLog()->Error(message,
                       {{"executionId", run->ExecId}, {"testCaseId", tc.Id}, {"groupId", tc.GroupId}, {"err", err}});
      run->SetReport({ExecutionResult::kExecutionError});
      // The message is trimmed first, which drops the trailing newline of the first failure
      // message.
      run->SetCause(MaskSecrets(base::Sprintf("%s: %v", base::TrimSpace(message), err), secrets));
      return base::Ok();
    };

    // Besides returning the test data, this sets the run's TestArtifactsPath and SourcePath, which
    // the run record below uses.
    auto testData = createTestData(*run, c);
    if (!testData) return fail(base::Sprintf("An error occurred when attempting to run test: %s\n", tc.Title), testData.error());
    if (auto s = run->PopulateContext(*testData, c); !s) return fail("couldn't store data in context", s.error());

    // The run keeps its user data as written; the expanded copy feeds the later steps.
    Json userData = run->UserData ? *run->UserData : Json();
    // Expansion happens in two passes. The user data is first expanded against sources built from
    // the unexpanded copy. The sources are then rebuilt from the expanded copy, so arguments and
    // variables see values that are already expanded.
    Json expanded = userData;
    ExpandTextValues(expanded, MakeSources(*run, userData, *testData, c));
    placeholder::Sources sources = MakeSources(*run, expanded, *testData, c);

    auto command = updateCommandLineArgs(tc, sources);
    if (!command) return fail("unable to update testcase command arguments", command.error());
    std::vector<std::string> env = updateCommandLineEnvVars(run->EnvironmentVariables, sources);
    // Appended after expansion, so this variable is never subject to placeholders. It uses the
    // scaled timeout, rounded to whole seconds.
    env.push_back(base::Sprintf("%s=%d", "VETRA_TEST_TIMEOUT", TimeoutEnvSeconds(run->TimeoutSeconds())));
    // Where the program names what it creates, and its temporary folder: both beside its
    // artifacts, so that what a killed run left is found and deleted at the next start. A
    // journal the run's own variables name (a sweep's) is kept.
    RunRecord record{.executionId = run->ExecId,
                     .suiteId = tc.SuiteId,
                     .suiteVersion = tc.SuiteVersion,
                     .groupId = tc.GroupId,
                     .testCaseId = tc.Id,
                     .poolId = run->DevicePool ? run->DevicePool->Id : "",
                     .deviceId = run->DeviceId(),
                     .journalPath = base::path::Join(run->TestArtifactsPath, localapi::kCleanupJournalFile),
                     .tempDir = base::path::Join(run->TestArtifactsPath, kRunTempDir)};
    if (auto named = EnvValue(env, localapi::kCleanupJournalEnv)) record.journalPath = *named;
    // Appended so that the program sees the journal path in use even when the default was chosen.
    env.push_back(base::Sprintf("%s=%s", localapi::kCleanupJournalEnv, record.journalPath));
    env.push_back("TMPDIR=" + record.tempDir);
    // The folder is created with mode 0700 before launch, because the program receives it through
    // TMPDIR.
    if (auto s = base::file::MkdirAll(record.tempDir, 0700); !s) return fail("unable to create the test case's temporary folder", s.error());
    if (auto s = WriteRunRecord(run->TestArtifactsPath, record); !s) return fail("unable to record the test run", s.error());
    MainLog()->Debug(base::Sprintf("Executing command: %s", command->Cmd));

    executeParams p;
    p.command = std::move(*command);
    p.timeout = std::chrono::milliseconds(timeoutMs);
    p.cleanup = cleanup;
    p.executionId = run->ExecId;
    p.suiteId = tc.SuiteId;
    p.suiteVersion = tc.SuiteVersion;
    p.groupId = tc.GroupId;
    p.testCaseId = tc.Id;
    if (auto d = run->Device()) p.deviceId = d->Id;
    p.workingDirectoryPathName = tc.DirPath;
    // Duplicate names are resolved here, once, on the final list.
    p.envVars = platform::DedupEnv(env);
    p.run = run.get();
    p.isValidationSuite = run->IsValidationSuite;
    p.multipleDevices = run->DevicePool && run->DevicePool->Devices.size() > 1;

    // OutputCause masks with this fuller list. It includes secrets that only appeared through
    // expanded variables, as well as the Nimbus credentials.
    secrets = RunSecrets(*run, p.envVars, testData->NimbusCredentials);
    OutputCause cause(secrets);
    p.cause = &cause;

    base::Status launched = base::Ok();
    // A failed version check skips the real launch, and its error decides the result like a failed
    // run.
    if (checkVersion) launched = validateVersion(p);
    if (launched) launched = executeUtil(p);
    (void)SettleRunRecord(base::path::Join(run->TestArtifactsPath, kRunRecordFile), record);
    TestManagerLog()->Debug("execution finished",
                            {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}, {"groupId", p.groupId}});

    // A result the test case reported through the server stands. One the interrupt cut off is
    // interrupted, not passed: its program exits 0 after the clean-up the cancellation asked for.
    if (!run->Report() && IsLocked()) {
      run->SetFailedToRunError(base::Error("test interrupted"));
      run->SetReport({ExecutionResult::kExecutionError});
    }
    if (!run->Report()) {
      ExecutionResult r = ExecutionResult::kPassed;
      // Only an error of kind kTimedOut, which executeUtil returns when the soft limit passed,
      // gives kTimedOut. Any other launch error is an execution error.
      if (!launched) r = launched.error().Is(base::ErrorKind::kTimedOut) ? ExecutionResult::kTimedOut : ExecutionResult::kExecutionError;
      // Set before the result, which the reporter may take as soon as it is there.
      if (r == ExecutionResult::kTimedOut) {
        run->SetCause(cause.TimeoutCause());
      } else if (r == ExecutionResult::kExecutionError) {
        // Without error lines of its own, how the program ended ("exit status 3") says most.
        std::string why = cause.ErrorCause();
        run->SetCause(why.empty() ? MaskSecrets(launched.error().message(), secrets) : why);
      } else {
        // Recorded as an execution error too, unless the program left its own report.
        run->SetCause("the program ended with exit status 0 without sending a result");
      }
      run->SetReport({r});
    }
    return base::Ok();
  }

 private:
  // Creates the artifacts folder with mode 0777 and fills the test data's paths. Failing to get
  // credentials only leaves them empty and logs at debug level.
  base::Result<suite::TestData> createTestData(testrun::Testrun& run, const config::Config& c) {
    const suite::TestCase& tc = *run.TestCase;
    base::log::Fields fields = {{"executionId", run.ExecId}, {"groupId", tc.GroupId}, {"testCaseId", tc.Id}};
    run.TestArtifactsPath = TestArtifactsPath(c.ReportPath, run.ExecId, tc.SuiteId, tc.GroupId, tc.Id);
    if (auto s = base::file::MkdirAll(run.TestArtifactsPath, 0777); !s) {
      fields.emplace_back("err", s.error());
      MainLog()->Debug("unable to create test artifacts path", fields);
      return base::Err(s.error());
    }
    run.SourcePath = NewSourcePath(c.ReportPath);
    suite::TestData td;
    td.SourcePath = run.SourcePath;
    td.TestArtifactsPath = run.TestArtifactsPath;
    td.LogFilePath = TestLogFilePath(c.ReportPath, run.ExecId, tc.GroupId, tc.Id);
    if (auto creds = options_.credentials(c)) {
      td.NimbusCredentials = std::move(*creds);
    } else {
      fields.emplace_back("err", creds.error());
      MainLog()->Debug("unable to retrieve nimbus credentials", fields);
    }
    return td;
  }

  // A failed replacement is only logged, and the argument is replaced by whatever text the update
  // returned. The debug log shows "****" instead of the new value when the original argument names
  // a secret.
  base::Result<suite::Command> updateCommandLineArgs(const suite::TestCase& tc, const placeholder::Sources& sources) {
    auto cmd = suite::GetCmdLine(tc);
    if (!cmd) return cmd;
    suite::Command out = *cmd;
    auto log = TestManagerLog();
    for (auto& arg : out.Args) {
      auto r = placeholder::UpdatePlaceholders(arg, sources);
      if (!r.status) {
        log->Warn("failed to replace placeholder", {{"arg", arg}, {"err", r.status.error()}});
      } else if (r.text != arg) {
        log->Debug("updated arg", {{"orig_arg", arg}, {"new_arg", MentionsSecret(arg) ? std::string("****") : r.text}});
      }
      arg = std::move(r.text);
    }
    return out;
  }

  std::vector<std::string> updateCommandLineEnvVars(const std::vector<std::string>& env,
                                                    const placeholder::Sources& sources) {
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& entry : env) {
      // Entries without "{{" cannot hold a placeholder, so they are copied unchanged and never
      // reach the expander.
      if (entry.find("{{") == std::string::npos) {
        out.push_back(entry);
        continue;
      }
      auto r = placeholder::UpdatePlaceholders(entry, sources);
      if (!r.status) MainLog()->Warn(base::Sprintf("failed to replace placeholder: %v", r.status.error()));
      out.push_back(std::move(r.text));
    }
    return out;
  }

  platform::ProcessOptions ProcessFor(const executeParams& p, std::vector<std::string> args) const {
    platform::ProcessOptions o;
    o.program = p.command.Cmd;
    o.args = std::move(args);
    o.env = p.envVars;
    o.dir = p.workingDirectoryPathName;
    o.drain_grace = options_.drainGrace;
    o.record_group = true;  // so that a later run can end it should this runner die
    return o;
  }

  // Starts the program, records its id in the run and hands it to the limit handler.
  base::Result<std::shared_ptr<platform::Process>> Start(const executeParams& p, std::vector<std::string> args,
                                                         TestCaseContextHandler& handler) {
    // The order matters: the process is registered, its id is put on the run, and only then is it
    // handed to the limit handler.
    auto started = platform::StartProcess(ProcessFor(p, std::move(args)));
    if (!started) {
      MainLog()->Error("Test failed to start",
                       {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}, {"error", started.error()}});
      return base::Err(started.error());
    }
    std::shared_ptr<platform::Process> proc = std::move(*started);
    RegisterProcess(proc->Pid(), proc);
    p.run->SetPID(proc->Pid());
    handler.SetProcess(proc);
    return proc;
  }

  // Waits for the program's end. Whatever it left behind in its group is killed, and the
  // process forgotten, before the reap, while its ids are still certainly ours.
  base::Status Reap(const executeParams& p, platform::Process& proc) {
    // Waits in one-hour slices until the program has ended, with no overall bound in this loop.
    while (!proc.WaitFor(std::chrono::hours(1))) {
    }
    (void)proc.Kill();
    p.run->SetPID(0);
    UnregisterProcess(proc.Pid());
    auto status = proc.Wait();
    if (!status) return base::Err(status.error());
    // A non-zero exit status becomes an error here, which Execute can use as the cause text.
    return status->AsError();
  }

  base::Status executeUtil(const executeParams& p) {
    // The timer starts before the launch. finish cancels the handler and records the elapsed time
    // on every return path, including an interrupted run and a failed start.
    const auto began = std::chrono::steady_clock::now();
    const double timeoutSecs = std::chrono::duration<double>(p.timeout).count();
    auto endTimer = [&] {
      if (!metrics_) return;
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      metrics_->CollectMetric(metrics::NewGenericMetric(
          base::Sprintf("testcase_%s_timer", p.testCaseId), "TIMER", secs,
          Dims({{{"suiteId", metrics::DimensionKind::kText}, p.suiteId},
                {{"timeout", metrics::DimensionKind::kDouble}, timeoutSecs},
                {{"testCaseId", metrics::DimensionKind::kText}, p.testCaseId},
                {{"groupId", metrics::DimensionKind::kText}, p.groupId},
                {{"isTestcase", metrics::DimensionKind::kBool}, true},
                {{"isValidationSuite", metrics::DimensionKind::kBool}, p.isValidationSuite}})));
    };
    // Hard limit = T + C. Example: 90 s + 450 s gives a hardTimeout dimension of 540.
    auto onHardLimit = [&] {
      MainLog()->Warn("Test timed out and not cleaned up.", {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}});
      if (!metrics_) return;
      metrics_->CollectMetric(metrics::NewGenericMetric(
          base::Sprintf("testcase_%s_hard_timeout", p.testCaseId), "COUNT", int64_t{1},
          Dims({{{"suiteId", metrics::DimensionKind::kText}, p.suiteId},
                {{"hardTimeout", metrics::DimensionKind::kDouble}, std::chrono::duration<double>(p.timeout + p.cleanup).count()},
                {{"testCaseId", metrics::DimensionKind::kText}, p.testCaseId},
                {{"groupId", metrics::DimensionKind::kText}, p.groupId},
                {{"isTestcase", metrics::DimensionKind::kBool}, true},
                {{"isHardTimeout", metrics::DimensionKind::kBool}, true},
                {{"isSuccess", metrics::DimensionKind::kBool}, false},
                {{"isValidationSuite", metrics::DimensionKind::kBool}, p.isValidationSuite}})));
    };
    TestCaseContextHandler handler(p.timeout, p.cleanup, onHardLimit);
    auto finish = [&](base::Status s) {
      handler.Cancel();
      endTimer();
      return s;
    };

    // Checked before starting, so a stop requested between runs never launches another program.
    if (IsLocked()) return finish(base::Err("test interrupted"));
    auto proc = Start(p, p.command.Args, handler);
    if (!proc) return finish(base::Err(proc.error()));

    OutputFields fields{p.executionId, p.suiteId, p.groupId, p.testCaseId, p.deviceId, p.multipleDevices};
    // The TimedOut predicate lets the output reader mark lines that arrive after the soft limit,
    // which is what separates TimeoutCause from ErrorCause.
    StreamCmdOutput(**proc, fields, printed_, metrics_.get(), p.cause, [&handler] { return handler.TimedOut(); });
    base::Status waited = Reap(p, **proc);

    // A passed soft limit outranks the exit status, so even a clean exit after the limit counts as
    // a timeout.
    if (handler.TimedOut()) {
      MainLog()->Warn("Test timed out", {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}});
      return finish(base::Err(base::ErrorKind::kTimedOut, "timed out"));
    }
    if (!waited) {
      MainLog()->Error("Test exited unsuccessfully",
                       {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}, {"error", waited.error()}});
    } else {
      MainLog()->Debug("success", {{"executionId", p.executionId}, {"testCaseId", p.testCaseId}, {"command", p.command.Cmd}});
    }
    return finish(waited);
  }

  base::Status validateVersion(const executeParams& p) {
    // Uses the same limits but no hard-limit callback, so this launch records no hard-timeout
    // metric.
    TestCaseContextHandler handler(p.timeout, p.cleanup, nullptr);
    if (IsLocked()) return base::Err("test interrupted");
    auto proc = Start(p, {"--version"}, handler);
    if (!proc) return base::Err(proc.error());
    CollectedOutput out = CollectCmdOutput(**proc);
    base::Status waited = Reap(p, **proc);
    handler.Cancel();
    if (!waited) return waited;

    // After trimming, any remaining CR or LF at the end is stripped as well.
    std::string found = base::TrimSpace(out.out);
    while (!found.empty() && (found.back() == '\r' || found.back() == '\n')) found.pop_back();
    // Compared as versions ("1.0" is "1.0.0"), but an empty answer never matches.
    if (!found.empty() && base::CompareVersions(found, p.suiteVersion) == 0) return base::Ok();
    auto err = base::Errorf("%s was expecting test suite version \"%s\", found \"%s\"", "Test suite version mismatch.",
                            p.suiteVersion, found);
    MainLog()->Error(err.message());
    return base::Err(err);
  }

  std::shared_ptr<metrics::MetricClient> metrics_;
  ExecutorOptions options_;
  mutable base::Mutex mu_;
  // Only StopExecution changes this, and only from 0 to 1.
  int status_ GUARDED_BY(mu_) = 0;  // 0 running, 1 stopped
  // Shared by every launch of this executor through StreamCmdOutput.
  PrintedTests printed_;
};

}  // namespace

std::shared_ptr<Executor> NewExecutor(std::shared_ptr<metrics::MetricClient> metrics, ExecutorOptions options) {
  return std::make_shared<testExecutor>(std::move(metrics), std::move(options));
}

// Credentials are fetched anew on each call, with the auth method and profile from the
// configuration.
base::Result<suite::NimbusCredentials> GetSuiteCredentialsFromNimbus(const config::Config& c) {
  auto creds = nimbus::GetNimbusCredentials(c.AuthMethod(), c.AuthProfile());
  if (!creds) return base::Err(creds.error());
  auto v = creds->Get();
  if (!v) return base::Err(v.error());
  return suite::NimbusCredentials{v->access_key_id, v->secret_access_key, v->session_token};
}

}  // namespace executor
