#pragma once

namespace halvora::lib {

// What the program does when the window host reports exit requested and then exit: close the
// cached instrument session, then the active spectrometer session. Runs on the host's main
// thread, once per event; the second pass finds nothing left unless a close failed.
void run_exit_passes();

}  // namespace halvora::lib
