#pragma once
// Runs the page drives one command at a time: the workbench's I-V sweep and the EQE run switch an
// output on and step it with single commands, so no task of the program lives as long as they
// do. The page opens such a run with the program before it drives the channel and ends it when
// it is done; leaving the program takes every channel of an open run to level 0 and output off,
// and so does the document that opened a run going away (reloaded, closed, its process gone).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"

namespace halvora::source_meter {

// The page document on whose behalf this thread runs a command, for as long as the scope lives
// (the command's body sets it from the call). Runs and drives belong to it.
class CallingDocument {
 public:
  explicit CallingDocument(std::string_view document);
  ~CallingDocument();
  CallingDocument(const CallingDocument&) = delete;
  CallingDocument& operator=(const CallingDocument&) = delete;

 private:
  std::string previous_;
};

// Opens or ends the run of one channel for the calling document. Opening is refused once the
// program is leaving or that document is gone.
Result<bool> source_meter_mark_run_impl(const SourceMeterRunMarkRequest& request);

// The document `document` is gone (`how` says how, for the log): its drives still in flight are
// let finish, then every channel of its open runs goes to level 0 and output off, confirmed, as a
// leave does it; a channel another live document's run holds is left to that run. Returns at
// once: the instruments are addressed on threads of their own. From now on the document opens
// and drives nothing. An empty name (a caller that is no page) is never gone.
void stop_page_runs_of_document(std::string_view document, std::string_view how);

// Waits until no gone document's channels are still being switched off; false when some still
// are at `deadline`.
bool gone_documents_settled(std::chrono::steady_clock::time_point deadline);

// Held by a page command that drives a source (a level, an output switched on) on `resource`
// for as long as it runs. Once the program is leaving, or its calling document is gone, it is
// refused; a leave waits for those in flight on an instrument before it makes that instrument's
// channels safe, and a document's end for that document's, so nothing the page sent lands after
// the output went off.
class PageDrive {
 public:
  explicit PageDrive(std::string_view resource);
  ~PageDrive();
  PageDrive(const PageDrive&) = delete;
  PageDrive& operator=(const PageDrive&) = delete;
  std::optional<SourceMeterFailure> refused() const;

 private:
  std::string resource_;
  std::string document_;
  bool counted_ = false;
  bool document_gone_ = false;
};

// Leaving: every channel of an open run goes to level 0 and output off, confirmed through the
// instrument's error queue, each instrument on a thread of its own that first lets the page
// commands in flight on it end. True when all of it was done before `deadline`; a later call finds
// nothing left. The channels not yet confirmed stay noted for the exit's notice (exit_notice.hpp).
bool stop_page_runs_for_exit(std::chrono::steady_clock::time_point deadline);

// Test seam: forgets every open run and every gone document, as in a process that never had a
// page.
void forget_page_runs();

}  // namespace halvora::source_meter
