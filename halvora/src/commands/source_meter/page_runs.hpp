#pragma once
// Runs the page drives one command at a time: the workbench's I-V sweep and the EQE run switch an
// output on and step it with single commands, so no task of the program lives as long as they
// do. The page opens such a run with the program before it drives the channel and ends it when
// it is done; leaving the program takes every channel of an open run to level 0 and output off.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"

namespace halvora::source_meter {

// Opens or ends the run of one channel. Opening is refused once the program is leaving.
Result<bool> source_meter_mark_run_impl(const SourceMeterRunMarkRequest& request);

// Held by a page command that drives a source (a level, an output switched on) on `resource`
// for as long as it runs. Once the program is leaving it is refused; a leave waits for those in
// flight on an instrument before it makes that instrument's channels safe, so nothing the page
// sent lands after the output went off.
class PageDrive {
 public:
  explicit PageDrive(std::string_view resource);
  ~PageDrive();
  PageDrive(const PageDrive&) = delete;
  PageDrive& operator=(const PageDrive&) = delete;
  std::optional<SourceMeterFailure> refused() const;

 private:
  bool counted_ = false;
  std::string resource_;
};

// Leaving: every channel of an open run goes to level 0 and output off, confirmed through the
// instrument's error queue, each instrument on a thread of its own that first lets the page
// commands in flight on it end. True when all of it was done before `deadline`; a later call finds
// nothing left. The channels not yet confirmed stay noted for the exit's notice (exit_notice.hpp).
bool stop_page_runs_for_exit(std::chrono::steady_clock::time_point deadline);

}  // namespace halvora::source_meter
