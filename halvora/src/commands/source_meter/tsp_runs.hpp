#pragma once
// Pulse engines that run a whole generated TSP script inside the instrument and read its one
// reply line: the 2600 waveform and the 2450/2600 list pulse; and the timed script query they
// share with the 2600 pulse train, which a stop ends inside the instrument.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"
#include "commands/source_meter/script_abort.hpp"

namespace halvora::source_meter {

struct TspScriptQuery {
  std::string script;
  std::string_view resource;
  ScriptTiming timing;
  ScriptStop stop;  // how the run leaves its channel when it is stopped
};

// The script's reply, or nothing when a stop ended the script and the channel was made safe.
// A stop made while the run waits for the instrument ends it before the script is sent.
Result<ScriptReply> with_visa_session_timed_query(std::string_view resource, TspScriptQuery query);
// How a run on `protocol_id` and `channel` in `source_mode` leaves its channel after a stop.
Result<ScriptStop> script_stop_for(std::string_view protocol_id, std::string_view channel,
                                   std::string_view source_mode);
std::optional<SourceMeterFailure> require_tsp_command_set(std::string_view resource);

struct WaveformPlanValues {
  std::uint32_t points_per_cycle = 0;
  std::uint32_t cycles = 0;
  std::uint64_t total_points = 0;
  double offset = 0, amplitude = 0, duty = 0.5;
  double period_s = 0, interval_s = 0;
  std::uint32_t timeout_ms = 0;
  double run_ms = 0;  // the run's planned length
};
// The derived waveform values; refuses offsets, amplitudes and duty cycles that are not numbers.
Result<WaveformPlanValues> waveform_plan_values(const SourceMeterPulseSequenceRequest& request,
                                                std::string_view wave_type);

// The answer of a run that a stop ended: neither completed nor with points.
SourceMeterPulseRun stopped_run(const SourceMeterPulseSequenceRequest& request);

Result<SourceMeterPulseRun> keithley2600_tsp_waveform(
    const SourceMeterPulseSequenceRequest& request, std::string_view resource,
    std::string_view protocol_id, std::string_view channel, std::string_view wave_type);
Result<SourceMeterPulseRun> tsp_list_pulse(const SourceMeterPulseSequenceRequest& request,
                                           std::string_view resource, std::string_view protocol_id);

}  // namespace halvora::source_meter
