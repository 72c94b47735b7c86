#pragma once
// The 2450 pulse engine over SCPI: a source configuration list of two entries, a trigger model
// that pulses and measures into "defbuffer1", a wait loop that watches the buffer and the cancel
// request, the read-back and the end action.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

struct BufferPulseContext {
  std::string resource;
  std::string protocol_id;
  const SourceMeterPulseSequenceRequest* request = nullptr;
  std::vector<std::string> sense_commands;
  std::vector<double> sample_offsets_ms;
  std::string measure_word;
  std::uint64_t expected_samples = 0;
  double pre_delay_ms = 0;
  std::uint32_t pulse_count = 1;
  double on_ms = 0.1;
  double off_ms = 0;
  // Written back by the run.
  bool cancelled = false;
  bool completed = true;
  std::uint64_t samples_read = 0;
};

// The integration time the run sets, in power-line cycles: the request's, else 1, within 0.01
// to 10.
double buffer_pulse_nplc(const SourceMeterPulseSequenceRequest& request);
std::vector<std::string> keithley2450_sense_setup(const SourceMeterPulseSequenceRequest& request,
                                                  std::string_view measure_function);
// The trigger-model block commands of one run, numbered from 1.
std::vector<std::string> keithley2450_trigger_blocks(const BufferPulseContext& context);

Result<std::string> keithley2450_buffer_pulse(BufferPulseContext& context, const VisaLink& link);
Result<std::string> with_visa_session_buffer_pulse(std::string_view resource,
                                                   BufferPulseContext& context);

}  // namespace halvora::source_meter
