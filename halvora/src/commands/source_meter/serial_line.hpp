#pragma once
// What sets a serial line apart from a bus: it carries no device clear, and a reply takes its
// own time on the line, a byte at a time at the rate the session was set to.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvora::source_meter {

bool is_serial_resource(std::string_view resource);

// How long `bytes` take on a serial line at `baud` (VISA's 9600 when the session was left at its
// default): 10 bits a byte, the start bit, 8 data bits and the stop bit of the 8N1 framing the
// program leaves in place.
std::chrono::milliseconds serial_line_time(std::uint64_t bytes, std::optional<std::uint32_t> baud);

}  // namespace halvora::source_meter
