/*
 * Checks metric records without any network: counter and timer updates and the setters they
 * ignore, JSON output with sorted typed dimensions, and naming unnamed metrics after their caller.
 * RecordingMetrics stands in for a client when a timer collects itself.
 */
#include "vetra/metrics/metric.h"

#include <gtest/gtest.h>

namespace metrics {
namespace {

// Lives in the unnamed namespace, so its expected name includes {anonymous} whichever compiler
// spelling CallerName rewrites.
std::shared_ptr<CountMetricInterface> MakeUnnamedCount() { return NewCountMetric("", 3); }

TEST(Metric, CountTimerAndGenericRecords) {
  auto count = NewCountMetric("cmd_count", 5, TextDimensions({{"suite", "FLV2Q"}}));
  count->Increment();
  count->Increment();
  count->Decrement();
  count->SetValue(2.5);  // not an integer: ignored
  count->SetType("TIMER");
  // 5 + 1 + 1 − 1 = 6; the double value and the type change were both ignored.
  EXPECT_EQ(count->MarshalJSON(), R"({"name":"cmd_count","type":"COUNT","value":6,"dimensions":{"suite":"FLV2Q"}})");
  count->SetValue(int64_t{9});
  EXPECT_EQ(std::get<int64_t>(count->Value()), 9);

  auto timer = NewTimerMetric("run_timer");
  EXPECT_EQ(timer->MarshalJSON(), R"({"name":"run_timer","type":"TIMER","value":0,"dimensions":{}})");
  // Ignored; EndTimerAndCollect then replaces the integer 0 with the elapsed seconds as a double.
  timer->SetValue(int64_t{7});
  RecordingMetrics client;
  timer->EndTimerAndCollect(&client);
  ASSERT_TRUE(std::holds_alternative<double>(timer->Value()));
  EXPECT_GE(std::get<double>(timer->Value()), 0.0);
  EXPECT_LT(std::get<double>(timer->Value()), 5.0);
  ASSERT_EQ(client.Collected().size(), 1u);
  EXPECT_EQ(client.Collected()[0].get(), timer.get());
  timer->EndTimerAndCollect(nullptr);  // no client: only ends

  Dimensions dims;
  dims[Dimension{"ok", DimensionKind::kBool}] = true;
  dims[Dimension{"cpus", DimensionKind::kInt}] = 8;
  dims[Dimension{"big", DimensionKind::kInt64}] = int64_t{1} << 40;
  dims[Dimension{"ratio", DimensionKind::kDouble}] = 0.5;
  auto generic = NewGenericMetric("g", "GAUGE", 1.5, dims);
  generic->SetType("OTHER");
  EXPECT_EQ(generic->MarshalJSON(),
            R"({"name":"g","type":"OTHER","value":1.5,"dimensions":{"big":1099511627776,"cpus":8,"ok":true,"ratio":0.5}})");
  EXPECT_EQ(NewPingMetric("p")->MarshalJSON(), R"({"name":"p","type":"PING","value":null,"dimensions":{}})");
}

TEST(Metric, UnnamedMetricsAreNamedAfterTheirCaller) {
  EXPECT_EQ(MakeUnnamedCount()->Name(), "metrics::{anonymous}::MakeUnnamedCount");
  auto lambda = [] { return NewPingMetric(""); };
  // Only a prefix is checked because compilers spell the lambda's own part of the name
  // differently.
  EXPECT_TRUE(lambda()->Name().starts_with("metrics::{anonymous}::Metric_UnnamedMetricsAreNamedAfterTheirCaller_Test::TestBody"))
      << lambda()->Name();
  EXPECT_EQ(CallerName(std::source_location()), "unknown");
}

}  // namespace
}  // namespace metrics
