#pragma once
// Whether a line to an instrument is in step: whether the next reply read on it answers the
// question just asked. A stop that could not end a script leaves it out of step, on a serial line,
// which carries no device clear, as much as on a bus whose clear failed: the script runs on, and
// its reply, with every answer queued behind it, comes later. A read that failed and could not be
// cleared leaves its answer owed in the same way. Each resource therefore keeps a state shared by
// every session on it (the instrument has one output queue): busy while a script may still run
// (nobody exchanges on the line), out of step until the echo of a marker has come back with
// everything before it drained, and in step otherwise. A line out of step is never used for an
// answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

// The marker that brings a line back in step is a pair of event status enable values, written and
// read back one after the other: every instrument the program drives takes that register (IEEE
// 488.2 common command) in either language, this program does not otherwise use it, and two given
// numbers in a row are not what a late reply looks like. The echoes of earlier markers that never
// came back may still be queued ahead of it, so the n-th marker is an even value and the odd one
// after it (2..255): its pair never occurs in the echoes of the 126 markers before it, and 0 and
// 1, common answers of other queries, are never used.
struct LineMarker {
  unsigned first = 0, second = 0;
};
LineMarker line_marker(std::uint64_t n);

// The model on a serial resource, told at connect: a 2400 takes ^C on its serial port as a clear
// of pending operations and output, which brings the line back at once.
void note_serial_model(std::string_view resource, std::string_view model_id);

// A script the program could not stop runs on for about `remaining`; the line is busy until then
// and out of step until a marker has come back.
void note_script_runs_on(std::string_view resource, std::chrono::milliseconds remaining);

// A read failed and the session could not be cleared: the instrument may still send its answer.
void note_line_out_of_step(std::string_view resource);

// Nothing when `link` may be used for an exchange now: in step, or brought back in step by this
// call. Otherwise why it may not.
std::optional<SourceMeterFailure> line_ready(const VisaLink& link);

// Nothing while the line is in step, otherwise the failure a read is refused with. A read checks
// it even inside one exchange: once a clear has failed there, the next reply on the line answers
// an earlier question.
std::optional<SourceMeterFailure> line_in_step(std::string_view resource);

// The instrument's own clear where it has one (a device clear on a bus, ^C on a 2400's serial
// port), then a marker and its echo. False when the echo never came; the line stays out of step.
bool resynchronise_line(const VisaLink& link, std::uint64_t& drained);

}  // namespace halvora::source_meter
