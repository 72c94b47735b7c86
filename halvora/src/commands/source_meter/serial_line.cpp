#include "commands/source_meter/serial_line.hpp"

#include <algorithm>
#include <cmath>

#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

std::chrono::milliseconds serial_line_time(std::uint64_t bytes, std::optional<std::uint32_t> baud) {
  constexpr double kBitsPerByte = 10;
  double rate = baud.value_or(kSerialDefaultBaud);
  if (!(rate > 0)) rate = kSerialDefaultBaud;
  double ms = std::ceil(static_cast<double>(bytes) * kBitsPerByte * 1000 / rate);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, 1e15)));
}

bool is_serial_resource(std::string_view resource) {
  return ascii_upper(trim(resource)).starts_with("ASRL");
}

}  // namespace halvora::source_meter
