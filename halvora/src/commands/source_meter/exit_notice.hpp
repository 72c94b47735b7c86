#pragma once
// What leaving the program could not confirm about an output. By then the page and its log are
// gone, so the line goes to standard error, where the operator or whoever started the program
// still reads it. A leave notes every channel whose off it is about to send before it sends any,
// and takes each off the list as its off is confirmed: whatever ends the process, the channels
// still listed are named, each once.
#include <functional>
#include <string>
#include <string_view>

namespace halvora::source_meter {

// A channel (a resource, with its channel where the instrument has several) whose output-off the
// leave is sending and has not confirmed yet. Noted twice, it needs two confirmations.
void note_output_off_pending(std::string channel);
void note_output_off_confirmed(std::string_view channel);

// One line naming the channel and why its output-off was not confirmed; it leaves the list.
// A channel already named is not named again.
void tell_output_off_not_confirmed(std::string_view channel, std::string_view why);

// Names every channel still listed with `why`. Safe to call from the thread that ends the process
// at its time limit: it waits for the list a moment at most.
void tell_pending_outputs_not_confirmed(std::string_view why);

// Runs `work` on a thread of its own that the leave does not wait for. While such a thread may
// still be inside the VISA library, the process's static objects must not go away under it.
void run_exit_thread(std::function<void()> work);
bool exit_threads_in_vendor_calls();

// Test seam: forgets every channel noted or named, as in a process that never left.
void forget_exit_notices();

}  // namespace halvora::source_meter
