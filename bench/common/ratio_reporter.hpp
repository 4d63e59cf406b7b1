// Prints "ratio <label>: x.xx" lines after the benchmark table, so each program states its
// goal in one number. With repetitions, the mean stands for the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace mw::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;  // bytes per second, where the run set it
  std::map<std::string, double> time;  // adjusted real time per iteration

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if ((run.run_type != Run::RT_Iteration && !mean) || run.error_occurred) continue;
      const std::string name = run.run_name.str();
      time[name] = run.GetAdjustedRealTime();
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        rate[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Runs the benchmarks the command line selects through `reporter` and shuts the library down;
// false when an argument was not understood (the program then ends with status 1).
inline bool run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// ours / base from one of the reporter's maps.
inline void print_ratio(const std::map<std::string, double>& values, const char* label,
                        const std::string& ours, const std::string& base) {
  auto a = values.find(ours);
  auto b = values.find(base);
  if (a == values.end() || b == values.end() || b->second <= 0) return;
  std::printf("ratio %s: %.2f\n", label, a->second / b->second);
}

// "<ours_label> N MB/s, <base_label> N MB/s, ratio <ratio_label>: x.xx (goal at least g)" from
// the two runs' byte rates.
inline void print_rates(const std::map<std::string, double>& rates, const char* ours_label,
                        const std::string& ours, const char* base_label, const std::string& base,
                        const char* ratio_label, double goal) {
  auto a = rates.find(ours);
  auto b = rates.find(base);
  if (a == rates.end() || b == rates.end() || b->second <= 0) return;
  std::printf("%s %.0f MB/s, %s %.0f MB/s, ratio %s: %.2f (goal at least %.2f)\n", ours_label,
              a->second / 1e6, base_label, b->second / 1e6, ratio_label, a->second / b->second, goal);
}

}  // namespace mw::bench
