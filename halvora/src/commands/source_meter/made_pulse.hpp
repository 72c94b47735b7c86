#pragma once
// The pulse an instrument really makes when its readings do not fit in the pulse asked for. A
// pulse script starts each reading at its instant and each change of level at its instant, or,
// when a reading still runs then, as soon as it ends; the next pulse starts at its planned
// instant or when the one before has ended.
#include <optional>
#include <string>
#include <vector>

#include "commands/source_meter/tsp_scripts.hpp"

namespace halvora::source_meter {

struct MadePulse {
  double on_ms = 0;
  double period_ms = 0;
};

// One reading's time at `nplc`, at 50 Hz mains: the longer cycle, so what is told is the most
// the instrument takes (at 60 Hz a reading takes five sixths of it).
double reading_ms(double nplc);

MadePulse made_pulse(double on_ms, double off_ms, const std::vector<SampleInstant>& instants,
                     double reading_ms);

// What the operator is told before the run when the pulse made differs from the pulse asked for;
// nothing when the readings fit.
std::optional<std::string> made_pulse_notice(double on_ms, double off_ms,
                                             const std::vector<SampleInstant>& instants,
                                             double nplc);

}  // namespace halvora::source_meter
