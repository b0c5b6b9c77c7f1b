/*
 * Collects metrics in memory and posts them as signed JSON requests to a metrics endpoint. Each
 * collect, finish or stop call hands an event to a single batcher thread and waits until that
 * thread has handled it. The batcher ships the batch through detached sender threads on each
 * period tick or when the batch is full, and sends it on its own thread when finishing.
 * Dimensions, the batch and shutdown state each have their own mutex. GetMetricsClient switches to
 * a second endpoint when the first one denies access.
 */
#include "vetra/metrics/client.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "base/strings.h"
#include "platform/thread.h"

namespace metrics {

namespace {

using base::log::Field;

class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

// Used when no logger is given, so the client's logging calls need no null checks.
std::shared_ptr<base::log::Logger> SilentLogger() {
  return std::make_shared<base::log::Logger>("metrics-silent", std::make_shared<NullSink>(), base::log::Level::kInfo);
}

// The zero value of a kind, for a dimension given with a value of another kind.
DimensionValue ZeroOf(DimensionKind kind) {
  switch (kind) {
    case DimensionKind::kBool: return false;
    case DimensionKind::kInt: return 0;
    case DimensionKind::kInt64: return int64_t{0};
    case DimensionKind::kDouble: return 0.0;
    case DimensionKind::kText: return std::string();
  }
  // Reached only for a kind value outside the listed enumerators.
  return std::string();
}

// The variant's alternatives are declared in the order of the kinds.
bool Matches(DimensionKind kind, const DimensionValue& v) { return v.index() == static_cast<size_t>(kind); }

class BatchingClient : public MetricClient {
 public:
  // Unset options take the defaults: batch_limit 0 becomes kBatchLimit and a non-positive period
  // becomes kBatchPeriod. The batcher thread starts after every member it reads is initialised.
  explicit BatchingClient(ClientOptions o) : o_(std::move(o)) {
    if (!o_.http) o_.http = nimbus::NewHttpClient();
    if (!o_.logger) o_.logger = SilentLogger();
    if (o_.batch_limit == 0) o_.batch_limit = kBatchLimit;
    if (o_.batch_period <= std::chrono::nanoseconds::zero()) o_.batch_period = kBatchPeriod;
    batch_.reserve(o_.batch_limit);
    batcher_ = platform::StartThread("metrics-batcher", [this] { Run(); });
  }

  // Sends still under way are cut short: their pauses end and their transfers abort.
  ~BatchingClient() override {
    {
      base::MutexLock lock(stop_mu_);
      stopping_ = true;
      // stopping_ ends any Pause under way, and cancel_ is passed to the HTTP calls so their
      // transfers can abort.
      cancel_ = true;
      stop_cv_.NotifyAll();
    }
    // Post blocks until the batcher has handled the stop event, and join then waits for Run to
    // return.
    Post(Event::kStop, nullptr);
    batcher_.join();
    base::MutexLock lock(stop_mu_);
    // Detached sender threads use this object, so it may only be freed after the last one has
    // decremented active_senders_.
    stop_cv_.Wait(stop_mu_, [&] {
      stop_mu_.AssertHeld();
      return active_senders_ == 0;
    });
  }

  void AddDimension(const std::string& name, DimensionKind kind, DimensionValue value) override {
    // A value whose variant index differs from the kind's ordinal, such as an int given for
    // kInt64, is stored as that kind's zero. A ping metric named invalid_metric_type_from_<name>
    // is also collected.
    bool valid = Matches(kind, value);
    {
      base::MutexLock lock(dims_mu_);
      header_[Dimension{name, kind}] = valid ? std::move(value) : ZeroOf(kind);
    }
    // The ping is collected after dims_mu_ is released. CollectMetric waits on the batcher, and
    // the batcher's encoding takes dims_mu_, so holding it here could block both threads.
    if (!valid) CollectMetric(NewPingMetric(base::Sprintf("invalid_metric_type_from_%s", name)));
  }

  void SetDimensions(Dimensions dims) override {
    std::vector<std::string> invalid;
    for (auto& [d, v] : dims) {
      if (!Matches(d.kind, v)) {
        v = ZeroOf(d.kind);
        invalid.push_back(d.name);
      }
    }
    {
      base::MutexLock lock(dims_mu_);
      // Replaces the whole header, so dimensions not present in dims are dropped.
      header_ = std::move(dims);
    }
    for (const auto& name : invalid) CollectMetric(NewPingMetric(base::Sprintf("invalid_metric_type_from_%s", name)));
  }

  Dimensions GetDimensions() override {
    base::MutexLock lock(dims_mu_);
    return header_;
  }

  void CollectMetric(std::shared_ptr<Metric> metric) override {
    if (!metric) return;
    // The Enabled check avoids marshalling the metric when debug lines would be discarded.
    if (o_.logger->Enabled(base::log::Level::kDebug)) {
      o_.logger->Debug(base::Sprintf("CollectMetric: %s", metric->MarshalJSON()));
    }
    // Blocks until the batcher has queued the metric. A full batch is first handed to a sender
    // thread, so the caller does not wait for the network.
    Post(Event::kMetric, std::move(metric));
  }

  std::string DumpMetrics() override {
    // Encodes without clearing, so the same metrics are still sent later.
    base::MutexLock lock(batch_mu_);
    return EncodeLocked();
  }

  std::string MarshalJSON() override { return DumpMetrics(); }

  // Sends on the calling thread after clearing the batch. It sends even an empty batch, as a
  // header with an empty payload array.
  base::Status SendMetrics() override {
    std::string body;
    {
      base::MutexLock lock(batch_mu_);
      body = EncodeLocked();
      batch_.clear();
    }
    o_.logger->Debug("Manually called SendMetrics");
    return Send(body);
  }

  void Finalize() override {
    // Returns only after the batcher's Flush(true) has sent the last batch, retries and pauses
    // included.
    o_.logger->Info("Finalizing metrics");
    // The request and the "done" answer are separate signals, so that Finalize can never
    // mistake its own request for the answer and return before the last batch went out.
    Post(Event::kFinish, nullptr);
  }

  // Returns false only when the response's error-type header contains AccessDeniedException. A
  // signing failure, a transport failure or any other status counts as accessible.
  bool IsAPIAccessible() override {
    nimbus::Request req;
    req.method = "POST";
    req.url = o_.url;
    req.body = "test request";
    if (auto s = o_.signer->Sign(req, o_.service_name, o_.region); !s) {
      o_.logger->Error(base::Sprintf("unable to sign the metrics probe: %v", s.error()));
      return true;
    }
    auto resp = o_.http->Do(req, &cancel_);
    if (!resp || resp->status == 200) return true;
    return !base::Contains(resp->headers.Value("X-Cumulo-Errortype"), "AccessDeniedException");
  }

 private:
  struct Event {
    enum Kind { kMetric, kFinish, kStop } kind;
    std::shared_ptr<Metric> metric;
    std::promise<void> done;
  };

  // Hands an event to the batcher and waits until it has been handled.
  void Post(Event::Kind kind, std::shared_ptr<Metric> metric) {
    auto ev = std::make_shared<Event>();
    ev->kind = kind;
    ev->metric = std::move(metric);
    auto done = ev->done.get_future();
    inbox_.Put(ev);
    // Every caller waits here, the destructor included. A call made from the batcher thread itself
    // would wait forever, since only that thread answers.
    done.wait();
  }

  void Run() {
    using SteadyClock = std::chrono::steady_clock;
    auto next_tick = SteadyClock::now() + o_.batch_period;
    for (;;) {
      // A timeout means a tick is due: the batch goes out in the background and the next tick is
      // set.
      auto ev = inbox_.TakeFor(next_tick - SteadyClock::now());
      if (!ev) {
        Flush(false);
        next_tick += o_.batch_period;
        // Ticks stay on a fixed grid from the start. A tick missed by more than a period, for
        // example after a slow flush, restarts the grid from now instead of flushing in a burst.
        if (next_tick < SteadyClock::now()) next_tick = SteadyClock::now() + o_.batch_period;
        continue;
      }
      switch ((*ev)->kind) {
        case Event::kMetric: {
          bool full;
          {
            base::MutexLock lock(batch_mu_);
            // A full batch is handed off before the new metric is added, so a batch never grows
            // past batch_limit. With batch_limit 2, the third metric starts a new batch.
            full = batch_.size() >= o_.batch_limit;
          }
          if (full) Flush(false);
          base::MutexLock lock(batch_mu_);
          batch_.push_back(std::move((*ev)->metric));
          break;
        }
        case Event::kFinish:
          Flush(true);
          break;
        // The stop event is answered and Run returns at once, without a flush.
        case Event::kStop:
          (*ev)->done.set_value();
          return;
      }
      (*ev)->done.set_value();
    }
  }

  void Flush(bool final) {
    std::string body;
    {
      base::MutexLock lock(batch_mu_);
      // An empty batch sends nothing, so idle ticks make no requests.
      if (batch_.empty()) return;
      body = EncodeLocked();
      batch_ = std::vector<std::shared_ptr<Metric>>();
      batch_.reserve(o_.batch_limit);
    }
    // The last batch is sent on the batcher thread, so Finalize waits for it. Other batches go to
    // a detached thread counted in active_senders_.
    if (final) {
      o_.logger->Debug("Sending last metrics");
      (void)Send(body);
      return;
    }
    {
      base::MutexLock lock(stop_mu_);
      // The sender is counted before its thread starts, so the destructor cannot see zero while a
      // sender is about to run.
      ++active_senders_;
    }
    platform::StartDetachedThread("metrics-sender", [this, body = std::move(body)] {
      (void)Send(body);
      base::MutexLock lock(stop_mu_);
      --active_senders_;
      stop_cv_.NotifyAll();
    });
  }

  // {"header":{"dimensions":{..}},"payload":[..]} of the pending batch. A metric whose own
  // JSON is broken is dropped with a log line rather than poisoning every later batch.
  std::string EncodeLocked() REQUIRES(batch_mu_) {
    std::string payload;
    for (const auto& m : batch_) {
      if (!m) continue;
      std::string text = m->MarshalJSON();
      if (!nlohmann::json::accept(text)) {
        o_.logger->Error(base::Sprintf("dropping metric %q: its JSON form is not valid", m->Name()));
        continue;
      }
      if (!payload.empty()) payload += ",";
      payload += text;
    }
    std::string header;
    {
      // The lock order is batch_mu_ then dims_mu_, and any code taking both must keep it.
      base::MutexLock lock(dims_mu_);
      header = MarshalDimensions(header_);
    }
    // With metrics A and B the payload is [A,B]; an empty or fully dropped batch gives [].
    return R"({"header":{"dimensions":)" + header + R"(},"payload":[)" + payload + "]}";
  }

  base::Status Send(const std::string& body) {
    o_.logger->Debug("Sending metrics");
    base::Status last = base::Ok();
    // Waits attempt seconds after each failed attempt, 1 s and then 2 s and so on, so the total
    // wait grows with kSendAttempts.
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
      int status = 0;
      nimbus::Request req;
      req.method = "POST";
      req.url = o_.url;
      req.headers.Set("Content-Type", "application/json");
      req.body = body;
      if (auto s = o_.signer->Sign(req, o_.service_name, o_.region); !s) {
        // Credentials that cannot be read now will not appear later in this process:
        // retrying would only hold up the runner's exit.
        last = base::Err(s.error());
        break;
      } else if (auto resp = o_.http->Do(req, &cancel_); !resp) {
        last = base::Err(resp.error());
      } else if (resp->status == 200) {
        return base::Ok();
      } else {
        status = resp->status;
        o_.logger->Error(base::Sprintf("SendMetrics failed with status: %s: %s", resp->status_text, resp->body));
        last = base::Err(base::Sprintf("Response code was not 200. It was %s: %s", resp->status_text, resp->body));
      }
      // Statuses 400 and 403 end the retries at once; other statuses and transport errors are
      // retried.
      if (status == 400 || status == 403) break;
      Pause(std::chrono::seconds(attempt));
      // A stopping client gives up after the pause, which stopping_ has already cut short.
      if (cancel_) break;
    }
    o_.logger->Error(base::Sprintf("All retries in SendMetrics failed with last error: %v", last.error()));
    return last;
  }

  void Pause(std::chrono::seconds d) {
    // An injected pause replaces the wait, and stopping_ does not end it.
    if (o_.pause) {
      o_.pause(d);
      return;
    }
    base::MutexLock lock(stop_mu_);
    // The wait ends early once the destructor sets stopping_.
    stop_cv_.WaitFor(stop_mu_, d, [&] {
      stop_mu_.AssertHeld();
      return stopping_;
    });
  }

  ClientOptions o_;
  base::BlockingQueue<std::shared_ptr<Event>> inbox_;
  base::Mutex batch_mu_;
  std::vector<std::shared_ptr<Metric>> batch_ GUARDED_BY(batch_mu_);
  base::Mutex dims_mu_;
  Dimensions header_ GUARDED_BY(dims_mu_);
  base::Mutex stop_mu_;
  base::CondVar stop_cv_;
  bool stopping_ GUARDED_BY(stop_mu_) = false;
  int active_senders_ GUARDED_BY(stop_mu_) = 0;
  // HTTP calls read this without holding stop_mu_, which is why it is atomic.
  std::atomic<bool> cancel_{false};
  std::thread batcher_;
};

}  // namespace

std::shared_ptr<MetricClient> NewMetricClientWithOptions(ClientOptions options) {
  return std::make_shared<BatchingClient>(std::move(options));
}

std::shared_ptr<MetricClient> NewMetricClientWithLogger(std::shared_ptr<nimbus::Signer> signer, std::string url,
                                                        std::string region, std::string service_name,
                                                        std::chrono::nanoseconds batch_period,
                                                        std::shared_ptr<nimbus::HttpClient> http,
                                                        std::shared_ptr<base::log::Logger> logger) {
  ClientOptions o;
  o.signer = std::move(signer);
  o.url = std::move(url);
  o.region = std::move(region);
  o.service_name = std::move(service_name);
  o.batch_period = batch_period;
  o.http = std::move(http);
  o.logger = std::move(logger);
  return NewMetricClientWithOptions(std::move(o));
}

std::shared_ptr<MetricClient> NewMetricClient(std::shared_ptr<nimbus::Signer> signer, std::string url,
                                              std::string region, std::string service_name,
                                              std::chrono::nanoseconds batch_period,
                                              std::shared_ptr<nimbus::HttpClient> http) {
  // A null logger becomes the silent logger in the constructor.
  return NewMetricClientWithLogger(std::move(signer), std::move(url), std::move(region), std::move(service_name),
                                   batch_period, std::move(http), nullptr);
}

std::shared_ptr<MetricClient> NewMetricClientWithCredentialsAndLogger(
    const nimbus::Credentials& credentials, std::string url, std::string region, std::string service_name,
    std::chrono::nanoseconds batch_period, std::shared_ptr<nimbus::HttpClient> http,
    std::shared_ptr<base::log::Logger> logger) {
  return NewMetricClientWithLogger(std::make_shared<nimbus::Signer>(credentials), std::move(url), std::move(region),
                                   std::move(service_name), batch_period, std::move(http), std::move(logger));
}

std::shared_ptr<MetricClient> NewMetricClientWithCredentials(const nimbus::Credentials& credentials, std::string url,
                                                             std::string region, std::string service_name,
                                                             std::chrono::nanoseconds batch_period,
                                                             std::shared_ptr<nimbus::HttpClient> http) {
  return NewMetricClientWithCredentialsAndLogger(credentials, std::move(url), std::move(region),
                                                 std::move(service_name), batch_period, std::move(http), nullptr);
}

base::Result<MetricsSetup> DefaultMetricsSetup() {
  auto endpoints = nimbus::ResolveEndpoints();
  if (!endpoints) return base::Err(endpoints.error());
  MetricsSetup setup;
  setup.endpoints = std::move(*endpoints);
  return setup;
}

std::shared_ptr<MetricClient> GetMetricsClient(const nimbus::Credentials& credentials,
                                               std::shared_ptr<base::log::Logger> logger) {
  auto setup = DefaultMetricsSetup();
  if (!setup) {
    if (logger) logger->Error("unable to resolve the metrics endpoint", {Field("err", setup.error())});
    // Without an endpoint, the caller gets a client that does nothing instead of an error.
    return std::make_shared<NoOpMetrics>();
  }
  return GetMetricsClient(credentials, std::move(logger), *setup);
}

std::shared_ptr<MetricClient> GetMetricsClient(const nimbus::Credentials& credentials,
                                               std::shared_ptr<base::log::Logger> logger, const MetricsSetup& setup) {
  auto make = [&](const std::string& url, const std::string& service) {
    ClientOptions o;
    o.signer = std::make_shared<nimbus::Signer>(credentials, setup.now);
    o.url = url;
    o.region = setup.endpoints.metrics_region;
    o.service_name = service;
    o.batch_period = setup.batch_period;
    o.http = setup.http;
    o.logger = logger;
    o.pause = setup.pause;
    return NewMetricClientWithOptions(std::move(o));
  };
  auto primary = make(setup.endpoints.metrics_url, setup.endpoints.metrics_service);
  // The probe sends a signed request, and the primary is kept unless access is denied. The
  // fallback is returned without a probe, and the rejected primary is destroyed on return, which
  // joins its batcher thread.
  if (primary->IsAPIAccessible()) return primary;
  return make(setup.endpoints.metrics_fallback_url, setup.endpoints.metrics_fallback_service);
}

}  // namespace metrics
