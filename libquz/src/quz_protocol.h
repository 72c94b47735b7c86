// Wire formats of both device families: the UV-VIS packet frame with its CRC-32, the NIR
// CRC-16, and the big-endian field helpers the device code decodes replies with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quz.h"

namespace quz {

inline constexpr int kHeaderBytes = 28;
inline constexpr int kQueryBytes = 32;
inline constexpr int kMinReplyBytes = 24;
inline constexpr int kRequestCapacity = 2048;
// A write packet is the header, the padded data and the CRC, all within the request buffer.
inline constexpr int kMaxWriteDataBytes = kRequestCapacity - kHeaderBytes - 4;
inline constexpr int kReplyCapacity = QUZ_RAW_CAPACITY;

inline constexpr uint8_t kServiceQuery = 0x0D;
inline constexpr uint8_t kServiceWrite = 0xAD;

inline constexpr uint8_t kReplyNormalAck = 0xAC;
inline constexpr uint8_t kReplyCommandTimeout = 0xE0;
inline constexpr uint8_t kReplyCrcMismatch = 0xE1;
inline constexpr uint8_t kReplyInvalidCommand = 0xE2;
inline constexpr uint8_t kReplyWriteProtect = 0xE3;

// Writes a 32-byte query for `words` words of a register; returns 32.
int build_query(uint8_t reg, uint32_t address, uint16_t words, uint8_t* out);
// Writes a write packet into `out` (room for 28 + padded data + 4 bytes); returns its length.
int build_write(uint8_t reg, uint32_t address, const uint8_t* data, int length, uint8_t* out);

// CRC-16 of the NIR family (MODBUS parameters; sent high byte first).
uint16_t crc16_legacy(const uint8_t* data, size_t length);

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
double be_double(const uint8_t* p);
float le_float(const uint8_t* p);

}  // namespace quz
