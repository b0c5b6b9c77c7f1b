// Latency and throughput of client round trips to the runner's server on loopback:
// pollForNotifications and getContextValue with 1 and 8 concurrent clients.
// Targets: p50 under 150 us with one client; at least 10,000 requests/s with eight.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "vetra/context/context.h"
#include "vetra/server/server.h"
#include "vetra/testrun/tracker.h"
#include "vetraclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

struct Result {
  double p50us = 0, p99us = 0, rps = 0;
  size_t requests = 0, failures = 0;
};

// Each of `clients` threads makes its own client and calls `op` until it has made
// `perClient` calls or the time budget is spent.
Result Measure(int clients, size_t perClient, const std::string& port, const std::string& secret,
               const std::function<bool(vetraclient::Client&)>& op) {
  std::vector<std::vector<double>> latencies(clients);
  std::vector<size_t> failures(clients, 0);
  const auto budget = std::chrono::seconds(20);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = vetraclient::NewClientFor(port, secret, "G_T");
      for (int i = 0; i < 50; ++i) op(*client);  // connect and warm up
      latencies[c].reserve(perClient);
      for (size_t i = 0; i < perClient && Clock::now() - start < budget; ++i) {
        auto t0 = Clock::now();
        bool ok = op(*client);
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) ++failures[c];
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  Result r;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    r.failures += failures[c];
  }
  std::sort(all.begin(), all.end());
  r.requests = all.size();
  if (!all.empty()) {
    r.p50us = all[all.size() / 2];
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  // Warm-up calls are left out of the count but not of the time: a slight underestimate.
  r.rps = static_cast<double>(r.requests) / seconds;
  return r;
}

}  // namespace

int main() {
  auto quiet = std::make_shared<base::log::Logger>("bench", std::make_shared<NullSink>(), base::log::Level::kError);
  auto tracker = testrun::NewTestRunTracker(quiet);
  auto run = std::make_shared<testrun::Testrun>();
  (void)run->Context->PutValue("userData", nlohmann::json{{"name", "edge-device"}, {"greeting", "hi {{userData.name}}"}});
  (void)tracker->StoreTestRun("G_T", run);
  auto config = server::NewServerConfig(quiet, quiet, tracker, nullptr, nullptr);
  auto srv = server::NewVETRAServer(config);
  if (auto st = srv->StartListening(0); !st) {
    std::fprintf(stderr, "cannot listen: %s\n", st.error().message().c_str());
    return 1;
  }
  std::string port = std::to_string(config->ListeningPort());

  struct Op {
    const char* name;
    std::function<bool(vetraclient::Client&)> call;
  };
  const Op ops[] = {
      {"pollForNotifications", [](vetraclient::Client& c) { return c.PollForNotifications().has_value(); }},
      {"getContextValue", [](vetraclient::Client& c) { return c.GetContextValue({"userData.greeting", {}}).has_value(); }},
  };

  std::printf("%-22s %8s %10s %10s %12s %9s\n", "operation", "clients", "p50 (us)", "p99 (us)", "requests/s", "failures");
  bool met = true;
  for (const auto& op : ops) {
    for (int clients : {1, 8}) {
      Result r = Measure(clients, clients == 1 ? 10000 : 4000, port, config->Secret(), op.call);
      std::printf("%-22s %8d %10.1f %10.1f %12.0f %9zu\n", op.name, clients, r.p50us, r.p99us, r.rps, r.failures);
      if (r.failures != 0) met = false;
      if (clients == 1 && r.p50us >= 150) met = false;
      if (clients == 8 && r.rps < 10000) met = false;
    }
  }
  (void)srv->StopListening();
  std::printf("targets (p50 < 150 us with 1 client, >= 10000 requests/s with 8): %s\n", met ? "met" : "missed");
  return 0;
}
