// A console reporter for Google Benchmark that also keeps every repetition's processor and
// wall time per iteration, so that a benchmark can print its figure from their medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const std::string& name = r.run_name.function_name;
      cpu_s_[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
      wall_s_[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration of the benchmark function `name`; 0 when it did not run.
  double CpuMedian(const std::string& name) const { return Median(cpu_s_, name); }
  double WallMedian(const std::string& name) const { return Median(wall_s_, name); }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double Median(const Times& times, const std::string& name) {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  Times cpu_s_, wall_s_;
};

// Runs the benchmarks the command line selects, reporting to `reporter`; false when the
// command line holds an argument Google Benchmark does not know.
inline bool RunBenchmarks(int argc, char** argv, MedianReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
