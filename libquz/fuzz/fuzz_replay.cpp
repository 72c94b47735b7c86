// Drives the fuzz entry with a fixed-seed stream of random and mutated frames, so every
// compiler (and the sanitizer build) exercises it; the coverage-guided run needs clang.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include "quz.h"
#include "quz_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Replies that pass the frame checks, so a transaction gets past its first read: random
// payloads of the sizes the library asks for, mostly acknowledged, chained as one input.
std::vector<uint8_t> reply_chain(std::mt19937& rng) {
  static constexpr uint16_t kWords[] = {1, 2, 3, 4, 8, 16, 512, 1024};
  std::vector<uint8_t> input{static_cast<uint8_t>(rng())};
  const int replies = 1 + static_cast<int>(rng() % 6);
  for (int r = 0; r < replies; ++r) {
    std::vector<uint8_t> payload(kWords[rng() % std::size(kWords)] * 4u);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> frame(quz::kRequestCapacity + payload.size());
    const int len = quz::build_write(static_cast<uint8_t>(rng()), rng() & 0xFFFFFF, payload.data(),
                                     static_cast<int>(payload.size()), frame.data());
    frame[27] = rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : quz::kReplyNormalAck;
    quz::put_be32(frame.data() + len - 4, quz_crc32(frame.data() + 8, len - 12));
    input.insert(input.end(), frame.begin(), frame.begin() + len);
  }
  if (rng() % 2 == 0) input[rng() % input.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
  return input;
}

}  // namespace

int main() {
  std::mt19937 rng(12345);
  std::vector<uint8_t> frame(32);
  quz::build_query(0xC1, 0x46, 4, frame.data());
  for (int i = 0; i < 6000; ++i) {
    std::vector<uint8_t> input;
    if (i % 3 == 0) {
      input = frame;
      input.resize(1 + rng() % 17000);
      for (int k = 0; k < 4; ++k) input[rng() % input.size()] ^= static_cast<uint8_t>(rng());
    } else if (i % 3 == 1) {
      input.resize(rng() % 64);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    } else {
      input = reply_chain(rng);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::puts("fuzz replay done");
  return 0;
}
