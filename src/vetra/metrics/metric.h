// Usage metric records (count, timer, ping, generic) with typed dimensions, and the
// MetricClient interface with its no-op and recording (test) clients. The batching client
// that sends to the metrics endpoint is in client.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace metrics {

enum class DimensionKind { kBool, kInt, kInt64, kDouble, kText };

struct Dimension {
  std::string name;
  DimensionKind kind = DimensionKind::kText;
  auto operator<=>(const Dimension&) const = default;
};

using DimensionValue = std::variant<bool, int, int64_t, double, std::string>;
using Dimensions = std::map<Dimension, DimensionValue>;

// Text-valued dimensions, the common case: {{"execution_id", id}}.
Dimensions TextDimensions(const std::vector<std::pair<std::string, std::string>>& pairs);

using MetricValue = std::variant<std::monostate, int64_t, double>;  // monostate: JSON null

// The dimension set as a JSON object: members in ascending byte order of name.
std::string MarshalDimensions(const Dimensions& dims);

// The name a metric gets when none is given: the calling function's ("command::Run"),
// or "unknown".
std::string CallerName(const std::source_location& where);

class MetricClient;

class Metric : public std::enable_shared_from_this<Metric> {
 public:
  virtual ~Metric() = default;
  virtual void AddDimension(const Dimension& d, DimensionValue v);
  virtual const Dimensions& GetDimensions() const { return dims_; }
  // {"name":..,"type":..,"value":..,"dimensions":{..}}
  virtual std::string MarshalJSON() const;
  virtual const std::string& Name() const { return name_; }
  virtual void SetDimensions(Dimensions d) { dims_ = std::move(d); }
  virtual void SetName(std::string n) { name_ = std::move(n); }
  virtual void SetType(std::string t) { type_ = std::move(t); }
  virtual void SetValue(MetricValue v) { value_ = v; }
  virtual const std::string& Type() const { return type_; }
  virtual MetricValue Value() const { return value_; }

 protected:
  Metric(std::string name, std::string type, MetricValue value, Dimensions dims);
  std::string name_;
  std::string type_;
  MetricValue value_;
  Dimensions dims_;
  friend std::shared_ptr<Metric> NewGenericMetric(std::string, std::string, MetricValue, Dimensions,
                                                  std::source_location);
};

// A counter: "COUNT", an integer value.
class CountMetricInterface : public Metric {
 public:
  virtual void Increment() = 0;
  virtual void Decrement() = 0;

 protected:
  using Metric::Metric;
};

// A timer: "TIMER", the integer 0 until ended, then the elapsed seconds as a double.
class TimerMetricInterface : public Metric {
 public:
  virtual void EndTimer() = 0;
  // Ends the timer and, when a client is given, collects the metric there.
  virtual void EndTimerAndCollect(MetricClient* client) = 0;

 protected:
  using Metric::Metric;
};

// Each constructor names an unnamed metric after the function that called it.
std::shared_ptr<Metric> NewPingMetric(std::string name, Dimensions dims = {},
                                      std::source_location where = std::source_location::current());
std::shared_ptr<Metric> NewGenericMetric(std::string name, std::string type, MetricValue value, Dimensions dims = {},
                                         std::source_location where = std::source_location::current());
std::shared_ptr<CountMetricInterface> NewCountMetric(std::string name, int64_t value, Dimensions dims = {},
                                                     std::source_location where = std::source_location::current());
// The timer starts now (monotonic clock).
std::shared_ptr<TimerMetricInterface> NewTimerMetric(std::string name, Dimensions dims = {},
                                                     std::source_location where = std::source_location::current());

class MetricClient {
 public:
  virtual ~MetricClient() = default;
  virtual void AddDimension(const std::string& name, DimensionKind kind, DimensionValue value) = 0;
  virtual void CollectMetric(std::shared_ptr<Metric> metric) = 0;
  virtual Dimensions GetDimensions() = 0;
  virtual std::string DumpMetrics() = 0;
  virtual void Finalize() = 0;
  virtual bool IsAPIAccessible() = 0;
  virtual std::string MarshalJSON() = 0;
  virtual base::Status SendMetrics() = 0;
  virtual void SetDimensions(Dimensions dims) = 0;
};

// Collects a ping metric named `name` with text dimensions.
void Ping(MetricClient& client, const std::string& name,
          const std::vector<std::pair<std::string, std::string>>& dims = {});

class NoOpMetrics : public MetricClient {
 public:
  void AddDimension(const std::string&, DimensionKind, DimensionValue) override {}
  void CollectMetric(std::shared_ptr<Metric>) override {}
  Dimensions GetDimensions() override { return {}; }
  std::string DumpMetrics() override { return ""; }
  void Finalize() override {}
  bool IsAPIAccessible() override { return true; }
  std::string MarshalJSON() override { return ""; }
  base::Status SendMetrics() override { return base::Ok(); }
  void SetDimensions(Dimensions) override {}
};

// Remembers what it was given; SendMetrics fails while `fail_send` is set. For tests.
class RecordingMetrics : public MetricClient {
 public:
  void AddDimension(const std::string& name, DimensionKind kind, DimensionValue value) override;
  void CollectMetric(std::shared_ptr<Metric> metric) override;
  Dimensions GetDimensions() override;
  std::string DumpMetrics() override { return ""; }
  void Finalize() override;
  bool IsAPIAccessible() override { return true; }
  std::string MarshalJSON() override { return ""; }
  base::Status SendMetrics() override;
  void SetDimensions(Dimensions dims) override;

  std::vector<std::shared_ptr<Metric>> Collected() const;
  std::vector<std::string> Names() const;
  int sends() const;
  int finalizes() const;
  void set_fail_send(bool fail);

 private:
  mutable std::mutex mu_;
  Dimensions dims_;
  std::vector<std::shared_ptr<Metric>> collected_;
  int sends_ = 0;
  int finalizes_ = 0;
  bool fail_send_ = false;
};

}  // namespace metrics
