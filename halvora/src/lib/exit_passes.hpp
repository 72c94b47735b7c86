#pragma once

namespace halvora::lib {

// What the program does when the window host reports exit requested and then exit: close the
// cached instrument session, then the active spectrometer session, then the devices held
// open by multi-device acquisition. Runs on the host's main
// thread, once per event; the second pass finds nothing left unless a close failed.
void run_exit_passes();

}  // namespace halvora::lib
