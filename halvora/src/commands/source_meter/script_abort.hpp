#pragma once
// Stopping a script that runs inside an instrument. The program waits for such a script's reply
// in short slices and keeps a mark per run; a stop sets the marks and sends each instrument a
// device clear, which ends a running script and empties its queues. The clear goes through a
// session of its own and takes no instrument lock: it is the one call allowed to cut into an
// exchange in progress. The run then finds its mark, clears its own session and makes the
// channel safe before it lets go of the instrument.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/visa_io.hpp"

namespace halvora::source_meter {

struct RunningScript {
  std::string resource;
  std::atomic<bool> aborted{false};
};

// Registers a run for its lifetime: held by the run, listed while it lives.
class RunningScriptMark {
 public:
  explicit RunningScriptMark(std::string_view resource);
  ~RunningScriptMark();
  RunningScriptMark(const RunningScriptMark&) = delete;
  RunningScriptMark& operator=(const RunningScriptMark&) = delete;
  bool aborted() const { return run_->aborted.load(); }

 private:
  std::shared_ptr<RunningScript> run_;
};

// Marks every script run in progress as aborted and sends each of their instruments a device
// clear. Answers how many runs it reached.
std::size_t abort_running_scripts();
// The same for leaving, which waits on no instrument: each instrument's clear on a thread of its
// own, all started at once.
std::size_t abort_running_scripts_for_exit();

// From now on every run is born aborted: the program is leaving.
void mark_program_leaving();
bool program_leaving();
// Test seam: the process is no longer leaving.
void forget_program_leaving();

// How a run leaves its channel after an abort: level 0, then the output off.
struct ScriptStop {
  CommandSet set;
  bool source_current = false;
};

// What a script query came to: its reply, or nothing when it was aborted and the channel was
// made safe.
using ScriptReply = std::optional<std::string>;

// A plan's length in whole milliseconds; one that is not a number counts as none.
std::uint32_t planned_ms(double ms);

struct ScriptTiming {
  std::uint32_t timeout_ms = 5000;  // how long the reply is waited for
  std::uint32_t planned_ms = 0;     // how long the script runs by its plan
  std::uint64_t reply_bytes = 0;    // the longest reply it can send at its end
};

// Writes `script` and waits up to its time-out for its reply, in slices that look at the run's
// mark. An aborted run clears its session, sends `stop` and confirms it through the error queue.
// On a serial line, which carries no clear, `stop` is sent after the script, and the line is left
// alone for the script's planned remaining time. A serial line's own time for the reply counts
// in both: it is added to the time-out and to the time the line is left alone.
// When the clear fails on any other resource the script runs on too, and the line is left alone
// for the script's planned remaining time in the same way; the run says so, here and on standard
// error, since the program may be leaving.
Result<ScriptReply> abortable_script_query(const VisaLink& link, std::string_view script,
                                           ScriptTiming timing, const RunningScriptMark& mark,
                                           const ScriptStop& stop);

// The stop's safe-channel path on its own, for a run that failed rather than was stopped: the
// session cleared (which also ends a script still running), level 0, output off, confirmed
// through the error queue.
Result<ScriptReply> make_script_channel_safe(const VisaLink& link, const ScriptStop& stop);

}  // namespace halvora::source_meter
