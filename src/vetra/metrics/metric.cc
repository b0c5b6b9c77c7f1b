/*
 * Builds metric records and renders them as JSON with a fixed key order and dimensions sorted by
 * name. Factory functions pick the concrete kind (ping, count, timer, generic). They name an
 * unnamed metric after the function that called the factory, taken from a defaulted
 * std::source_location. Concrete kinds pin their type and restrict value changes by overriding the
 * setters. RecordingMetrics implements the client interface by storing everything it receives
 * under one mutex.
 */
#include "vetra/metrics/metric.h"

#include "base/json.h"

namespace metrics {

using base::json::OrderedJson;

// All entries get kind kText; a repeated key keeps its last value.
Dimensions TextDimensions(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Dimensions d;
  for (const auto& [k, v] : pairs) d[Dimension{k, DimensionKind::kText}] = v;
  return d;
}

namespace {
// The map orders by name, then kind. Two dimensions with one name but different kinds both reach
// the loop, and the later kind wins the member: {x,kInt}=1 and {x,kText}="a" give "x":"a".
OrderedJson DimensionsJson(const Dimensions& dims) {
  // Members in ascending byte order of name: the map orders by name first.
  OrderedJson obj = OrderedJson::object();
  for (const auto& [d, v] : dims) {
    // Whichever alternative is held is written directly: a bool as true/false, int, int64_t and
    // double as numbers, a string as a string.
    std::visit([&](const auto& x) { obj[d.name] = x; }, v);
  }
  return obj;
}
}  // namespace

std::string MarshalDimensions(const Dimensions& dims) { return base::json::Dump(DimensionsJson(dims)); }

std::string CallerName(const std::source_location& where) {
  // Compilers spell an unnamed namespace differently: "(anonymous namespace)" (clang) reads as
  // gcc's "{anonymous}", so that its parenthesis is not taken for the parameter list.
  std::string full = where.function_name();
  static constexpr std::string_view kClangAnonymous = "(anonymous namespace)";
  // Rewrites every occurrence, e.g. "metrics::(anonymous namespace)::MakeUnnamedCount()" to
  // "metrics::{anonymous}::MakeUnnamedCount()". Otherwise the find below would stop at the first
  // parenthesis and leave "metrics::".
  for (size_t p; (p = full.find(kClangAnonymous)) != std::string::npos;) full.replace(p, kClangAnonymous.size(), "{anonymous}");
  std::string_view f = full;
  // "void ns::Fn(int)" or "ns::Fn()::<lambda()>": the qualified name before the first
  // parameter list, without the return type.
  f = f.substr(0, f.find('('));
  // Drops the return type before the last space: "void ns::Fn" becomes "ns::Fn". An empty function
  // name, as a default-constructed location gives, ends as "unknown".
  if (size_t sp = f.rfind(' '); sp != std::string_view::npos) f = f.substr(sp + 1);
  return f.empty() ? "unknown" : std::string(f);
}

namespace {
std::string NameOr(std::string name, const std::source_location& where) {
  return name.empty() ? CallerName(where) : name;
}
}  // namespace

Metric::Metric(std::string name, std::string type, MetricValue value, Dimensions dims)
    : name_(name.empty() ? "unknown" : std::move(name)), type_(std::move(type)), value_(value), dims_(std::move(dims)) {}

// The key is name plus kind, so the same name with another kind adds a second entry instead of
// replacing.
void Metric::AddDimension(const Dimension& d, DimensionValue v) { dims_[d] = std::move(v); }

// Keys are written in the order name, type, value, dimensions, which is what the tests compare as
// exact strings.
std::string Metric::MarshalJSON() const {
  OrderedJson j = OrderedJson::object();
  j["name"] = name_;
  j["type"] = type_;
  std::visit(
      [&](const auto& x) {
        // monostate becomes null; int64_t and double become numbers, so a timer's initial int64_t
        // 0 prints as 0.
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
  // Both setters are empty, so a ping always stays PING with a null value.
  void SetType(std::string) override {}
  void SetValue(MetricValue) override {}
};

class CountMetric : public CountMetricInterface {
 public:
  CountMetric(std::string name, int64_t value, Dimensions dims)
      : CountMetricInterface(std::move(name), "COUNT", value, std::move(dims)) {}
  // SetValue below only admits int64_t and the constructor stores one, so std::get cannot meet
  // another alternative here.
  void Increment() override { value_ = std::get<int64_t>(value_) + 1; }
  void Decrement() override { value_ = std::get<int64_t>(value_) - 1; }
  void SetType(std::string) override {}
  // A counter holds integers only.
  void SetValue(MetricValue v) override {
    if (std::holds_alternative<int64_t>(v)) value_ = v;
  }
};

class TimerMetric : public TimerMetricInterface {
 public:
  TimerMetric(std::string name, Dimensions dims)
      : TimerMetricInterface(std::move(name), "TIMER", int64_t{0}, std::move(dims)),
        start_(std::chrono::steady_clock::now()) {}
  void EndTimer() override {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    // Whole seconds plus the leftover nanoseconds: 2.5 s elapsed gives 2 + 500000000/1e9 = 2.5.
    // start_ is never reset, so a later call stores a longer time.
    value_ = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  }
  void EndTimerAndCollect(MetricClient* client) override {
    EndTimer();
    // shared_from_this needs the timer to be owned by a shared_ptr, which NewTimerMetric always
    // provides.
    if (client != nullptr) client->CollectMetric(shared_from_this());
  }
  void SetType(std::string) override {}
  // Ignored, so only EndTimer changes the value.
  void SetValue(MetricValue) override {}

 private:
  std::chrono::steady_clock::time_point start_;
};
}  // namespace

std::shared_ptr<Metric> NewPingMetric(std::string name, Dimensions dims, std::source_location where) {
  return std::make_shared<PingMetric>(NameOr(std::move(name), where), std::move(dims));
}

std::shared_ptr<Metric> NewGenericMetric(std::string name, std::string type, MetricValue value, Dimensions dims,
                                         std::source_location where) {
  // Uses new instead of make_shared because Metric's constructor is protected; the friend
  // declaration grants access to this function only, not to make_shared.
  return std::shared_ptr<Metric>(new Metric(NameOr(std::move(name), where), std::move(type), value, std::move(dims)));
}

std::shared_ptr<CountMetricInterface> NewCountMetric(std::string name, int64_t value, Dimensions dims,
                                                     std::source_location where) {
  return std::make_shared<CountMetric>(NameOr(std::move(name), where), value, std::move(dims));
}

std::shared_ptr<TimerMetricInterface> NewTimerMetric(std::string name, Dimensions dims, std::source_location where) {
  return std::make_shared<TimerMetric>(NameOr(std::move(name), where), std::move(dims));
}

void Ping(MetricClient& client, const std::string& name,
          const std::vector<std::pair<std::string, std::string>>& dims) {
  // NewPingMetric's default location is taken here, so an empty name produces "metrics::Ping", not
  // the name of Ping's caller.
  client.CollectMetric(NewPingMetric(name, TextDimensions(dims)));
}

void RecordingMetrics::AddDimension(const std::string& name, DimensionKind kind, DimensionValue value) {
  std::lock_guard lock(mu_);
  dims_[Dimension{name, kind}] = std::move(value);
}
void RecordingMetrics::CollectMetric(std::shared_ptr<Metric> metric) {
  // A null metric is dropped before locking.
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
  // Counted before the failure check, so failed sends are counted too.
  ++sends_;
  if (fail_send_) return base::Err("send failed");
  return base::Ok();
}
void RecordingMetrics::SetDimensions(Dimensions dims) {
  std::lock_guard lock(mu_);
  dims_ = std::move(dims);
}
// Returns a copy of the list; the metrics themselves are shared, not copied.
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
