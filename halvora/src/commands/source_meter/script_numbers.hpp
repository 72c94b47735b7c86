#pragma once
// Number texts of scripts, commands and reply echoes; the command-list clean-up; the measure word.
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"

namespace halvora::source_meter {

// Shortest exponent form with at most 12 digits after the point: 0.001 -> "1e-3". Zero and
// values that are not finite give "0".
std::string format_script_number(double value);

// One digit, a point, exactly 12 digits, "e" and a plain exponent: 0.001 -> "1.000000000000e-3".
std::string format_exponent12(double value);

// Exactly 6 digits after the point: 12.5 -> "12.500000".
std::string format_fixed6(double value);

Result<std::vector<std::string>> validate_write_commands(const std::vector<std::string>& commands);

// "VOLT" or "CURR": what is measured for this source mode and measure function.
std::string_view function_scpi_word(std::string_view source_mode, std::string_view measure_function);

}  // namespace halvora::source_meter
