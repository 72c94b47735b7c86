#pragma once
// The program's start and end around the window host.

namespace halvora::host {

// Builds the application and runs it until its last window closes. Returns the process's exit
// code; fatal start-up failures end the process with exit code 101 instead.
int run();

}  // namespace halvora::host
