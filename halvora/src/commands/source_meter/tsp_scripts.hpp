#pragma once
// Generated TSP scripts that run a whole pulse train, waveform or pulse list inside the
// instrument and print every reading in one line at the end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"

namespace halvora::source_meter {

struct SampleInstant {
  double seconds = 0;  // from the start of its phase
  bool on_phase = true;
};

// Where a pulse's readings fall, as fractions of its on time and of its off time: one at the
// sample position, or three in the on time ("multi"), and one more in the middle of the off
// time ("shape", when the pulse has one).
struct SampleFractions {
  std::vector<double> on, off;
};
SampleFractions sample_fractions(double position_percent, std::string_view sample_mode);
// The readings one pulse of `off_ms` takes.
std::size_t samples_per_pulse(const SampleFractions& fractions, double off_ms);

std::vector<SampleInstant> pulse_sample_offsets(double on_ms, double off_ms,
                                                double position_percent,
                                                std::string_view sample_mode);

struct Tsp2600PulsePlan {
  std::string_view channel;
  std::uint32_t pulse_count = 1;
  double on_ms = 0.1;
  double off_ms = 0;
  double pre_delay_ms = 0;
  std::vector<SampleInstant> instants;
  std::string_view measure_word;
};

std::string build_tsp2600_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                       const Tsp2600PulsePlan& plan);

struct Tsp2600WavePlan {
  std::string_view channel;
  std::string_view wave_type;
  std::uint32_t cycles = 1;
  std::uint32_t points = 1;
  double step_seconds = 0;
  double offset = 0;
  double amplitude = 0;
  double duty = 0.5;
  std::string_view measure_word;
};

Result<std::string> build_tsp2600_waveform_script(const SourceMeterPulseSequenceRequest& request,
                                                  const Tsp2600WavePlan& plan);

struct ListPulseRow {
  double level = 0;
  double on_ms = 0;
  double off_ms = 0;
  std::uint32_t count = 1;
};

inline constexpr std::size_t kMaxListPulseRows = 64;
inline constexpr std::uint32_t kMaxPulseCount = 100000;

Result<std::vector<ListPulseRow>> normalize_list_pulse_rows(
    const SourceMeterPulseSequenceRequest& request);
// How long the rows run by their plan, and how long their reply is waited for.
double list_pulse_run_ms(const SourceMeterPulseSequenceRequest& request,
                         const std::vector<ListPulseRow>& rows);
std::uint32_t list_pulse_timeout_ms(const SourceMeterPulseSequenceRequest& request,
                                    const std::vector<ListPulseRow>& rows);
std::string build_tsp2450_list_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                            const std::vector<ListPulseRow>& rows,
                                            std::string_view measure_word);
std::string build_tsp2600_list_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                            std::string_view channel,
                                            const std::vector<ListPulseRow>& rows,
                                            std::string_view measure_word);

// The integration time in power-line cycles a script sets: the request's when it is a number,
// else `fallback`; within what the instrument takes (a 2450 0.01 to 10, a 2600 0.001 to 25),
// since a value outside it stops the script on the instrument.
double script_nplc(const std::optional<double>& nplc, double fallback, CommandSetKind kind);
// Measuring time of `readings` readings at `nplc`, in ms. 50 Hz mains: the longer cycle, so a
// time-out made from it also holds at 60 Hz.
double integration_ms(std::uint64_t readings, double nplc);

// The printed form of one reply row: how many integer fields (counters) up to their largest
// value, and how many numbers.
struct ScriptRowFormat {
  std::vector<std::uint64_t> integer_maxima;
  unsigned numbers = 0;
};
// The longest reply `rows` rows of that form can print, separators included.
std::uint64_t script_reply_bytes(std::uint64_t rows, const ScriptRowFormat& row);
// Refuses, before anything is sent, a run whose printed rows could not fit in one reply.
std::optional<SourceMeterFailure> check_script_reply_fits(std::uint64_t rows,
                                                          const ScriptRowFormat& row);

}  // namespace halvora::source_meter
