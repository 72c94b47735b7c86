#pragma once
// One pulse experiment: the dispatcher that chooses its engine (2450 buffer pulse, 2600 TSP
// pulse train, 2600 waveform, TSP list pulse), and the stop: a flag the 2450 buffer pulse
// watches, and a device clear that ends every script run in progress.
#include <atomic>
#include <cstdint>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

std::atomic<bool>& pulse_cancel_requested();
void source_meter_cancel_pulse();

// Run values made from the request: count 0 is one pulse, at most 100000; on time at least
// 0.1 ms; off time and pre-delay at least 0.
struct PulseTiming {
  std::uint32_t count = 1;
  double on_ms = 0.1;
  double off_ms = 0;
  double pre_delay_ms = 0;
};
PulseTiming normalized_pulse_timing(const SourceMeterPulseSequenceRequest& request);
// Twice the run, measuring time of `readings` readings at `nplc` included, plus 15 s.
std::uint32_t tsp2600_pulse_timeout_ms(const PulseTiming& timing, std::uint64_t readings,
                                       double nplc);

Result<SourceMeterPulseRun> source_meter_pulse_sequence_impl(
    const SourceMeterPulseSequenceRequest& request);

}  // namespace halvora::source_meter
