// Runs trivial test cases ("exit 0") through the scheduler and the executor on device pools
// whose devices need no connection, and compares the wall time with the floor that the start
// spacing sets: each pool starts one run per spacing, so the floor is the largest pool's share
// of the cases times the spacing. Also reports the peak resident memory of the runner, and the
// time the first and the last thousand runs took to start (a cost per run that grows with the
// runs already made shows as a slower last thousand).
//
//   scheduler_bench [cases] [devices]   one pool, 100 ms spacing (default 400 cases, 8 devices)
//   scheduler_bench farm [spacing-ms] [cases]
//       10,000 cases (or `cases`) on 100 devices in 10 pools, one suite task per pool, all at
//       once; every other case also takes a job slot of a resource device. The spacing is the
//       scheduler's start-spacing option (default: the runner's 100 ms).
//
// Besides its human-readable lines it prints one tab-separated "figure" line per figure.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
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
  std::string s = std::to_string(n);
  for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
  return s;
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

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  if (argc > 1 && std::strcmp(argv[1], "farm") == 0) {
    setup = {10000, 100, 10, std::chrono::milliseconds(100), true, true};
    if (argc > 2) setup.spacing = std::chrono::milliseconds(std::atoi(argv[2]));
    if (argc > 3) setup.cases = std::atoi(argv[3]);
  } else {
    if (argc > 1) setup.cases = std::atoi(argv[1]);
    if (argc > 2) setup.devices = std::atoi(argv[2]);
  }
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
  auto exec = executor::NewExecutor(std::make_shared<metrics::NoOpMetrics>(), eo);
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
  std::vector<Clock::time_point> starts;
  for (const auto& t : tasks)
    for (const auto& r : t->Testruns()) {
      if (!r->Report() || r->Report()->Result != testrun::ExecutionResult::kPassed) ++failed;
      starts.push_back(r->StartTime);
    }
  std::sort(starts.begin(), starts.end());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double rssMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const double floor = perPool * std::chrono::duration<double>(setup.spacing).count();
  const double over = floor > 0 ? (wall / floor - 1) * 100 : 0;
  const double wallTarget = setup.farm ? 5 : 15;
  const double rssTarget = setup.farm ? 128 : 64;
  // The first and the last thousand starts (a tenth each for smaller runs).
  const size_t k = std::min<size_t>(1000, starts.size() / 10);
  double first = 0, last = 0;
  if (k >= 2) {
    first = std::chrono::duration<double>(starts[k - 1] - starts[0]).count();
    last = std::chrono::duration<double>(starts.back() - starts[starts.size() - k]).count();
  }
  const bool wallOk = failed == 0 && over <= wallTarget;
  const bool rssOk = rssMb < rssTarget;
  // Within a tenth, or 2 spacings for short spans: a constant cost per run keeps them alike.
  const double slack = std::max(first * 0.1, 2 * std::chrono::duration<double>(setup.spacing).count());
  const bool growthOk = k < 2 || last <= first + slack;

  std::printf("cases %d, devices %d in %d pool(s), spacing %lld ms, failed %d\n", setup.cases, setup.devices,
              setup.pools, static_cast<long long>(setup.spacing.count()), failed);
  std::printf("wall time %.2f s, floor %.2f s (%+.1f%%, target within %.0f%%)\n", wall, floor, over, wallTarget);
  std::printf("peak RSS %.1f MB (target under %.0f MB)\n", rssMb, rssTarget);
  if (k >= 2) std::printf("first %zu starts took %.2f s, last %zu took %.2f s\n", k, first, k, last);
  std::printf("load average (1 min) at end: %s\n", Load().c_str());
  const std::string size = base::Sprintf("%s tests / %d devices", Thousands(setup.cases), setup.devices);
  Figure(size + ": wall vs floor", base::Sprintf("%.1f s (%+.1f%%)", wall, over), base::Sprintf("floor %.1f s", floor),
         base::Sprintf("within %.0f%% of floor", wallTarget), wallOk);
  Figure(size + ": peak RSS", base::Sprintf("%.1f MB", rssMb), "-", base::Sprintf("< %.0f MB", rssTarget), rssOk);
  if (k >= 2)
    Figure(size + base::Sprintf(": last %d starts vs first %d", static_cast<int>(k), static_cast<int>(k)), base::Sprintf("%.2f s", last),
           base::Sprintf("first %.2f s", first), "no growth (within 10%)", growthOk);
  bool ok = wallOk && rssOk && growthOk;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  (void)base::file::RemoveAll(dir);
  return ok ? 0 : 1;
}
