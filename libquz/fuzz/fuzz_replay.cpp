// Drives the fuzz entry with a fixed-seed stream of random and mutated frames, so every
// compiler (and the sanitizer build) exercises it; the coverage-guided run needs clang.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "quz.h"
#include "quz_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() {
  std::mt19937 rng(12345);
  std::vector<uint8_t> frame(32);
  quz::build_query(0xC1, 0x46, 4, frame.data());
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> input;
    if (i % 2 == 0) {
      input = frame;
      input.resize(1 + rng() % 17000);
      for (int k = 0; k < 4; ++k) input[rng() % input.size()] ^= static_cast<uint8_t>(rng());
    } else {
      input.resize(rng() % 64);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::puts("fuzz replay done");
  return 0;
}
