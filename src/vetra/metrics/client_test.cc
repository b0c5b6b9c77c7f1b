/*
 * Tests the batching metrics client against a local emulator of the metrics service. Each test
 * builds a client aimed at the emulator, passing a pause function that only records its argument
 * so retries cost no real time. Afterwards it reads what the emulator accepted (Batches) and every
 * request it saw (Log) through the emulator's admin interface. Sends that happen on the client's
 * own tasks are awaited by polling. The cases cover the batch JSON, retries by status, manual and
 * failed sends, the batch limit, the ticker, wrong-kind dimensions and the fallback endpoint.
 */
#include "vetra/metrics/client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"

namespace metrics {
namespace {

using nlohmann::json;

// Records each requested pause as whole seconds instead of sleeping. The mutex lets the client
// call the function from its own tasks while the test reads or clears the list.
class Pauses {
 public:
  PauseFn Fn() {
    // Captures this, so the function must not run after this Pauses is gone; the clients are test
    // locals and are destroyed before the fixture.
    return [this](std::chrono::seconds d) {
      std::lock_guard lock(mu_);
      seen_.push_back(static_cast<int>(d.count()));
    };
  }
  std::vector<int> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<int> seen_;
};

class MetricsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    log_sink_ = std::make_shared<base::log::MemorySink>();
    logger_ = std::make_shared<base::log::Logger>("metrics.log", log_sink_, base::log::Level::kDebug);
  }

  // The one-hour default period keeps the ticker from firing during a test, so only Finalize,
  // SendMetrics or the batch limit send anything.
  std::shared_ptr<MetricClient> Client(size_t limit = kBatchLimit, std::chrono::nanoseconds period = std::chrono::hours(1)) {
    ClientOptions o;
    // Signs with the emulator's test key pair; GetMetricsClientFallsBackWhenTheProbeIsDenied
    // changes only the secret to get a refused signature.
    o.signer = std::make_shared<nimbus::Signer>(Credentials());
    o.url = emu_.BaseUrl() + "/prod/metrics";
    o.region = "us-west-2";
    o.service_name = "vetra";
    o.batch_period = period;
    o.logger = logger_;
    o.batch_limit = limit;
    o.pause = pauses_.Fn();
    return NewMetricClientWithOptions(std::move(o));
  }

  static nimbus::Credentials Credentials() {
    return nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
  }

  json Batches() { return json::parse(admin().MetricBatches().value()); }
  json Log() { return json::parse(admin().Log().value()); }
  emulator::AdminClient admin() { return emulator::AdminClient(emu_.BaseUrl()); }

  // Background sends arrive when they arrive: wait a bounded time for them.
  json WaitForBatches(size_t n) {
    // At most 500 polls 20 ms apart, about 10 s plus request time. If fewer batches arrive, the
    // last snapshot is returned anyway so the caller's size assertion reports the real count.
    for (int i = 0; i < 500; ++i) {
      json b = Batches();
      if (b.size() >= n) return b;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Batches();
  }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  std::shared_ptr<base::log::MemorySink> log_sink_;
  std::shared_ptr<base::log::Logger> logger_;
  Pauses pauses_;
};

TEST_F(MetricsClientTest, FinalizeSendsOneSignedBatchWithHeaderAndPayload) {
  auto client = Client();
  client->AddDimension("vetra_version", DimensionKind::kText, std::string("4.1.0"));
  client->AddDimension("num_cpus", DimensionKind::kInt, 8);
  client->AddDimension("host_os", DimensionKind::kText, std::string("linux"));
  client->AddDimension("ratio", DimensionKind::kDouble, 0.25);
  client->CollectMetric(NewPingMetric("vetra_start", TextDimensions({{"b", "2"}, {"a", "1"}})));
  client->CollectMetric(nullptr);  // ignored
  auto count = NewCountMetric("cmd_run_suite", 2);
  client->CollectMetric(count);
  client->CollectMetric(NewTimerMetric("testcase_x_timer"));

  // Header dimensions come out sorted by name and payload metrics in collection order. The ping's
  // dimensions given as b, a appear as a, b, and the never-ended timer still holds 0.
  const std::string expected =
      R"({"header":{"dimensions":{"host_os":"linux","num_cpus":8,"ratio":0.25,"vetra_version":"4.1.0"}},"payload":[)"
      R"({"name":"vetra_start","type":"PING","value":null,"dimensions":{"a":"1","b":"2"}},)"
      R"({"name":"cmd_run_suite","type":"COUNT","value":2,"dimensions":{}},)"
      R"({"name":"testcase_x_timer","type":"TIMER","value":0,"dimensions":{}}]})";
  EXPECT_EQ(client->DumpMetrics(), expected);
  // Nothing has been sent yet: the period is an hour and 3 metrics are far below the limit.
  EXPECT_TRUE(Batches().empty());

  client->Finalize();
  json batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["endpoint"], "primary");
  EXPECT_EQ(batches[0]["keyId"], emulator::kTestKeyId);
  EXPECT_EQ(batches[0]["contentType"], "application/json");
  EXPECT_EQ(batches[0]["batch"], json::parse(expected));
  // Sending empties the payload but keeps the header dimensions for later batches.
  EXPECT_EQ(client->DumpMetrics(), R"({"header":{"dimensions":{"host_os":"linux","num_cpus":8,"ratio":0.25,"vetra_version":"4.1.0"}},"payload":[]})");

  // Finalize on an empty batch sends nothing; the client keeps working afterwards.
  client->Finalize();
  EXPECT_EQ(Batches().size(), 1u);
  client->CollectMetric(NewPingMetric("after"));
  client->Finalize();
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1]["batch"]["payload"][0]["name"], "after");
  // No pause recorded means every send above succeeded on its first attempt.
  EXPECT_TRUE(pauses_.Seen().empty());
  std::string log = log_sink_->Text();
  EXPECT_NE(log.find("msg=Finalizing metrics"), std::string::npos) << log;
  EXPECT_NE(log.find("Sending last metrics"), std::string::npos);
  EXPECT_NE(log.find("CollectMetric: {"), std::string::npos);
}

TEST_F(MetricsClientTest, RetriesFollowTheStatus) {
  struct Case {
    int status;
    int scripted_failures;
    std::vector<int> pauses;
    size_t attempts;
    bool delivered;
  } cases[] = {
      {500, 4, {1, 2, 3, 4}, 4, false},  // every attempt fails; the last one is followed by its pause too
      {503, 2, {1, 2}, 3, true},         // recovers on the third attempt
      {403, 4, {}, 1, false},            // denied: never retried
      {400, 4, {}, 1, false},            // rejected: never retried
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Reset clears batches, the request log and scripts, so each case counts from zero.
    ASSERT_TRUE(admin().Reset());
    pauses_.Clear();
    ASSERT_TRUE(admin().Script(json{{"service", "metrics"},
                                    {"operation", "PutMetrics"},
                                    {"status", c.status},
                                    {"code", "Failure"},
                                    {"message", "scripted"},
                                    {"count", c.scripted_failures}}
                                   .dump()));
    // A fresh client per case; its pauses land in the recorder cleared just above.
    auto client = Client();
    client->CollectMetric(NewPingMetric("m"));
    client->Finalize();
    EXPECT_EQ(pauses_.Seen(), c.pauses);
    EXPECT_EQ(Log().size(), c.attempts);
    EXPECT_EQ(Batches().size(), c.delivered ? 1u : 0u);
  }
  // The sink accumulates across all cases, so one string holds both the per-attempt message of the
  // 500 case and the final error of the 403 case.
  std::string log = log_sink_->Text();
  EXPECT_NE(log.find(R"(SendMetrics failed with status: 500 Internal Server Error: {"Code":"Failure","Message":"scripted"})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("All retries in SendMetrics failed with last error: Response code was not 200. It was 403 Forbidden"),
            std::string::npos);
}

TEST_F(MetricsClientTest, ManualSendAndTransportFailures) {
  auto client = Client();
  client->CollectMetric(NewPingMetric("one"));
  ASSERT_TRUE(client->SendMetrics());
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0]["batch"]["payload"].size(), 1u);
  EXPECT_NE(log_sink_->Text().find("Manually called SendMetrics"), std::string::npos);

  // Nobody listens on the port any more: four attempts, and the error is returned.
  std::string url = emu_.BaseUrl() + "/prod/metrics";
  // With the emulator stopped, the connection itself fails. The client below uses the default
  // period, limit and HTTP client.
  emu_.Stop();
  ClientOptions o;
  o.signer = std::make_shared<nimbus::Signer>(Credentials());
  o.url = url;
  o.region = "us-west-2";
  o.service_name = "vetra";
  o.pause = pauses_.Fn();
  auto dead = NewMetricClientWithOptions(std::move(o));
  // Cleared after construction, so only pauses caused by the send below are checked.
  pauses_.Clear();
  dead->CollectMetric(NewPingMetric("lost"));
  auto s = dead->SendMetrics();
  ASSERT_FALSE(s);
  // A transport failure is retried like a 500: four attempts, pausing 1 to 4 s.
  EXPECT_EQ(pauses_.Seen(), (std::vector<int>{1, 2, 3, 4}));
  // The probe counts an unreachable endpoint as accessible.
  EXPECT_TRUE(dead->IsAPIAccessible());
}

TEST_F(MetricsClientTest, TheBatchLimitFlushesTheFirst500) {
  auto client = Client();
  // Values run 0 to 500. Adding the 501st sends values 0 to 499 on another task and starts a new
  // batch, hence the polling wait.
  for (int i = 0; i < 501; ++i) client->CollectMetric(NewCountMetric("c", i));
  // The 501st metric sent the first 500 on its own task and started a new batch.
  json first = WaitForBatches(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["batch"]["payload"].size(), 500u);
  EXPECT_EQ(first[0]["batch"]["payload"][499]["value"], 499);
  client->Finalize();
  // Finalize sends the one remaining metric, value 500, as the second batch.
  json all = WaitForBatches(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["batch"]["payload"], json::parse(R"([{"name":"c","type":"COUNT","value":500,"dimensions":{}}])"));
}

TEST_F(MetricsClientTest, TheTickerFlushesWithoutFinalize) {
  // A 50 ms period lets the ticker send while the client is still alive, with no Finalize call.
  auto client = Client(kBatchLimit, std::chrono::milliseconds(50));
  client->CollectMetric(NewPingMetric("ticked"));
  json batches = WaitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["batch"]["payload"][0]["name"], "ticked");
}

TEST_F(MetricsClientTest, DimensionsOfTheWrongKindBecomeZeroAndArePinged) {
  auto client = Client();
  // A text value for a bool dimension is stored as false and reported with an
  // invalid_metric_type_from_userWillUpdate ping.
  client->AddDimension("userWillUpdate", DimensionKind::kBool, std::string("yes"));
  Dimensions set;
  set[Dimension{"execution_id", DimensionKind::kText}] = std::string("e1");
  set[Dimension{"num_cpus", DimensionKind::kInt}] = std::string("eight");
  // The replacement set drops userWillUpdate; num_cpus holds text for an int kind, so it becomes 0
  // and adds a second ping.
  client->SetDimensions(set);
  Dimensions now = client->GetDimensions();
  ASSERT_EQ(now.size(), 2u);  // SetDimensions replaced the whole set
  EXPECT_EQ(std::get<int>(now[Dimension{"num_cpus", DimensionKind::kInt}]), 0);
  // Added again after the replacement, giving the third ping and false in the header.
  client->AddDimension("userWillUpdate", DimensionKind::kBool, std::string("yes"));
  client->Finalize();
  json b = Batches().at(0)["batch"];
  EXPECT_EQ(b["header"]["dimensions"], json::parse(R"({"execution_id":"e1","num_cpus":0,"userWillUpdate":false})"));
  std::vector<std::string> names;
  for (const auto& m : b["payload"]) names.push_back(m["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"invalid_metric_type_from_userWillUpdate",
                                             "invalid_metric_type_from_num_cpus",
                                             "invalid_metric_type_from_userWillUpdate"}));
}

TEST_F(MetricsClientTest, GetMetricsClientFallsBackWhenTheProbeIsDenied) {
  // The lookup answers only NIMBUS_ENDPOINT_URL, pointing at the emulator, and reports every other
  // variable as unset.
  auto endpoints = nimbus::ResolveEndpoints([&](const std::string& name) -> std::optional<std::string> {
    if (name == "NIMBUS_ENDPOINT_URL") return emu_.BaseUrl();
    return std::nullopt;
  });
  ASSERT_TRUE(endpoints);
  MetricsSetup setup;
  setup.endpoints = *endpoints;
  setup.pause = pauses_.Fn();

  // Accessible: the primary endpoint is kept.
  auto primary = GetMetricsClient(Credentials(), logger_, setup);
  primary->CollectMetric(NewPingMetric("p"));
  primary->Finalize();
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0]["endpoint"], "primary");

  // The probe is denied: the fallback endpoint, signed for the gateway, gets the metrics.
  ASSERT_TRUE(admin().Reset());
  // One scripted 403 AccessDeniedException, consumed by the probe. That is why the log below holds
  // exactly the denied probe and the accepted fallback request.
  ASSERT_TRUE(admin().Script(
      R"({"service":"metrics","operation":"PutMetrics","status":403,"code":"AccessDeniedException","message":"denied"})"));
  auto fallback = GetMetricsClient(Credentials(), logger_, setup);
  fallback->CollectMetric(NewPingMetric("f"));
  fallback->Finalize();
  json batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["endpoint"], "fallback");
  json log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["operation"], "PutMetrics");
  EXPECT_EQ(log[0]["status"], 403);
  EXPECT_EQ(log[1]["operation"], "PutMetricsFallback");
  EXPECT_EQ(log[1]["status"], 200);

  // Another denial (a bad signature) does not count as "access denied".
  ASSERT_TRUE(admin().Reset());
  // Same key id with a different secret, so the emulator refuses the signature.
  auto wrong = GetMetricsClient(nimbus::NewStaticCredentials(emulator::kTestKeyId, "wrong"), logger_, setup);
  EXPECT_TRUE(wrong->IsAPIAccessible());
}

}  // namespace
}  // namespace metrics
