#include "commands/source_meter/script_numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// "%.12e" splits into mantissa and exponent; the C library rounds correctly, ties to even.
void scientific12(double value, std::string& mantissa, int& exponent) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12e", value);
  std::string text(buffer);
  auto e = text.find('e');
  mantissa = text.substr(0, e);
  exponent = std::atoi(text.c_str() + e + 1);
}

}  // namespace

std::string format_script_number(double value) {
  if (value == 0 || !std::isfinite(value)) return "0";
  std::string mantissa;
  int exponent = 0;
  scientific12(value, mantissa, exponent);
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  return mantissa + "e" + std::to_string(exponent);
}

std::string format_exponent12(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  std::string mantissa;
  int exponent = 0;
  scientific12(value, mantissa, exponent);
  return mantissa + "e" + std::to_string(exponent);
}

std::string format_fixed6(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

Result<std::vector<std::string>> validate_write_commands(const std::vector<std::string>& commands) {
  std::vector<std::string> kept;
  for (const auto& command : commands) {
    auto trimmed = trim(command);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.empty()) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                  "VISA write command list cannot be empty");
  }
  return kept;
}

std::string_view function_scpi_word(std::string_view source_mode, std::string_view measure_function) {
  if (measure_function == "i") return "CURR";
  if (measure_function == "v") return "VOLT";
  return source_mode == "current" ? "VOLT" : "CURR";
}

}  // namespace halvora::source_meter
