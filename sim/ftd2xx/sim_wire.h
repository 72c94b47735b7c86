// Byte-level helpers the simulated firmware shares: big-endian fields and both CRCs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ftsim {

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void append_be16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
inline void append_be32(std::vector<uint8_t>& v, uint32_t x) {
  append_be16(v, static_cast<uint16_t>(x >> 16));
  append_be16(v, static_cast<uint16_t>(x));
}
inline void append_be_double(std::vector<uint8_t>& v, double d) {
  const auto x = std::bit_cast<uint64_t>(d);
  append_be32(v, static_cast<uint32_t>(x >> 32));
  append_be32(v, static_cast<uint32_t>(x));
}
inline void append_le_float(std::vector<uint8_t>& v, float f) {
  const auto x = std::bit_cast<uint32_t>(f);
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
  }
  return c;
}

}  // namespace ftsim
