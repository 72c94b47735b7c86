/*
 * Carries one request and its reply over the D2XX driver and turns the outcome into a status code.
 * An exchange empties the driver's queues, writes the packet, reads the fixed header to learn the
 * total length, then reads the rest and checks it. The word and byte helpers at the end wrap such
 * exchanges for single settings. Everything shares one global device handle and its time-outs, so
 * exchanges must not overlap.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "d2xx.h"
#include "quz_device.h"
#include "quz_protocol.h"

namespace quz {
namespace {

constexpr unsigned long kDefaultTimeoutMs = 5000;
constexpr unsigned long kRegisterTimeoutMs = 200;
constexpr uint8_t kSpectrumRegister = 0xC6;

// Puts the handle's time-outs back to the defaults on every way out of an exchange.
struct RestoreTimeouts {
  ~RestoreTimeouts() { set_timeouts(kDefaultTimeoutMs, kDefaultTimeoutMs); }
};

}  // namespace

double perf_now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Rounds the exposure up to whole milliseconds, multiplies by the averages and adds a second of
// slack: 1500 us with 10 averages gives 2 * 10 + 1000 = 1020 ms. The 64-bit arithmetic keeps large
// products from wrapping before the two-minute cap.
uint32_t spectrum_read_timeout_ms() {
  const uint64_t avg = g_current_average_number == 0 ? 1 : g_current_average_number;
  const uint64_t ms = (uint64_t{g_current_integration_us} + 999) / 1000 * avg + 1000;
  return static_cast<uint32_t>(ms < 120000 ? ms : 120000);
}

void set_timeouts(unsigned long read_ms, unsigned long write_ms) {
  if (const D2xx* ft = d2xx(); ft != nullptr && g_ft_handle != nullptr) {
    ft->SetTimeouts(g_ft_handle, read_ms, write_ms);
  }
}

void purge() {
  if (const D2xx* ft = d2xx(); ft != nullptr && g_ft_handle != nullptr) {
    ft->Purge(g_ft_handle, FT_PURGE_RX | FT_PURGE_TX);
  }
}

// The driver may deliver a request in pieces, so it loops until `n` bytes are in. A read that
// succeeds with 0 bytes means the time-out ran out. The limit applies to each read, not to the
// whole loop.
QuzStatus ft_read_exact(uint8_t* buffer, int n) {
  const D2xx* ft = d2xx();
  if (ft == nullptr || g_ft_handle == nullptr) return QUZ_ERR_TRANSPORT;
  int got = 0;
  while (got < n) {
    const auto wanted = static_cast<uint32_t>(n - got);
    uint32_t r = 0;
    if (ft->Read(g_ft_handle, buffer + got, wanted, &r) != FT_OK) return QUZ_ERR_TRANSPORT;
    if (r == 0) return QUZ_ERR_TIMEOUT;
    if (r > wanted) return QUZ_ERR_TRANSPORT;  // a driver claiming more than asked is broken
    got += static_cast<int>(r);
  }
  return QUZ_OK;
}

// Unlike reading, a partial write is not continued: it counts as a transport failure.
QuzStatus ft_write_all(const uint8_t* buffer, int n) {
  const D2xx* ft = d2xx();
  if (ft == nullptr || g_ft_handle == nullptr) return QUZ_ERR_TRANSPORT;
  uint32_t written = 0;
  const FT_STATUS st =
      ft->Write(g_ft_handle, const_cast<uint8_t*>(buffer), static_cast<uint32_t>(n), &written);
  return (st == FT_OK && written == static_cast<uint32_t>(n)) ? QUZ_OK : QUZ_ERR_TRANSPORT;
}

QuzStatus send_and_recv(uint8_t reg, uint32_t address, const uint8_t* data, int data_len,
                        bool query, uint16_t words, uint8_t* dest, int capacity, int* out_len) {
  const bool trace = reg == kSpectrumRegister && std::getenv("QUZ_TRACE_TIMING") != nullptr;
  // Anything beyond the request buffer, or a negative length, is refused before it is built.
  if (!query && (data_len < 0 || data_len > kMaxWriteDataBytes || (data_len > 0 && !data))) {
    return QUZ_ERR_INVALID;
  }
  uint8_t request[kRequestCapacity];
  const int request_len = query ? build_query(reg, address, words, request)
                                : build_write(reg, address, data, data_len, request);
  if (!g_device_open || g_ft_handle == nullptr) return QUZ_ERR_NOT_OPEN;

  std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[kReplyCapacity]);
  std::unique_ptr<QuzParsedPacket> parsed(new (std::nothrow) QuzParsedPacket);
  if (!reply || !parsed) return QUZ_ERR_INVALID;

  // Leftovers of an earlier failed exchange would otherwise be read as the start of this reply.
  purge();
  const double t_start = trace ? perf_now_ms() : 0.0;
  if (QuzStatus rc = ft_write_all(request, request_len); rc != QUZ_OK) return rc;
  const double t_written = trace ? perf_now_ms() : 0.0;

  int total = 0;
  {
    RestoreTimeouts restore;
    // A spectrum reply waits for the exposure, so it gets a computed limit; other registers get a
    // short one.
    set_timeouts(reg == kSpectrumRegister ? spectrum_read_timeout_ms() : kRegisterTimeoutMs,
                 kDefaultTimeoutMs);
    if (QuzStatus rc = ft_read_exact(reply.get(), kHeaderBytes); rc != QUZ_OK) return rc;
    const double t_header = trace ? perf_now_ms() : 0.0;
    // The header gives the data length in words; the 8 extra words are the 28-byte header and
    // 4-byte CRC. One data word gives (1 + 8) * 4 = 36 bytes. The bound check must precede the
    // body read, which fills a fixed buffer.
    total = (be16(reply.get() + 17) + 8) * 4;
    if (total > kReplyCapacity) return QUZ_ERR_TRANSPORT;
    if (QuzStatus rc = ft_read_exact(reply.get() + kHeaderBytes, total - kHeaderBytes);
        rc != QUZ_OK) {
      return rc;
    }
    if (trace) {
      const double t_end = perf_now_ms();
      std::printf(
          "[trace C6] write=%.3f ms, wait_header=%.3f ms, read_body=%.3f ms, total=%.3f ms, "
          "expected=%d\n",
          t_written - t_start, t_header - t_written, t_end - t_header, t_end - t_start, total);
      std::fflush(stdout);
    }
  }

  if (quz_parse_response(reply.get(), total, parsed.get()) != QUZ_OK) return QUZ_ERR_PREAMBLE;
  // Checked before the reply code, which means nothing in a damaged packet.
  if (!parsed->crc_valid) return QUZ_ERR_CRC;
  switch (parsed->reply_code) {
    case kReplyNormalAck: break;
    case kReplyCommandTimeout: return QUZ_ERR_TIMEOUT;
    case kReplyCrcMismatch: return QUZ_ERR_CRC;
    case kReplyWriteProtect: return QUZ_ERR_WRITE_PROTECT;
    default: return QUZ_ERR_TRANSPORT;
  }
  int n = parsed->data_bytes;
  if (dest != nullptr) {
    // Data beyond `capacity` is cut and still reported as success, so callers needing a full
    // amount must compare `out_len`, as uv_read_words does.
    if (n > capacity) n = capacity < 0 ? 0 : capacity;
    std::memcpy(dest, parsed->data, static_cast<size_t>(n));
  }
  if (out_len != nullptr) *out_len = n;
  return QUZ_OK;
}

// Succeeds only if all the requested words arrive; `dest` must hold `words * 4` bytes.
QuzStatus uv_read_words(uint8_t reg, uint32_t address, uint16_t words, uint8_t* dest) {
  int got = 0;
  const int need = words * 4;
  if (QuzStatus rc = uv_query(reg, address, words, dest, need, &got); rc != QUZ_OK) return rc;
  return got < need ? QUZ_ERR_TRANSPORT : QUZ_OK;
}

QuzStatus uv_write_byte_word(uint8_t reg, uint32_t address, uint8_t value) {
  const uint8_t word[4] = {0, 0, 0, value};
  return uv_write(reg, address, word, 4);
}

QuzStatus uv_write_u32(uint8_t reg, uint32_t address, uint32_t value) {
  uint8_t word[4];
  put_be32(word, value);
  return uv_write(reg, address, word, 4);
}

// `size` must be at least 1, since the terminator is always written. `text` needs no terminator,
// but `n` must not exceed its length.
void copy_text(char* buffer, int size, const char* text, int n) {
  if (n > size - 1) n = size - 1;
  if (n < 0) n = 0;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
}

}  // namespace quz
