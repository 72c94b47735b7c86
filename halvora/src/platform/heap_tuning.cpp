#include "platform/heap_tuning.hpp"

#include <malloc.h>

namespace halvora::platform {

void keep_freed_memory_for_reuse() {
  // Blocks below 16 MiB come from the heap instead of a fresh mapping each time (a 4096-point
  // spectrum with its wavelengths is some 200 KB of text), and up to 64 MiB of free heap top
  // stays mapped. Larger blocks (file reads) still get, and give back, their own mapping.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace halvora::platform
