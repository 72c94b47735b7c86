/*
 * Builds request packets and takes replies apart for the UV-VIS frame, and supplies the checksums
 * and number decoders used around it. Both builders lay down the same 28-byte header, then append
 * a CRC-32 that skips the 8 preamble bytes. The parser reverses this into a flat record, which the
 * printing code turns into text with the name lookups. The parser's return value reflects the
 * preamble alone, so a caller must also look at `crc_valid` before using the fields.
 */
#include "quz_protocol.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace quz {
namespace {

constexpr uint8_t kPreamble[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB};

std::array<uint32_t, 256> crc32_table;

// Each entry is the CRC of one byte value under the reflected polynomial, so quz_crc32 can take a
// byte per step instead of a bit. It must run before the first lookup; quz_crc32 sees to that.
void init_crc32_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc32_table[i] = c;
  }
}

// Offsets here must agree with quz_parse_response, which reads the same positions. Multi-byte
// fields go high byte first, and the address keeps only its low 24 bits: 0x012345 becomes 01 23
// 45.
void write_header(uint8_t* out, uint8_t service, uint16_t file_len, uint16_t data_len,
                  uint8_t reg, uint32_t address) {
  std::memcpy(out, kPreamble, 8);
  out[8] = 0xCC;
  put_be16(out + 9, 1);
  put_be16(out + 11, 2);
  out[13] = service;
  out[14] = 0xEE;
  put_be16(out + 15, file_len);
  put_be16(out + 17, data_len);
  out[19] = 1;
  out[20] = 1;
  out[21] = reg;
  out[22] = static_cast<uint8_t>(address >> 16);
  out[23] = static_cast<uint8_t>(address >> 8);
  out[24] = static_cast<uint8_t>(address);
  // A reply carries its status and reply code in these bytes; a request leaves them zero, and they
  // still count towards the CRC.
  out[25] = out[26] = out[27] = 0;
}

const char* status_name(int nibble) {
  switch (nibble) {
    case 0: return "Normal";
    case 14: return "Forbidden";
    case 11: return "Failed";
    default: return "Unknown";
  }
}

}  // namespace

// The wanted word count travels in the file length field while the data length stays 0, since no
// data follows. The CRC covers bytes 8 to 27 and lands at 28, giving 32 bytes.
int build_query(uint8_t reg, uint32_t address, uint16_t words, uint8_t* out) {
  write_header(out, kServiceQuery, words, 0, reg, address);
  put_be32(out + 28, quz_crc32(out + 8, 20));
  return kQueryBytes;
}

// Data is rounded up to whole 4-byte words: 5 bytes make 2 words, so the CRC sits at 28 + 8 = 36
// and the packet is 40 bytes long. `length` must not be negative and `out` must have the room;
// send_and_recv checks both before calling.
int build_write(uint8_t reg, uint32_t address, const uint8_t* data, int length, uint8_t* out) {
  const int words = (length + 3) / 4;
  write_header(out, kServiceWrite, static_cast<uint16_t>(words), static_cast<uint16_t>(words), reg,
               address);
  // Zeroing comes before the copy so that the padding after the last data byte is defined; it is
  // sent and enters the CRC.
  std::memset(out + kHeaderBytes, 0, static_cast<size_t>(words) * 4);
  if (length > 0) std::memcpy(out + kHeaderBytes, data, static_cast<size_t>(length));
  const int end = kHeaderBytes + words * 4;
  put_be32(out + end, quz_crc32(out + 8, end - 8));
  return end + 4;
}

// Works bit by bit without a table, low bit first. Empty input returns the start value 0xFFFF.
uint16_t crc16_legacy(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Collects the bytes high end first into an integer and reinterprets its bits, so the result does
// not depend on the host's byte order: 3F F0 followed by six zero bytes gives 1.0.
double be_double(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return std::bit_cast<double>(v);
}

// The opposite byte order to be_double: 00 00 80 3F gives 1.0. The wavelength table arrives this
// way.
float le_float(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                     (uint32_t{p[3]} << 24);
  return std::bit_cast<float>(v);
}

}  // namespace quz

using namespace quz;

extern "C" {

uint32_t quz_crc32(const uint8_t* data, int length) {
  // A function-local static is initialised once, even with several threads calling, so the table
  // is full before the loop reads it.
  static const bool ready = (init_crc32_table(), true);
  (void)ready;
  if (data == nullptr || length <= 0) return 0;
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < length; ++i) c = crc32_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Fields that a short reply does not reach stay zero because the record is cleared first. For the
// same reason `data` must not point into `out`. QUZ_OK can come with `crc_valid` at 0.
QuzStatus quz_parse_response(const uint8_t* data, int length, QuzParsedPacket* out) {
  if (out == nullptr) return QUZ_ERR_NOTHING;
  std::memset(out, 0, sizeof *out);
  if (data == nullptr || length < kMinReplyBytes) return QUZ_ERR_NOTHING;
  // The raw area bounds what a reply can be; anything longer is cut so the record stays whole.
  if (length > kReplyCapacity) length = kReplyCapacity;

  std::memcpy(out->raw, data, static_cast<size_t>(length));
  out->raw_length = length;
  std::memcpy(out->preamble, data, 8);
  out->preamble_valid = std::memcmp(data, kPreamble, 8) == 0 ? 1 : 0;
  out->version = data[8];
  out->target = be16(data + 9);
  out->source = be16(data + 11);
  out->service = data[13];
  out->file_serial = data[14];
  out->file_length = be16(data + 15);
  out->data_length = be16(data + 17);
  out->packet_count = data[19];
  out->packet_index = data[20];
  if (length >= 25) {
    out->reg = data[21];
    out->address = (uint32_t{data[22]} << 16) | (uint32_t{data[23]} << 8) | data[24];
  }
  if (length >= 28) {
    // The status is the high half of its byte: 0xE0 gives 14, which prints as "Forbidden".
    out->status = static_cast<uint8_t>(data[25] >> 4);
    out->reply_code = data[27];
  }
  if (length > 32) {
    // 32 is the 28-byte header plus the 4-byte CRC. A 40-byte reply therefore has 8 data bytes, at
    // 28 to 35.
    int n = length - 32;
    if (n > QUZ_DATA_CAPACITY) n = QUZ_DATA_CAPACITY;
    std::memcpy(out->data, data + kHeaderBytes, static_cast<size_t>(n));
    out->data_bytes = n;
  }
  // The CRC is located from the end of the packet, so `length` must be the exact packet size;
  // trailing bytes would shift it.
  out->crc = be32(data + length - 4);
  out->crc_valid = (length >= 12 && quz_crc32(data + 8, length - 12) == out->crc) ? 1 : 0;
  return out->preamble_valid ? QUZ_OK : QUZ_ERR_NOTHING;
}

// The mask lets a sign-extended byte match too: -83 becomes 0xAD.
const char* quz_srv_name(int code) {
  switch (code & 0xFF) {
    case 0x0D: return "Read Memory (Query)";
    case 0x3D: return "Write Memory (No ACK)";
    case 0xAD: return "Write Memory (With ACK)";
    case 0xE0: return "Response (With Data)";
    case 0xEA: return "Response (Write ACK)";
    default: return "Unknown Service";
  }
}

// A separate number space from the service codes: 0xE0 is a timeout here but a data response in
// quz_srv_name.
const char* quz_ans_reply_name(int code) {
  switch (code & 0xFF) {
    case 0xAC: return "Normal ACK";
    case 0xE0: return "Command Timeout";
    case 0xE1: return "CRC Mismatch";
    case 0xE2: return "Invalid Command";
    case 0xE3: return "Write Protect Not Open";
    default: return "Unknown Reply";
  }
}

void quz_dump_hex(const uint8_t* data, int length) {
  if (data == nullptr) length = 0;
  for (int i = 0; i < length; ++i) {
    std::printf(" %02X", data[i]);
    // Breaks the line after 16 bytes only when more follow, so exactly 16 bytes end with a single
    // newline.
    if ((i + 1) % 16 == 0 && i + 1 < length) std::printf("\n       ");
  }
  std::printf("\n");
}

void quz_print_parsed(const QuzParsedPacket* p) {
  if (p == nullptr || !p->preamble_valid) {
    std::printf("  [ERROR] Preamble mismatch, not a valid QUZ packet\n");
    return;
  }
  std::printf("  ├─ PRE:  ");
  for (uint8_t b : p->preamble) std::printf("%02X ", b);
  std::printf(" (Preamble)\n");
  std::printf("  ├─ VER:  %02X                    (Protocol v%d.%d)\n", p->version, p->version >> 4,
              p->version & 0x0F);
  std::printf("  ├─ TA:   %02X %02X                  (Target: %02Xh)\n", p->target >> 8,
              p->target & 0xFF, p->target & 0xFF);
  std::printf("  ├─ SA:   %02X %02X                  (Source: %02Xh)\n", p->source >> 8,
              p->source & 0xFF, p->source & 0xFF);
  std::printf("  ├─ SRV:  %02X                    (%s)\n", p->service, quz_srv_name(p->service));
  std::printf("  ├─ FSN:  %02X                    (File SN: %d)\n", p->file_serial, p->file_serial);
  std::printf("  ├─ LN:   %04X %04X            (FileLen=%d, DataLen=%d)\n", p->file_length,
              p->data_length, p->file_length, p->data_length);
  std::printf("  ├─ SN:   %02X %02X                  (Packets=%d, Index=%d)\n", p->packet_count,
              p->packet_index, p->packet_count, p->packet_index);
  // The casts make the argument match %lX on platforms where uint32_t is not unsigned long.
  std::printf("  ├─ PIO:  %02X %06lX             (Reg=%02Xh, Addr=%06lXh)\n", p->reg,
              static_cast<unsigned long>(p->address), p->reg,
              static_cast<unsigned long>(p->address));
  std::printf("  ├─ ANS:  %01X %02X %02X               (Status=%d=%s, Reply=%02Xh=%s)\n", p->status,
              0, p->reply_code, p->status, status_name(p->status), p->reply_code,
              quz_ans_reply_name(p->reply_code));
  std::printf("  ├─ DATA: ");
  // The record comes from the caller, so the count is clamped to the data array before it drives a
  // loop.
  const int n = p->data_bytes < 0 ? 0 : (p->data_bytes > QUZ_DATA_CAPACITY ? QUZ_DATA_CAPACITY
                                                                           : p->data_bytes);
  if (n == 0) {
    std::printf(" (no data)\n");
  } else {
    // Shows at most 32 bytes, while the count printed after them is the full one.
    for (int i = 0; i < n && i < 32; ++i) std::printf("%02X ", p->data[i]);
    if (n > 32) std::printf("...");
    std::printf(" (%d bytes)\n", n);
  }
  std::printf("  └─ CRC:  %08X              (%s)\n", static_cast<unsigned>(p->crc),
              p->crc_valid ? "CRC OK" : "CRC FAIL");
}

}  // extern "C"
