#pragma once
#include <chrono>

namespace halvora::lib {

// What the program does when the window host reports exit requested and then exit: close the
// cached instrument session, then the active spectrometer session, then the devices held
// open by multi-device acquisition. Runs on the host's main
// thread, once per event; the second pass finds nothing left unless a close failed.
void run_exit_passes();

// Leaving is a stop: every source-meter run in progress is stopped as the operator's stop does
// it, and none starts afterwards. Waits a few seconds at most for the runs to make their channels
// safe; a later call finds nothing left.
void stop_runs_for_exit();

// From now on the process ends within `bound` whatever is still running: no exit path waits on
// a task without end. Before it ends the process that way it names every output whose off is not
// confirmed. Armed once; a later call changes nothing.
void end_process_within(std::chrono::seconds bound);

// The status `main` returns once the program's own threads are done, after naming every output
// whose off is still not confirmed. When a leave left a thread
// inside a vendor library (an instrument that did not answer in time), the static objects of the
// process, the library's among them, must not go away under it: the process then ends here with
// `status`, its output flushed and no static destructor run.
int exit_status_after_leave(int status);

}  // namespace halvora::lib
