#pragma once
// Benchmarks print their figure beside its goal: the console output of Google Benchmark, then
// one line per goal computed from the runs of this process (ratios and differences are only
// meaningful within one run on a busy machine).
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace halvora::bench {

// A figure that was not measured. Any number is a measured one: a difference between two
// measures may well be negative.
inline constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

// Keeps the mean real time per iteration, in microseconds, of every run by its name.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      failed_ = failed_ || run.error_occurred;
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      times_us_[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations) * 1e6;
      for (const auto& [name, counter] : run.counters)
        counters_[run.benchmark_name() + ":" + name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Microseconds per iteration of a run, or not a number when it did not run.
  double us(const std::string& name) const {
    auto it = times_us_.find(name);
    return it == times_us_.end() ? kNotMeasured : it->second;
  }
  double counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name + ":" + counter);
    return it == counters_.end() ? kNotMeasured : it->second;
  }
  // Whether any run stopped on an error (SkipWithError): its figures are not measured.
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
  std::map<std::string, double> times_us_;
  std::map<std::string, double> counters_;
};

// "figure <what>: 12.3 us (goal <= 60 us) met"
inline void print_goal(const char* what, double value, double goal, const char* unit) {
  if (std::isnan(value)) {
    std::printf("figure %s: not measured (goal <= %g %s)\n", what, goal, unit);
    return;
  }
  std::printf("figure %s: %.1f %s (goal <= %g %s) %s\n", what, value, unit, goal, unit,
              value <= goal ? "met" : "NOT met");
}

// "figure <what>: 12.3 us (no goal)", for figures reported beside the goals without one.
inline void print_figure(const char* what, double value, const char* unit) {
  if (std::isnan(value)) {
    std::printf("figure %s: not measured (no goal)\n", what);
    return;
  }
  std::printf("figure %s: %.1f %s (no goal)\n", what, value, unit);
}

// Runs the registered benchmarks with the goal reporter; returns it for the goal lines.
inline GoalReporter& run_benchmarks(int argc, char** argv) {
  static GoalReporter reporter;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter;
}

}  // namespace halvora::bench
