#pragma once
// A serial line carries no device clear. After a stop or a failed read the instrument may still be
// running a script, or sending replies nobody waits for any more; a reply read then answers an
// earlier question. Each serial resource therefore keeps a state shared by every session on it:
// busy while a script may still run (nobody exchanges on the line), out of step until the echo of
// a marker has come back with everything before it drained, and in step otherwise. A line out of
// step is never used for an answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

bool is_serial_resource(std::string_view resource);

// How long `bytes` take on a serial line at `baud` (VISA's 9600 when the session was left at its
// default): 10 bits a byte, the start bit, 8 data bits and the stop bit of the 8N1 framing the
// program leaves in place.
std::chrono::milliseconds serial_line_time(std::uint64_t bytes, std::optional<std::uint32_t> baud);

// The marker that brings a line back in step is a pair of event status enable values, written and
// read back one after the other: every instrument on a serial line takes that register (IEEE
// 488.2 common command), this program does not otherwise use it, and two given numbers in a row
// are not what a late reply looks like. The echoes of earlier markers that never came back may
// still be queued ahead of it, so the n-th marker is an even value and the odd one after it
// (2..255): its pair never occurs in the echoes of the 126 markers before it, and 0 and 1, common
// answers of other queries, are never used.
struct SerialMarker {
  unsigned first = 0, second = 0;
};
SerialMarker serial_marker(std::uint64_t n);

// The model on a serial resource, told at connect: a 2400 takes ^C on its serial port as a clear
// of pending operations and output, which brings the line back at once.
void note_serial_model(std::string_view resource, std::string_view model_id);

// A script the program could not stop runs on for about `remaining`; the line is out of step
// until it has ended and a marker has come back.
void note_script_runs_on(std::string_view resource, std::chrono::milliseconds remaining);

// Nothing when `link` may be used for an exchange now: not a serial line, in step, or brought back
// in step by this call. Otherwise why it may not.
std::optional<SourceMeterFailure> line_ready(const VisaLink& link);

// After a failed read on a serial line: the instrument's own clear where it has one, then a marker
// and its echo. False when the echo never came; the line stays out of step.
bool resynchronise_serial_line(const VisaLink& link, std::uint64_t& drained);

}  // namespace halvora::source_meter
