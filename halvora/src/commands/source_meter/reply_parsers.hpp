#pragma once
// Parsers of instrument replies: counts, comma lists of numbers, the rows printed by the TSP
// scripts and the reading triplets of the 2450 reading buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

// What a generated script prints, followed by the reason, when its run failed inside the
// instrument and the script left the channel at 0 and off.
inline constexpr std::string_view kScriptFailedMark = "SCRIPT_FAILED:";
// The reason after the mark, or nothing when `reply` is not a failed script's.
std::optional<std::string> script_failure_reason(std::string_view reply);

// Field grammars shared with the engine's reading parser.
std::optional<double> parse_number_field(std::string_view field);
std::optional<std::uint64_t> parse_index_field(std::string_view field, std::uint64_t max);

Result<std::uint64_t> parse_reply_count(std::string_view reply);
Result<std::vector<double>> parse_reply_numbers(std::string_view reply);
// A reply holding more than `max_rows` rows (the samples the run asked for) is refused.
Result<std::vector<SourceMeterPulseSample>> parse_tsp2600_pulse_rows(std::string_view reply,
                                                                     std::string_view source_mode,
                                                                     std::string_view measure_word,
                                                                     std::uint64_t max_rows);
Result<std::vector<SourceMeterPulseSample>> parse_tsp_list_pulse_rows(std::string_view reply,
                                                                      std::string_view source_mode,
                                                                      std::string_view measure_word,
                                                                      std::uint64_t max_rows);
// A buffer holding fewer than `sample_count` complete triplets is refused, so lost readings
// never pass as a shorter run.
Result<std::vector<SourceMeterPulseSample>> parse_2450_buffer_samples(
    std::string_view reply, std::uint32_t sample_count, std::uint32_t samples_per_pulse,
    std::string_view source_mode, std::string_view measure_word);

}  // namespace halvora::source_meter
