#pragma once
// Measures that are compared with each other run in alternating blocks within one run, so that a
// change of the machine's load during the run falls on all of them alike; a difference is taken
// block by block against the block of the reference run just before or after it.
//
// Per call each block gives the wall time from call to answer, the process's CPU time (every
// thread, the time a worker spends after the answer included) and its context switches.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::bench {

struct BlockFigures {
  double wall_us = 0;
  double cpu_us = 0;
  double switches = 0;
};

struct Measure {
  std::string name;
  // One call; false when it failed (the run stops).
  std::function<bool()> call;
  std::vector<BlockFigures> blocks;
  // The pause before each call when it differs from the plan's.
  std::optional<std::chrono::microseconds> gap = std::nullopt;
};

struct BlockPlan {
  int blocks = 12;
  int calls_per_block = 40;
  // Pause before each call, outside the wall time. 16 ms is how far apart the page's calls come,
  // long enough that no worker is still awake from the call before.
  std::chrono::microseconds gap{16000};
};

// Timer slack lets the kernel stretch every timed wait (the simulators' exposures, the gaps) by
// 50 us; at 1 ns the waits take what they ask. Threads created afterwards inherit it.
inline void tight_timer_slack() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

inline double process_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

inline double process_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

inline double load_now() {
  double load[1] = {-1};
  ::getloadavg(load, 1);
  return load[0];
}

namespace detail {

inline bool run_block(Measure& measure, const BlockPlan& plan, bool keep) {
  using Clock = std::chrono::steady_clock;
  double wall_us = 0;
  const double cpu0 = process_cpu_us();
  const double switches0 = process_switches();
  const auto gap = measure.gap.value_or(plan.gap);
  for (int i = 0; i < plan.calls_per_block; ++i) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const auto t0 = Clock::now();
    if (!measure.call()) return false;
    wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  // Each gap is one sleep of this thread, and one switch that is the benchmark's, not the call's.
  const double gap_switches = gap.count() > 0 ? plan.calls_per_block : 0;
  const double n = plan.calls_per_block;
  if (keep) {
    measure.blocks.push_back({wall_us / n, (process_cpu_us() - cpu0) / n,
                              (process_switches() - switches0 - gap_switches) / n});
  }
  return true;
}

// Not a number when there is nothing to take the median of: any number, a negative difference
// included, is a measured one.
inline double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace detail

// One warm-up block each, then `plan.blocks` rounds in which every measure runs one block; the
// order rotates from round to round. False when a call failed.
inline bool run_alternating(std::vector<Measure>& measures, const BlockPlan& plan) {
  for (auto& m : measures) {
    if (!detail::run_block(m, plan, false)) {
      std::fprintf(stderr, "%s failed\n", m.name.c_str());
      return false;
    }
  }
  for (int round = 0; round < plan.blocks; ++round) {
    for (std::size_t k = 0; k < measures.size(); ++k) {
      Measure& m = measures[(k + static_cast<std::size_t>(round)) % measures.size()];
      if (!detail::run_block(m, plan, true)) {
        std::fprintf(stderr, "%s failed\n", m.name.c_str());
        return false;
      }
    }
  }
  return true;
}

// Median over the blocks of one figure of a measure.
inline double median_of(const Measure& m, double BlockFigures::*field) {
  std::vector<double> values;
  for (const auto& b : m.blocks) values.push_back(b.*field);
  return detail::median(values);
}

// Median over the rounds of the difference between two measures' blocks of the same round.
inline double median_difference(const Measure& m, const Measure& reference,
                                double BlockFigures::*field) {
  std::vector<double> values;
  for (std::size_t b = 0; b < std::min(m.blocks.size(), reference.blocks.size()); ++b) {
    values.push_back(m.blocks[b].*field - reference.blocks[b].*field);
  }
  return detail::median(values);
}

// Median over the rounds of the ratio of two measures' blocks of the same round. With an odd
// number of rounds it lies on the same side of 1 as median_difference lies of 0.
inline double median_ratio(const Measure& m, const Measure& reference,
                           double BlockFigures::*field) {
  std::vector<double> values;
  for (std::size_t b = 0; b < std::min(m.blocks.size(), reference.blocks.size()); ++b) {
    if (reference.blocks[b].*field > 0) {
      values.push_back(m.blocks[b].*field / (reference.blocks[b].*field));
    }
  }
  return detail::median(values);
}

// The rounds in which a measure's block came out below the reference's block.
inline int rounds_below(const Measure& m, const Measure& reference, double BlockFigures::*field) {
  int below = 0;
  for (std::size_t b = 0; b < std::min(m.blocks.size(), reference.blocks.size()); ++b) {
    if (m.blocks[b].*field < reference.blocks[b].*field) ++below;
  }
  return below;
}

// "figure <what>: 1.25x (goal <= 2x) met; +21.0 us; below it in 2 of 11 rounds; CPU 1.60x, +9.0
// us, below it in 1 of 11 rounds (wall time noise-bound)": a measure against a reference of the
// same run, ratio and difference each the median over the rounds of the two blocks of one round,
// and how often the measure came out below the reference. The verdict is on wall time, which
// waits on the kernel's wake-ups: on a busy machine those swell both blocks unevenly, so a ratio
// can pass with the measure far slower. The process's CPU time of the same rounds counts only
// the work done, and stands beside it.
inline void print_ratio_goal(const char* what, const Measure& m, const Measure& reference,
                             double goal) {
  using F = BlockFigures;
  const double ratio = median_ratio(m, reference, &F::wall_us);
  const std::size_t rounds = std::min(m.blocks.size(), reference.blocks.size());
  std::printf(
      "figure %s: %.2fx (goal <= %gx) %s; %+.1f us; below it in %d of %zu rounds; CPU %.2fx, "
      "%+.1f us, below it in %d of %zu rounds (wall time noise-bound)\n",
      what, ratio, goal, ratio <= goal ? "met" : "NOT met",
      median_difference(m, reference, &F::wall_us), rounds_below(m, reference, &F::wall_us), rounds,
      median_ratio(m, reference, &F::cpu_us), median_difference(m, reference, &F::cpu_us),
      rounds_below(m, reference, &F::cpu_us), rounds);
}

// "<name>: wall 123.4 us, CPU 98.7 us, 1.0 switches a call (median of 12 blocks of 40)"
inline void print_measure(const Measure& m, const BlockPlan& plan) {
  std::printf(
      "%-34s wall %8.1f us  CPU %8.1f us  %5.2f switches a call  (median of %zu blocks of %d)\n",
      m.name.c_str(), median_of(m, &BlockFigures::wall_us), median_of(m, &BlockFigures::cpu_us),
      median_of(m, &BlockFigures::switches), m.blocks.size(), plan.calls_per_block);
}

}  // namespace halvora::bench
