#pragma once

namespace halvora::platform {

// Keeps freed memory in the process for the next answer. Every spectrum answer allocates and
// frees a text of a hundred kilobytes or more; with the C library's default thresholds each
// free hands the heap's top back to the kernel (a TLB shoot-down on every core) and the next
// answer faults the same pages in again, which costs more than writing the answer itself.
// Call once at start-up, before the worker threads exist.
void keep_freed_memory_for_reuse();

}  // namespace halvora::platform
