// The figure lines the benchmarks print: a verdict stands on the figure its line names, taken
// from blocks of the same round, and a figure below zero is a measured one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alternating_blocks.hpp"
#include "goal_report.hpp"

namespace halvora::bench {
namespace {

template <class Print>
std::string printed(Print print) {
  ::testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

Measure with_wall_times(const std::vector<double>& wall_us,
                        const std::vector<double>& cpu_us = {}) {
  Measure m{"m", [] { return true; }, {}};
  for (std::size_t b = 0; b < wall_us.size(); ++b) {
    m.blocks.push_back({wall_us[b], b < cpu_us.size() ? cpu_us[b] : 0, 0});
  }
  return m;
}

TEST(BenchFigures, AFigureBelowZeroIsMeasuredAndMeetsItsGoal) {
  EXPECT_EQ(printed([] { print_goal("share", -80.1, 60, "us"); }),
            "figure share: -80.1 us (goal <= 60 us) met\n");
  EXPECT_EQ(printed([] { print_figure("share", -2.5, "us"); }),
            "figure share: -2.5 us (no goal)\n");
  EXPECT_EQ(printed([] { print_goal("share", kNotMeasured, 60, "us"); }),
            "figure share: not measured (goal <= 60 us)\n");

  const Measure a = with_wall_times({10, 20, 30});
  const Measure b = with_wall_times({40, 50, 60});
  EXPECT_EQ(median_difference(a, b, &BlockFigures::wall_us), -30);
}

// A load that changes during the run moves both measures of a round alike. Here the medians of
// the measures' own blocks would give 70 / 40 = 1.75x; round by round the command took 2.33x
// its reference, and the difference beside it has the same sign.
TEST(BenchFigures, ARatioVerdictComesFromBlocksOfTheSameRound) {
  const Measure command = with_wall_times({50, 60, 70, 400, 500}, {20, 20, 20, 20, 20});
  const Measure reference = with_wall_times({100, 110, 30, 35, 40}, {10, 10, 10, 10, 10});
  EXPECT_EQ(printed([&] { print_ratio_goal("command", command, reference, 2); }),
            "figure command: 2.33x (goal <= 2x) NOT met; +40.0 us; below it in 2 of 5 rounds; "
            "CPU 2.00x, +10.0 us, below it in 0 of 5 rounds (wall time noise-bound)\n");
}

// Wake-ups that take long on a busy machine swell the reference's wall time as much as the
// command's: the wall ratio passes with the command 537 us slower, while the CPU time of the
// same rounds shows the command doing three times the work. Both stand on the line.
TEST(BenchFigures, ARatioVerdictShowsTheCpuTimeOfTheSameRoundsBesideIt) {
  const Measure command = with_wall_times({1100, 1237, 1200}, {45, 60, 50});
  const Measure reference = with_wall_times({600, 700, 550}, {15, 20, 16});
  EXPECT_EQ(printed([&] { print_ratio_goal("command", command, reference, 2); }),
            "figure command: 1.83x (goal <= 2x) met; +537.0 us; below it in 0 of 3 rounds; "
            "CPU 3.00x, +34.0 us, below it in 0 of 3 rounds (wall time noise-bound)\n");
}

}  // namespace
}  // namespace halvora::bench
