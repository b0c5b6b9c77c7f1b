#include "vetra/metrics/metric.h"

#include "base/json.h"

namespace metrics {

using base::json::OrderedJson;

Dimensions TextDimensions(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Dimensions d;
  for (const auto& [k, v] : pairs) d[Dimension{k, DimensionKind::kText}] = v;
  return d;
}

namespace {
OrderedJson DimensionsJson(const Dimensions& dims) {
  // Members in ascending byte order of name: the map orders by name first.
  OrderedJson obj = OrderedJson::object();
  for (const auto& [d, v] : dims) {
    std::visit([&](const auto& x) { obj[d.name] = x; }, v);
  }
  return obj;
}
}  // namespace

Metric::Metric(std::string name, std::string type, MetricValue value, Dimensions dims)
    : name_(name.empty() ? "unknown" : std::move(name)), type_(std::move(type)), value_(value), dims_(std::move(dims)) {}

void Metric::AddDimension(const Dimension& d, DimensionValue v) { dims_[d] = std::move(v); }

std::string Metric::MarshalJSON() const {
  OrderedJson j = OrderedJson::object();
  j["name"] = name_;
  j["type"] = type_;
  std::visit(
      [&](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>) j["value"] = nullptr;
        else j["value"] = x;
      },
      value_);
  j["dimensions"] = DimensionsJson(dims_);
  return base::json::Dump(j);
}

namespace {
class PingMetric : public Metric {
 public:
  PingMetric(std::string name, Dimensions dims) : Metric(std::move(name), "PING", std::monostate{}, std::move(dims)) {}
  void SetType(std::string) override {}
  void SetValue(MetricValue) override {}
};
}  // namespace

std::shared_ptr<Metric> NewPingMetric(std::string name, Dimensions dims) {
  return std::make_shared<PingMetric>(std::move(name), std::move(dims));
}

std::shared_ptr<Metric> NewGenericMetric(std::string name, std::string type, MetricValue value, Dimensions dims) {
  return std::shared_ptr<Metric>(new Metric(std::move(name), std::move(type), value, std::move(dims)));
}

void Ping(MetricClient& client, const std::string& name,
          const std::vector<std::pair<std::string, std::string>>& dims) {
  client.CollectMetric(NewPingMetric(name, TextDimensions(dims)));
}

void RecordingMetrics::AddDimension(const std::string& name, DimensionKind kind, DimensionValue value) {
  std::lock_guard lock(mu_);
  dims_[Dimension{name, kind}] = std::move(value);
}
void RecordingMetrics::CollectMetric(std::shared_ptr<Metric> metric) {
  if (!metric) return;
  std::lock_guard lock(mu_);
  collected_.push_back(std::move(metric));
}
Dimensions RecordingMetrics::GetDimensions() {
  std::lock_guard lock(mu_);
  return dims_;
}
void RecordingMetrics::Finalize() {
  std::lock_guard lock(mu_);
  ++finalizes_;
}
base::Status RecordingMetrics::SendMetrics() {
  std::lock_guard lock(mu_);
  ++sends_;
  if (fail_send_) return base::Err("send failed");
  return base::Ok();
}
void RecordingMetrics::SetDimensions(Dimensions dims) {
  std::lock_guard lock(mu_);
  dims_ = std::move(dims);
}
std::vector<std::shared_ptr<Metric>> RecordingMetrics::Collected() const {
  std::lock_guard lock(mu_);
  return collected_;
}
std::vector<std::string> RecordingMetrics::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& m : collected_) out.push_back(m->Name());
  return out;
}
int RecordingMetrics::sends() const {
  std::lock_guard lock(mu_);
  return sends_;
}
int RecordingMetrics::finalizes() const {
  std::lock_guard lock(mu_);
  return finalizes_;
}
void RecordingMetrics::set_fail_send(bool fail) {
  std::lock_guard lock(mu_);
  fail_send_ = fail;
}

}  // namespace metrics
