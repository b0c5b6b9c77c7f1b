// Runs N trivial test cases ("exit 0") on a pool of D devices that need no connection, and
// compares the wall time with the floor the start spacing sets (N x 100 ms), and the peak
// resident memory of the runner with 64 MB.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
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

class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "scheduler_bench: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 400;
  const int devices = argc > 2 ? std::atoi(argv[2]) : 8;
  if (cases <= 0 || devices <= 0) return Fail("usage: scheduler_bench [cases] [devices]");
  base::log::SetDefaultLogger(std::make_shared<NullSink>());

  char tmpl[] = "/tmp/vetra-sched-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto cfg = std::make_shared<config::Config>();
  cfg->ReportPath = dir + "/results";
  cfg->TimeoutMultiplier = 1;
  cfg->ConfigFiles.Root = dir;
  cfg->ConfigFiles.Device = dir + "/device.json";
  std::vector<std::string> devs;
  for (int i = 0; i < devices; ++i)
    devs.push_back(R"({"id":"d)" + std::to_string(i) +
                   R"(","connectivity":{"protocol":"ssh","ip":"127.0.0.1","auth":{"method":"password","credentials":{"user":"u","password":"p"}}}})");
  if (!base::file::WriteFile(cfg->ConfigFiles.Device, R"([{"id":"bench","sku":"s","devices":[)" + base::Join(devs, ",") + "]}]"))
    return Fail("cannot write device.json");
  auto devManager = device::LocalDeviceManagerInstance(*cfg);
  if (!devManager) return Fail(devManager.error().message());
  auto pool = std::make_shared<device::DevicePool>((*(*devManager)->GetDevicePool("bench"))->Pool());

  auto s = std::make_shared<suite::Suite>();
  s->Id = "BENCH";
  s->Version = "1.0.0";
  s->Groups.resize(1);
  s->Groups[0].Id = "G";
  for (int i = 0; i < cases; ++i) {
    suite::TestCase tc;
    tc.Id = "T" + std::to_string(i);
    tc.GroupId = "G";
    tc.UniqueId = "G_" + tc.Id;
    tc.DirPath = dir;
    tc.Execution.Linux = {"/bin/sh", {"-c", "exit 0"}};
    s->Groups[0].TestCases.push_back(tc);
  }

  executor::ExecutorOptions eo;
  eo.config = [cfg]() -> base::Result<std::shared_ptr<config::Config>> { return cfg; };
  eo.credentials = [](const config::Config&) -> base::Result<suite::NimbusCredentials> { return base::Err("none"); };
  auto exec = executor::NewExecutor(std::make_shared<metrics::NoOpMetrics>(), eo);
  auto taskManager = task::NewTaskManager();
  auto tracker = testrun::NewTestRunTracker(nullptr);
  scheduler::ServerNetwork net{[] { return 5000; }, [] { return std::string("bench"); }};
  auto sched = scheduler::NewScheduler(*devManager, exec, taskManager, net, tracker, nullptr);
  auto task = task::NewStartSuiteTask("bench", pool, s, nullptr, *cfg, {}, {}, false);
  taskManager->PutTask(task);

  auto began = std::chrono::steady_clock::now();
  sched->ScheduleTask(task);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  int failed = 0;
  for (const auto& r : task->Testruns())
    if (!r->Report() || r->Report()->Result != testrun::ExecutionResult::kPassed) ++failed;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  double rssMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  double floor = cases * 0.1;
  double over = (wall / floor - 1) * 100;
  bool ok = failed == 0 && over <= 15 && rssMb < 64;
  std::printf("cases %d, devices %d, failed %d\n", cases, devices, failed);
  std::printf("wall time %.2f s, floor %.2f s (%+.1f%%, target within 15%%)\n", wall, floor, over);
  std::printf("peak RSS %.1f MB (target under 64 MB)\n", rssMb);
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  (void)base::file::RemoveAll(dir);
  return ok ? 0 : 1;
}
