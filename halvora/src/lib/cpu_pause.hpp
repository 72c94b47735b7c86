#pragma once
// One pause of a spin-wait: it tells the core this thread is spinning, so that its sibling
// threads and the memory system are not starved while it waits for another core's store.

namespace halvora::lib {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace halvora::lib
