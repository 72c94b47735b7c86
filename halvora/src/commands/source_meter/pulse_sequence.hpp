#pragma once
// One pulse experiment: the dispatcher that chooses its engine (2450 buffer pulse, 2600 TSP
// pulse train, 2600 waveform, TSP list pulse), and the stop: a flag the 2450 buffer pulse
// watches, and a device clear that ends every script run in progress.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

std::atomic<bool>& pulse_cancel_requested();
void source_meter_cancel_pulse();
// True once a stop was asked for the 2450 buffer pulse, or the program is leaving.
bool buffer_pulse_stop_requested();

// Leaving the program is a stop that lasts: every run in progress is stopped as by
// source_meter_cancel_pulse, the channels of the page's open runs go to level 0 and output off,
// all of them at once, a run that starts afterwards stops before it drives anything, and the call
// waits up to `within` for all of it. True when it was done in time.
// The channels whose off was not confirmed by then are named on standard error, and those still
// unconfirmed when the process ends are named then (exit_notice.hpp).
bool stop_runs_for_exit(std::chrono::milliseconds within);

// Test seam: the process is no longer leaving and has noted nothing, no page run included, as one
// that never left.
void forget_leave();

// Run values made from the request: count 0 is one pulse, at most 100000; on time at least
// 0.1 ms; off time and pre-delay at least 0.
struct PulseTiming {
  std::uint32_t count = 1;
  double on_ms = 0.1;
  double off_ms = 0;
  double pre_delay_ms = 0;
};
PulseTiming normalized_pulse_timing(const SourceMeterPulseSequenceRequest& request);
// The pulse train's planned length, measuring time of `readings` readings at `nplc` included.
double tsp2600_pulse_run_ms(const PulseTiming& timing, std::uint64_t readings, double nplc);
// Twice the run, plus 15 s.
std::uint32_t tsp2600_pulse_timeout_ms(const PulseTiming& timing, std::uint64_t readings,
                                       double nplc);

Result<SourceMeterPulseRun> source_meter_pulse_sequence_impl(
    const SourceMeterPulseSequenceRequest& request);

}  // namespace halvora::source_meter
