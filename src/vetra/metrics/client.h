// The metrics client that reports to the metrics endpoint: a background batcher that gathers
// metrics and posts signed batches (limit 500, every batch period, and a final flush on
// Finalize), and GetMetricsClient, which picks the primary or the fallback endpoint.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "nimbus/credentials.h"
#include "nimbus/endpoints.h"
#include "nimbus/http.h"
#include "nimbus/signer.h"
#include "vetra/metrics/metric.h"

namespace metrics {

inline constexpr size_t kBatchLimit = 500;
inline constexpr std::chrono::seconds kBatchPeriod{300};
inline constexpr int kSendAttempts = 4;

// Waits between send attempts (1, 2, 3, 4 s); tests record instead of waiting.
using PauseFn = std::function<void(std::chrono::seconds)>;

struct ClientOptions {
  std::shared_ptr<nimbus::Signer> signer;
  std::string url;
  std::string region;
  std::string service_name;
  std::chrono::nanoseconds batch_period = kBatchPeriod;
  std::shared_ptr<nimbus::HttpClient> http;  // null: a libcurl client
  std::shared_ptr<base::log::Logger> logger;  // null: a logger that writes nothing
  size_t batch_limit = kBatchLimit;
  PauseFn pause;  // null: real pauses, cut short when the client is destroyed
};

// Makes the client and starts its batcher.
std::shared_ptr<MetricClient> NewMetricClientWithOptions(ClientOptions options);

std::shared_ptr<MetricClient> NewMetricClient(std::shared_ptr<nimbus::Signer> signer, std::string url,
                                              std::string region, std::string service_name,
                                              std::chrono::nanoseconds batch_period,
                                              std::shared_ptr<nimbus::HttpClient> http);
std::shared_ptr<MetricClient> NewMetricClientWithLogger(std::shared_ptr<nimbus::Signer> signer, std::string url,
                                                        std::string region, std::string service_name,
                                                        std::chrono::nanoseconds batch_period,
                                                        std::shared_ptr<nimbus::HttpClient> http,
                                                        std::shared_ptr<base::log::Logger> logger);
std::shared_ptr<MetricClient> NewMetricClientWithCredentials(const nimbus::Credentials& credentials, std::string url,
                                                             std::string region, std::string service_name,
                                                             std::chrono::nanoseconds batch_period,
                                                             std::shared_ptr<nimbus::HttpClient> http);
std::shared_ptr<MetricClient> NewMetricClientWithCredentialsAndLogger(
    const nimbus::Credentials& credentials, std::string url, std::string region, std::string service_name,
    std::chrono::nanoseconds batch_period, std::shared_ptr<nimbus::HttpClient> http,
    std::shared_ptr<base::log::Logger> logger);

// What GetMetricsClient takes from the build and the environment, replaceable in tests.
struct MetricsSetup {
  nimbus::Endpoints endpoints;
  std::chrono::nanoseconds batch_period = kBatchPeriod;
  std::shared_ptr<nimbus::HttpClient> http;
  PauseFn pause;
  nimbus::Signer::NowFn now;
};
// The build's endpoints with NIMBUS_ENDPOINT_URL / NIMBUS_METRICS_FALLBACK_URL applied.
base::Result<MetricsSetup> DefaultMetricsSetup();

// The runner's client: the primary endpoint (signing name "vetra") when its probe does not
// deny access, else the fallback endpoint with the gateway's signing name. An endpoint
// override that cannot be used is logged and yields the no-op client.
std::shared_ptr<MetricClient> GetMetricsClient(const nimbus::Credentials& credentials,
                                               std::shared_ptr<base::log::Logger> logger);
std::shared_ptr<MetricClient> GetMetricsClient(const nimbus::Credentials& credentials,
                                               std::shared_ptr<base::log::Logger> logger, const MetricsSetup& setup);

}  // namespace metrics
