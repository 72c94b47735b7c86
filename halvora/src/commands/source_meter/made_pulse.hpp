#pragma once
// The pulse or wave an instrument really makes when its readings do not fit in the one asked
// for, and what the operator is told of it before the run. Three ways of keeping time:
// - a TSP pulse script starts each reading at its instant and each change of level at its
//   instant, or, when a reading still runs then, as soon as it ends; the next pulse starts at its
//   planned instant or when the one before has ended;
// - the 2450's trigger model runs its blocks one after another, so every reading's time adds to
//   the pulse it is taken in;
// - a TSP waveform script reads each point at its instant of the run, or as soon as the reading
//   before has ended.
// The page's pre-run notice makes the same texts from the same numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/source_meter/tsp_scripts.hpp"

namespace halvora::source_meter {

struct MadePulse {
  double on_ms = 0;
  double period_ms = 0;
};

struct MadeWave {
  double step_ms = 0;  // from one point's reading to the next
  double period_ms = 0;
};

// One reading's time at `nplc`, at 50 Hz mains: the longer cycle, so what is told is the most
// the instrument takes (at 60 Hz a reading takes five sixths of it).
double reading_ms(double nplc);

MadePulse made_pulse(double on_ms, double off_ms, const std::vector<SampleInstant>& instants,
                     double reading_ms);
MadePulse made_trigger_model_pulse(double on_ms, double off_ms, std::size_t readings_per_pulse,
                                   double reading_ms);
MadeWave made_wave(double period_ms, std::uint32_t points, double reading_ms);

// What the operator is told before the run when the pulse or wave made differs from the one
// asked for; nothing when the readings fit.
std::optional<std::string> script_pulse_notice(double on_ms, double off_ms,
                                               const std::vector<SampleInstant>& instants,
                                               double nplc);
std::optional<std::string> trigger_model_pulse_notice(double on_ms, double off_ms,
                                                      std::size_t readings_per_pulse, double nplc);
std::optional<std::string> wave_notice(double period_ms, std::uint32_t points, double nplc);

}  // namespace halvora::source_meter
