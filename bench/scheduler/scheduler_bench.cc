// Runs trivial test cases ("exit 0") through the scheduler and the executor on device pools
// whose devices need no connection, and compares the wall time with the floor that the start
// spacing sets: each pool starts one run per spacing, so the floor is a pool's share of the
// cases times the spacing. Also reports the peak resident memory of the runner, and the time
// the first and the last thousand runs took to start (a cost per run that grows with the runs
// already made shows as a slower last thousand).
//
//   scheduler_bench              both runs below at full size, each in a child process
//                                (RUN_ALL_QUICK=1: 100 cases on one pool, 2,000 on the farm)
//   scheduler_bench CASES [DEVICES]
//       one pool of DEVICES (default 8), the runner's 100 ms spacing; targets: within 15% of
//       the floor, under 64 MB
//   scheduler_bench farm [SPACING_MS] [CASES]
//       10,000 cases (or CASES) on 100 devices in 10 pools, one suite task per pool, all at
//       once; every other case also takes a job slot of a resource device. SPACING_MS is the
//       scheduler's start-spacing option (default: the runner's 100 ms). Targets: within 5% of
//       the floor, under 128 MB, the last thousand starts within 10% of the first thousand.
//
// Besides its human-readable lines it prints one tab-separated "figure" line per figure.
#include <stdlib.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "vetra/config/config.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/metrics/metric.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/testrun/testrun.h"
#include "vetra/testrun/tracker.h"

namespace {

using Clock = std::chrono::system_clock;

class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "scheduler_bench: %s\n", what.c_str());
  return 2;
}

std::string Load() {
  auto text = base::file::ReadFile("/proc/loadavg");
  return text ? text->substr(0, text->find(' ')) : "?";
}

void Figure(const std::string& what, const std::string& value, const std::string& anchor, const std::string& target,
            bool ok) {
  std::printf("figure\tscheduler\t%s\t%s\t%s\t%s\t%s\n", what.c_str(), value.c_str(), anchor.c_str(), target.c_str(),
              ok ? "ok" : "MISSED");
}

std::string Thousands(int n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Setup {
  int cases = 400;
  int devices = 8;
  int pools = 1;
  std::chrono::milliseconds spacing{100};
  bool resources = false;
  bool farm = false;
};

#define kAuth R"("auth":{"method":"password","credentials":{"user":"u","password":"p"}})"

// device.json with `pools` pools sharing `devices` devices, and resource.json with two
// resource devices whose one feature has job slots.
bool WriteDeviceConfig(const config::Config& cfg, const Setup& s) {
  std::vector<std::string> pools;
  const int perPool = s.devices / s.pools;
  for (int p = 0; p < s.pools; ++p) {
    std::vector<std::string> devs;
    for (int i = 0; i < perPool; ++i)
      devs.push_back(base::Sprintf(R"({"id":"p%d_d%d","connectivity":{"protocol":"ssh","ip":"127.0.0.1",)"
                                   R"("auth":{"method":"password","credentials":{"user":"u","password":"p"}}}})",
                                   p, i));
    pools.push_back(base::Sprintf(R"({"id":"pool%d","sku":"s","devices":[%s]})", p, base::Join(devs, ",")));
  }
  if (!base::file::WriteFile(cfg.ConfigFiles.Device, "[" + base::Join(pools, ",") + "]")) return false;
  if (!s.resources) return true;
  return bool(base::file::WriteFile(
      cfg.ConfigFiles.Root + "/resource.json",
      R"([{"id":"bench-resources","features":[{"name":"analyzer","version":"1","jobSlots":4}],"devices":[)"
      R"({"id":"r1","name":"analyzer one","connectivity":{"protocol":"ssh","ip":"127.0.0.1",)" kAuth "}},"
      R"({"id":"r2","name":"analyzer two","connectivity":{"protocol":"ssh","ip":"127.0.0.1",)" kAuth "}}]}]"));
}

std::shared_ptr<suite::Suite> MakeSuite(const std::string& dir, int pool, int cases, bool resources) {
  auto s = std::make_shared<suite::Suite>();
  s->Id = "BENCH";
  s->Version = "1.0.0";
  s->Groups.resize(1);
  // A group per pool: unique ids stay unique across the pools' runs.
  s->Groups[0].Id = base::Sprintf("G%d", pool);
  for (int i = 0; i < cases; ++i) {
    suite::TestCase tc;
    tc.Id = "T" + std::to_string(i);
    tc.GroupId = s->Groups[0].Id;
    tc.UniqueId = tc.GroupId + "_" + tc.Id;
    tc.DirPath = dir;
    tc.Execution.Linux = {"/bin/sh", {"-c", "exit 0"}};
    tc.Execution.Timeout = 60000;  // a real suite's limit: its watcher runs for every run
    if (resources && i % 2 == 1) {
      suite::RequiredResource r;
      r.Name = "analyzer";
      r.Features.push_back({"analyzer", "1", 1});
      tc.RequiredResources.push_back(std::move(r));
    }
    s->Groups[0].TestCases.push_back(std::move(tc));
  }
  return s;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The runner's executor, noting when each run starts and how much processor time the runner
// (its own threads, not the test programs) had used by then.
class StartRecorder : public executor::Executor {
 public:
  StartRecorder(std::shared_ptr<executor::Executor> inner, size_t runs) : inner_(std::move(inner)), marks_(runs) {}
  base::Status Execute(const std::shared_ptr<testrun::Testrun>& run, bool checkVersion) override {
    size_t n = next_.fetch_add(1);
    if (n < marks_.size()) marks_[n] = {std::chrono::steady_clock::now(), CpuSeconds()};
    return inner_->Execute(run, checkVersion);
  }
  std::shared_ptr<metrics::MetricClient> Metrics() override { return inner_->Metrics(); }
  void StopExecution() override { inner_->StopExecution(); }
  bool IsLocked() const override { return inner_->IsLocked(); }

  struct Mark {
    std::chrono::steady_clock::time_point at;
    double cpu = 0;
  };
  // Read after every run has ended.
  const std::vector<Mark>& Marks() const { return marks_; }

 private:
  std::shared_ptr<executor::Executor> inner_;
  std::atomic<size_t> next_{0};
  std::vector<Mark> marks_;
};

Setup Farm(int cases) { return {cases, 100, 10, std::chrono::milliseconds(100), true, true}; }

int Run(const Setup& setup) {
  if (setup.cases <= 0 || setup.devices <= 0 || setup.spacing.count() < 0 || setup.cases % setup.pools != 0)
    return Fail("usage: scheduler_bench [cases] [devices] | scheduler_bench farm [spacing-ms] [cases]");
  base::log::SetDefaultLogger(std::make_shared<NullSink>());
  std::printf("load average (1 min) at start: %s\n", Load().c_str());

  char tmpl[] = "/tmp/vetra-sched-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto cfg = std::make_shared<config::Config>();
  cfg->ReportPath = dir + "/results";
  cfg->TimeoutMultiplier = 1;
  cfg->ConfigFiles.Root = dir;
  cfg->ConfigFiles.Device = dir + "/device.json";
  if (!WriteDeviceConfig(*cfg, setup)) return Fail("cannot write the device configuration");
  auto devManager = device::LocalDeviceManagerInstance(*cfg);
  if (!devManager) return Fail(devManager.error().message());

  executor::ExecutorOptions eo;
  eo.config = [cfg]() -> base::Result<std::shared_ptr<config::Config>> { return cfg; };
  eo.credentials = [](const config::Config&) -> base::Result<suite::NimbusCredentials> { return base::Err("none"); };
  auto exec = std::make_shared<StartRecorder>(executor::NewExecutor(std::make_shared<metrics::NoOpMetrics>(), eo),
                                              static_cast<size_t>(setup.cases));
  auto taskManager = task::NewTaskManager();
  auto tracker = testrun::NewTestRunTracker(nullptr);
  scheduler::ServerNetwork net{[] { return 5000; }, [] { return std::string("bench"); }};
  scheduler::SchedulerOptions so;
  so.startSpacing = setup.spacing;
  auto sched = scheduler::NewScheduler(*devManager, exec, taskManager, net, tracker, nullptr, so);

  std::vector<std::shared_ptr<task::StartSuiteTask>> tasks;
  const int perPool = setup.cases / setup.pools;
  for (int p = 0; p < setup.pools; ++p) {
    auto pool = (*devManager)->GetDevicePool(base::Sprintf("pool%d", p));
    if (!pool) return Fail(pool.error().message());
    auto shared = std::make_shared<device::DevicePool>((*pool)->Pool());
    auto task = task::NewStartSuiteTask("bench", shared, MakeSuite(dir, p, perPool, setup.resources), nullptr, *cfg,
                                        {}, {}, false);
    taskManager->PutTask(task);
    tasks.push_back(task);
  }

  // Every pool's task at once, as concurrent executions would.
  auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (auto& t : tasks) callers.emplace_back([&sched, t] { sched->ScheduleTask(t); });
  for (auto& c : callers) c.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  int failed = 0;
  for (const auto& t : tasks)
    for (const auto& r : t->Testruns())
      if (!r->Report() || r->Report()->Result != testrun::ExecutionResult::kPassed) ++failed;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double rssMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const double floor = perPool * std::chrono::duration<double>(setup.spacing).count();
  const double over = floor > 0 ? (wall / floor - 1) * 100 : 0;
  const double wallTarget = setup.farm ? 5 : 15;
  const double rssTarget = setup.farm ? 128 : 64;
  // The first and the last thousand starts (a tenth each for smaller runs): how long they
  // took, and the runner's own processor time per run over them.
  const auto& marks = exec->Marks();
  const size_t k = std::min<size_t>(1000, marks.size() / 10);
  double first = 0, last = 0, firstCpu = 0, lastCpu = 0;
  if (k >= 2) {
    const auto& a = marks[0];
    const auto& b = marks[k - 1];
    const auto& c = marks[marks.size() - k];
    const auto& d = marks.back();
    first = std::chrono::duration<double>(b.at - a.at).count();
    last = std::chrono::duration<double>(d.at - c.at).count();
    firstCpu = (b.cpu - a.cpu) / static_cast<double>(k - 1) * 1e3;
    lastCpu = (d.cpu - c.cpu) / static_cast<double>(k - 1) * 1e3;
  }
  const bool wallOk = failed == 0 && over <= wallTarget;
  const bool rssOk = rssMb < rssTarget;
  // The runner's cost per run stays the same from the first thousand to the last.
  const bool growthOk = k < 2 || lastCpu <= firstCpu * 1.1;
  std::printf("cases %d, devices %d in %d pool(s), spacing %lld ms, failed %d\n", setup.cases, setup.devices,
              setup.pools, static_cast<long long>(setup.spacing.count()), failed);
  std::printf("wall time %.2f s, floor %.2f s (%+.1f%%, target within %.0f%%)\n", wall, floor, over, wallTarget);
  std::printf("peak RSS %.1f MB (target under %.0f MB)\n", rssMb, rssTarget);
  if (k >= 2)
    std::printf("first %zu starts took %.2f s (runner %.2f ms cpu per run), last %zu took %.2f s (%.2f ms cpu per run)\n",
                k, first, firstCpu, k, last, lastCpu);
  std::printf("load average (1 min) at end: %s\n", Load().c_str());
  const std::string size = base::Sprintf("%s tests / %d devices", Thousands(setup.cases), setup.devices);
  Figure(size + ": wall vs floor", base::Sprintf("%.1f s (%+.1f%%)", wall, over), base::Sprintf("floor %.1f s", floor),
         base::Sprintf("within %.0f%% of floor", wallTarget), wallOk);
  Figure(size + ": peak RSS", base::Sprintf("%.1f MB", rssMb), "-", base::Sprintf("< %.0f MB", rssTarget), rssOk);
  if (k >= 2) {
    const std::string n = Thousands(static_cast<int>(k));
    Figure(size + ": runner cpu per run, last " + n + " vs first " + n,
           base::Sprintf("%.2f ms (%.2f s wall)", lastCpu, last), base::Sprintf("first %.2f ms (%.2f s wall)", firstCpu, first),
           "no growth (within 10%)", growthOk);
  }
  bool ok = wallOk && rssOk && growthOk;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  (void)base::file::RemoveAll(dir);
  return ok ? 0 : 1;
}

// Runs `setup` in a child of its own, so that each run's peak memory is its own.
int RunInChild(const Setup& setup) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = Run(setup);
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "farm") == 0) {
    Setup setup = Farm(argc > 3 ? std::atoi(argv[3]) : 10000);
    if (argc > 2) setup.spacing = std::chrono::milliseconds(std::atoi(argv[2]));
    return Run(setup);
  }
  if (argc > 1) {
    Setup setup;
    setup.cases = std::atoi(argv[1]);
    if (argc > 2) setup.devices = std::atoi(argv[2]);
    return Run(setup);
  }
  const char* quick = std::getenv("RUN_ALL_QUICK");
  const bool small = quick != nullptr && std::strcmp(quick, "1") == 0;
  Setup onePool;
  if (small) onePool.cases = 100;
  int a = RunInChild(onePool);
  int b = RunInChild(Farm(small ? 2000 : 10000));
  return std::max(a, b);
}
