// The number of spectra a simulated device has delivered, kept in the file HALVORA_SIM_TALLY
// names: a benchmark outside the process counts the acquisitions that reached the device, whatever
// program (and whatever build of it) made them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>

namespace simcommon {

inline void count_spectrum() {
  static const int file = [] {
    const char* path = std::getenv("HALVORA_SIM_TALLY");
    return path == nullptr || path[0] == '\0' ? -1
                                              : ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  }();
  static std::atomic<unsigned long long> delivered{0};
  if (file < 0) return;
  // The count only grows, so its text never gets shorter and is rewritten in place.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, ++delivered).ptr;
  if (::pwrite(file, text, static_cast<std::size_t>(end - text), 0) < 0) return;
}

}  // namespace simcommon
