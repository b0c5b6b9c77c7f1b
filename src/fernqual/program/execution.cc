/*
 * Runs one test case on behalf of the runner. NewExecution parses the flags, then Execute
 * bootstraps the client, the clean-up journal, the registry, the device handle, the user data and
 * the test. It then runs setup and the test, reports the result, and cleans up. TestCleanup runs
 * under mu_ and is latched by cleanUpCompleted_, so it takes effect once whether reached at the
 * normal end, on an exception, from the cancellation poller or from the SIGINT thread. Those
 * threads hold Shared so its stop flag outlives the object. With the clean-up-only variable set,
 * nothing but the journal's sweep runs.
 */
#include "fernqual/program/execution.h"

#include <signal.h>

#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "fernqual/program/guard.h"
#include "fernqual/testcases/test_factory.h"
#include "localapi/cleanup_journal.h"
#include "platform/signals.h"
#include "util/flags.h"

namespace fernqual {

namespace {
// Poll failures are logged at most once per this interval, however often they occur.
constexpr std::chrono::seconds kPollErrorLogEvery{60};
}

// State the background threads keep alive after the execution object itself is gone.
struct TestExecution::Shared {
  // Set by the destructor; both background threads test it before acting, so a thread outliving
  // the object returns instead of calling into it.
  std::atomic<bool> stop{false};
};

// Each missing option is filled with its real implementation, so tests can inject only the pieces
// they replace.
TestExecution::TestExecution(ExecutionOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  if (!options_.env) options_.env = ProcessEnv;
  if (!options_.newClient) options_.newClient = [] {
    auto c = vetraclient::NewClient();
    if (!c) return base::Result<std::shared_ptr<vetraclient::Client>>(base::Err(base::Error(c.error())));
    return base::Result<std::shared_ptr<vetraclient::Client>>(*c);
  };
  if (!options_.getHandle)
    options_.getHandle = [](const std::string& os, std::shared_ptr<vetraclient::Client> client) {
      return device::GetHandle(os, std::move(client));
    };
  if (!options_.newTest) options_.newTest = testcases::NewTest;
  if (!options_.exit) options_.exit = [](int code) { ExitProcess(code); };
  // Built after the env default is filled, so EnvConfig never receives an empty lookup.
  ctx_.EnvArgs = EnvConfig(options_.env);
}

TestExecution::~TestExecution() { shared_->stop = true; }

std::unique_ptr<TestExecution> TestExecution::NewExecution(const std::vector<std::string>& args,
                                                           ExecutionOptions options) {
  std::unique_ptr<TestExecution> e(new TestExecution(std::move(options)));
  // Both flags default to empty strings; the parse result is discarded.
  util::FlagSet flags("fernqual", util::ErrorHandling::kExitOnError);
  flags.StringVar(&e->ctx_.Args.TestCaseName, "test", "", "flag to pass test in");
  flags.StringVar(&e->ctx_.Args.TestArtifactsPath, "test-artifacts-path", "", "flag to pass the test artifacts path");
  (void)flags.Parse(args);
  return e;
}

base::Status TestExecution::Execute() {
  auto log = base::log::Console();
  // The runner's sweep of a killed run: delete what its journal names, and nothing else.
  const bool sweepOnly = options_.env(localapi::kCleanupOnlyEnv).value_or("") == "1";
  // A sweep installs no interrupt handler, so SIGINT keeps its default behaviour there.
  if (options_.handleInterrupt && !sweepOnly) StartInterruptHandler();
  if (auto s = Bootstrap(sweepOnly); !s) return s;
  if (sweepOnly) return Sweep(ctx_, options_.sweep);

  // From here the clean-up runs on every way out, a fatal error included.
  base::Status result;
  // On an exception, clean-up runs first and the exception is then rethrown unchanged; the call
  // below is skipped.
  try {
    result = RunTest();
  } catch (...) {
    if (auto c = TestCleanup(); !c) log->Error(base::Sprintf("cleanup failed with error %v", c.error()));
    throw;
  }
  if (auto c = TestCleanup(); !c) log->Error(base::Sprintf("cleanup failed with error %v", c.error()));
  return result;
}

base::Status TestExecution::Bootstrap(bool sweepOnly) {
  auto log = base::log::Console();
  auto client = options_.newClient();
  if (!client) {
    log->Error(base::Sprintf("Failed to create client: %s\n", client.error()));
    return base::Err(client.error());
  }
  ctx_.Client = *client;
  // What an earlier process of the run left in the journal stays there.
  const std::string journalPath = options_.env(localapi::kCleanupJournalEnv).value_or("");
  auto journal = OpenJournal(journalPath);
  if (!journal) {
    log->Error(base::Sprintf("Failed to open the clean-up journal: %v", journal.error()));
    return base::Err(journal.error());
  }
  {
    // The journal and registry are published under mu_ because a clean-up started from another
    // thread reads ctx_ under the same lock.
    std::lock_guard l(mu_);
    ctx_.Journal = *journal;
    // The registry gets the journal so the names of cloud resources it tracks are recorded for a
    // later sweep.
    if (!ctx_.Registry) ctx_.Registry = registry::New({.journal = ctx_.Journal});
  }

  std::string os = ctx_.EnvArgs.DutOs();
  if (os.empty()) {
    log->Error("DUT operating system type has not been provided in device.json");
    return base::Err("Operating System is not provided in device.json");
  }
  auto handle = options_.getHandle(os, ctx_.Client);
  if (!handle) {
    log->Error(base::Sprintf("Failed to start test with error: %v\n", handle.error()));
    return base::Err(handle.error());
  }
  // User data is loaded through the client using the handle's path separator, so the handle must
  // exist first.
  auto userData = LoadUserData(*ctx_.Client, (*handle)->OsPathSeparator());
  if (!userData) {
    log->Error(base::Sprintf("Failed to load user data with error: %v\n", userData.error()));
    return base::Err(userData.error());
  }
  (*handle)->SetBusyBoxPath(userData->BusyBoxExePath);
  {
    // An interrupt may start the clean-up now: it sees the handle and the user data together.
    std::lock_guard l(mu_);
    ctx_.CliHandle = *handle;
    ctx_.UserData = *userData;
  }
  ctx_.TestCaseName = ctx_.Args.TestCaseName;
  ctx_.LogFilePath = ctx_.EnvArgs.LogFilePath();
  // Sweep mode stops here: no test object and no poller are created.
  if (sweepOnly) return base::Ok();

  auto test = options_.newTest(ctx_.TestCaseName, ctx_);
  if (!test) {
    log->Error(base::Sprintf("Invalid testcase: %s\n", ctx_.TestCaseName));
    log->Error(base::Sprintf("Generating test case handle failed with error : %v\n", test.error()));
    return base::Err(test.error());
  }
  {
    std::lock_guard l(mu_);
    test_ = std::move(*test);
  }
  // The poller starts only after test_ is set, so a cancellation clean-up also sees the test's own
  // Cleanup.
  StartPoller();
  return base::Ok();
}

base::Status TestExecution::RunTest() {
  auto log = base::log::Console();
  log->Info("Setting up device for testing");
  // The scratch folder is journaled before the device creates it; each failing step skips the
  // following ones.
  base::Status setup = JournalRecord(ctx_.Journal, kJournalScratchFolder, ctx_.UserData.DutTestResourceDirectory);
  if (setup) setup = ctx_.CliHandle->Setup(ctx_.UserData.DutTestResourceDirectory);
  if (setup) {
    setup = test_->Setup();
    if (!setup) log->Error(base::Sprintf("Setting up device for testing failed with error %v", setup.error()));
  }
  // A setup failure is reported as "Setup Error" and the setup status returned; if sending fails,
  // the send error is returned instead.
  if (!setup) {
    vetraclient::TestResult r;
    r.Passed = false;
    r.Error = vetraclient::ErrorMessage{"Setup Error", setup.error().message()};
    if (auto s = SendResult(std::move(r)); !s) return s;
    return setup;
  }

  vetraclient::TestResult r;
  if (auto run = test_->Run(); run) {
    r.Passed = true;
  } else {
    r.Passed = false;
    r.Error = vetraclient::ErrorMessage{"Example Error Type", run.error().message()};
    log->Error(base::Sprintf("Test failed with error: %v", run.error()));
  }
  return SendResult(std::move(r));
}

base::Status TestExecution::SendResult(vetraclient::TestResult result) {
  // A cancelled run ends without a result; the runner records its own.
  if (cancelled_) return base::Ok();
  vetraclient::SendResultRequest req;
  req.TestResult = std::move(result);
  auto sent = ctx_.Client->SendResult(req);
  if (!sent) {
    base::log::Console()->Error(base::Sprintf("SendResult error: %v", sent.error().message()));
    return base::Err(base::Error(sent.error()));
  }
  return base::Ok();
}

base::Status TestExecution::TestCleanup() {
  // The lock is held for the whole clean-up, so a concurrent caller waits and then returns Ok
  // through the flag.
  std::lock_guard l(mu_);
  if (cleanUpCompleted_) return base::Ok();
  auto log = base::log::Console();
  log->Info("Cleaning up test resources...");
  if (test_) {
    if (auto s = test_->Cleanup(); !s) {
      log->Error(base::Sprintf("Cleaning up test case failed with error: %v", s.error()));
      // Returning here leaves cleanUpCompleted_ false, so a later call retries; DUT and registry
      // failures below are only logged.
      return s;
    }
  }
  if (ctx_.CliHandle) {
    log->Info("Cleaning up dut resources...");
    if (auto s = ctx_.CliHandle->CleanUp(ctx_.UserData.DutTestResourceDirectory); !s)
      log->Warn(base::Sprintf("DUT clean up failed with error: %v", s.error()));
    else
      JournalForget(ctx_.Journal, kJournalScratchFolder, ctx_.UserData.DutTestResourceDirectory);
  }
  if (ctx_.Registry) {
    log->Info("Cleaning up Nimbus resources... This may take a while...");
    (void)ctx_.Registry->CleanAllAndLogErrors();
  }
  cleanUpCompleted_ = true;
  return base::Ok();
}

void TestExecution::CleanUpAndExit() {
  cancelled_ = true;
  if (auto s = TestCleanup(); !s)
    base::log::Console()->Warn(base::Sprintf("test cleanup failed with error %v", s.error()));
  // The exit code is 0 whether or not the clean-up succeeded.
  options_.exit(0);
}

void TestExecution::StartPoller() {
  auto client = ctx_.Client;
  auto period = options_.pollPeriod;
  auto shared = shared_;
  StartGuardedThread([this, client, period, shared] {
    // Wake-ups follow a fixed schedule: with a 1 s period they fall at t+1, t+2 and so on, and a
    // slow poll makes the next sleep return at once.
    auto next = std::chrono::steady_clock::now() + period;
    std::optional<std::chrono::steady_clock::time_point> lastErrorLog;
    while (!shared->stop) {
      std::this_thread::sleep_until(next);
      next += period;
      if (shared->stop) return;
      auto r = client->PollForNotifications();
      if (!r) {
        auto now = std::chrono::steady_clock::now();
        // With errors every second, the first is logged, then the next one more than 60 s after
        // the last logged one.
        if (!lastErrorLog || now - *lastErrorLog > kPollErrorLogEvery) {
          base::log::Console()->Debug(
              base::Sprintf("Failed to return response for notification updates: %v", r.error().message()));
          lastErrorLog = now;
        }
        continue;
      }
      if (r->CancellationRequested) {
        CleanUpAndExit();
        return;
      }
    }
  });
}

void TestExecution::StartInterruptHandler() {
  auto queue = std::make_shared<platform::SignalQueue>();
  if (auto s = platform::Subscribe(queue, {SIGINT}); !s) {
    base::log::Console()->Warn(base::Sprintf("interrupt handler not installed: %v", s.error()));
    return;
  }
  auto shared = shared_;
  StartGuardedThread([this, queue, shared] {
    (void)queue->Take();
    if (shared->stop) return;
    CleanUpAndExit();
  });
}

}  // namespace fernqual
