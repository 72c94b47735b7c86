#include "quz_nir.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "d2xx.h"
#include "quz_device.h"
#include "quz_protocol.h"

namespace quz::nir {
namespace {

constexpr uint8_t kQuery = 0x3F;
constexpr uint8_t kCmdIntegration = 0x69;
constexpr uint8_t kCmdAverage = 0x41;
constexpr uint8_t kCmdLevel = 0x40;
constexpr uint8_t kCmdFlashGuard = 0xA5;
constexpr uint8_t kCmdReset = 0x52;
constexpr uint8_t kCmdCalibration = 0x78;
constexpr uint8_t kCmdTemperature = 0x74;
constexpr uint8_t kCmdHardware = 0x56;
constexpr uint8_t kCmdModel = 0xBB;
constexpr uint8_t kCmdSpectrum = 0x53;
constexpr uint8_t kCmdFlash = 0xAF;

struct RestoreTimeouts {
  ~RestoreTimeouts() { set_timeouts(5000, 5000); }
};

QuzStatus send(const uint8_t* command, int length, uint8_t* dest, int* out_len, int capacity,
               int timeout_ms) {
  return send_command_with_expected_payload(command, length, dest, out_len, capacity, timeout_ms,
                                            -1);
}

QuzStatus write_u32_command(uint8_t cmd, uint32_t value) {
  uint8_t frame[5] = {cmd};
  put_be32(frame + 1, value);
  return send(frame, 5, nullptr, nullptr, 0, kSetTimeoutMs);
}

QuzStatus query_command(uint8_t cmd, uint8_t* dest, int* out_len, int capacity) {
  const uint8_t frame[2] = {kQuery, cmd};
  return send(frame, 2, dest, out_len, capacity, kQueryTimeoutMs);
}

QuzStatus get_command(uint8_t cmd, uint8_t* dest, int* out_len, int capacity) {
  return send(&cmd, 1, dest, out_len, capacity, kQueryTimeoutMs);
}

QuzStatus set_byte(uint8_t cmd, uint8_t value) {
  const uint8_t frame[2] = {cmd, value};
  return send(frame, 2, nullptr, nullptr, 0, kSetTimeoutMs);
}

// The wavelength table comes as little-endian singles, four bytes a pixel.
QuzStatus read_table_bytes(std::vector<uint8_t>& bytes, int* len) {
  bytes.assign(8192, 0);
  if (QuzStatus rc = query_command(kCmdSpectrum, bytes.data(), len, 8192); rc != QUZ_OK) return rc;
  if (*len == 0 || *len % 4 != 0) return QUZ_ERR_TRANSPORT;
  g_wavelength_count_cache = static_cast<uint16_t>(*len / 4);
  return QUZ_OK;
}

}  // namespace

QuzStatus read_available(uint8_t* buffer, int size, int* out_len, int quiet_ms) {
  const D2xx* ft = d2xx();
  if (ft == nullptr || g_ft_handle == nullptr) return QUZ_ERR_TRANSPORT;
  RestoreTimeouts restore;
  set_timeouts(50, 5000);
  double last = perf_now_ms();
  int got = 0;
  while (got < size) {
    const auto room = static_cast<uint32_t>(size - got);
    uint32_t r = 0;
    if (ft->Read(g_ft_handle, buffer + got, room, &r) != FT_OK) return QUZ_ERR_TRANSPORT;
    if (r > room) return QUZ_ERR_TRANSPORT;
    if (r > 0) {
      got += static_cast<int>(r);
      last = perf_now_ms();
      continue;
    }
    if (perf_now_ms() - last >= quiet_ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (got == 0) return QUZ_ERR_TIMEOUT;
  *out_len = got;
  return QUZ_OK;
}

QuzStatus send_command_with_expected_payload(const uint8_t* command, int length, uint8_t* dest,
                                             int* out_len, int capacity, int timeout_ms,
                                             int expected) {
  if (!g_device_open) return QUZ_ERR_NOT_OPEN;
  if (command == nullptr || length < 1 || length > kMaxCommandBytes) return QUZ_ERR_INVALID;
  if (expected >= 0 && expected + 3 > kReplyCapacity) return QUZ_ERR_INVALID;

  uint8_t frame[kMaxCommandBytes + 2];
  std::memcpy(frame, command, static_cast<size_t>(length));
  put_be16(frame + length, crc16_legacy(command, static_cast<size_t>(length)));

  std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[kReplyCapacity]);
  if (!reply) return QUZ_ERR_INVALID;

  purge();
  if (QuzStatus rc = ft_write_all(frame, length + 2); rc != QUZ_OK) return rc;

  int got = 0;
  if (expected >= 0) {
    RestoreTimeouts restore;
    set_timeouts(static_cast<unsigned long>(timeout_ms), 5000);
    if (QuzStatus rc = ft_read_exact(reply.get(), expected + 3); rc != QUZ_OK) return rc;
    got = expected + 3;
  } else if (QuzStatus rc = read_available(reply.get(), kReplyCapacity, &got, timeout_ms);
             rc != QUZ_OK) {
    return rc;
  }

  return decode_reply(reply.get(), got, dest, out_len, capacity);
}

QuzStatus decode_reply(const uint8_t* reply, int got, uint8_t* dest, int* out_len, int capacity) {
  if (reply == nullptr || got <= 2) return QUZ_ERR_TRANSPORT;
  if (crc16_legacy(reply, static_cast<size_t>(got - 2)) != be16(reply + got - 2)) {
    return QUZ_ERR_CRC;
  }
  if (reply[0] != kAck) return QUZ_ERR_TRANSPORT;
  if (out_len == nullptr) return QUZ_OK;
  int n = got - 3;
  if (n > capacity) n = capacity < 0 ? 0 : capacity;
  if (dest != nullptr && n > 0) std::memcpy(dest, reply + 1, static_cast<size_t>(n));
  *out_len = n;
  return QUZ_OK;
}

QuzStatus decode_spectrum(const uint8_t* payload, int len, int pixels, uint16_t* values) {
  static constexpr uint8_t kLongHeader[8] = {0xAA, 0x55, 0xBB, 0x44, 0xCC, 0x33, 0xDD, 0x22};
  int skip = 0;
  if (len > 11 && std::memcmp(payload, kLongHeader, 8) == 0) {
    skip = 8;
  } else if (len > 7 && std::memcmp(payload, kLongHeader, 4) == 0) {
    skip = 4;
  }
  // Exactly the pixel count follows the header; whatever trails it is framing, not data.
  if (pixels < 1 || len - skip < pixels * 2) return QUZ_ERR_TRANSPORT;
  for (int i = 0; i < pixels; ++i) values[i] = be16(payload + skip + 2 * i);
  return QUZ_OK;
}

QuzStatus set_integration_time(uint32_t us) {
  QuzStatus rc = write_u32_command(kCmdIntegration, us);
  if (rc == QUZ_OK) cache_integration(us);
  return rc;
}

QuzStatus get_integration_time(uint32_t* us) {
  uint8_t b[4];
  int n = 0;
  if (QuzStatus rc = query_command(kCmdIntegration, b, &n, 4); rc != QUZ_OK) return rc;
  if (n < 4) return QUZ_ERR_TRANSPORT;
  *us = be32(b);
  cache_integration(*us);
  return QUZ_OK;
}

QuzStatus set_average_number(uint8_t n) {
  const uint8_t frame[3] = {kCmdAverage, 0, n};
  QuzStatus rc = send(frame, 3, nullptr, nullptr, 0, kSetTimeoutMs);
  if (rc == QUZ_OK) cache_average(n);
  return rc;
}

QuzStatus get_average_number(uint8_t* out) {
  uint8_t b[2];
  int n = 0;
  if (QuzStatus rc = query_command(kCmdAverage, b, &n, 2); rc != QUZ_OK) return rc;
  if (n < 2) return QUZ_ERR_TRANSPORT;
  *out = b[1];
  cache_average(b[1]);
  return QUZ_OK;
}

QuzStatus set_level_output(uint8_t level) { return set_byte(kCmdLevel, level); }

QuzStatus get_level_output(uint8_t* level) {
  uint8_t b = 0;
  int n = 0;
  if (QuzStatus rc = query_command(kCmdLevel, &b, &n, 1); rc != QUZ_OK) return rc;
  if (n < 1) return QUZ_ERR_TRANSPORT;
  *level = b;
  return QUZ_OK;
}

QuzStatus set_flash_write_protect() { return set_byte(kCmdFlashGuard, kFlashGuardByte); }

QuzStatus get_flash_write_protect(int* open) {
  uint8_t b = 0;
  int n = 0;
  if (QuzStatus rc = query_command(kCmdFlashGuard, &b, &n, 1); rc != QUZ_OK) return rc;
  if (n < 1) return QUZ_ERR_TRANSPORT;
  *open = b == kFlashGuardByte ? 1 : 0;
  return QUZ_OK;
}

QuzStatus reset_device() {
  const uint8_t cmd = kCmdReset;
  QuzStatus rc = send(&cmd, 1, nullptr, nullptr, 0, kQueryTimeoutMs);
  if (rc == QUZ_OK) {
    clear_selection_and_pixels();
    forget_exposure();
  }
  return rc;
}

QuzStatus get_calibration_coefficients(double out[4]) {
  uint8_t b[240];
  int n = 0;
  if (QuzStatus rc = get_command(kCmdCalibration, b, &n, 240); rc != QUZ_OK) return rc;
  if (n < 32) return QUZ_ERR_TRANSPORT;
  for (int i = 0; i < 4; ++i) out[i] = be_double(b + 8 * i);
  return QUZ_OK;
}

QuzStatus get_temperature(float* degrees) {
  uint8_t b[2];
  int n = 0;
  if (QuzStatus rc = get_command(kCmdTemperature, b, &n, 2); rc != QUZ_OK) return rc;
  if (n < 2) return QUZ_ERR_TRANSPORT;
  const uint16_t raw = be16(b);
  *degrees = raw >= 0xF800 ? static_cast<float>(-(65536 - raw) * 0.0625)
                           : static_cast<float>((raw & 0x7FF) * 0.0625);
  return QUZ_OK;
}

QuzStatus get_hardware_version(char* buffer, int size) {
  uint8_t b[20];
  int n = 0;
  if (QuzStatus rc = get_command(kCmdHardware, b, &n, 20); rc != QUZ_OK) return rc;
  copy_text(buffer, size, reinterpret_cast<const char*>(b), n);
  return QUZ_OK;
}

QuzStatus get_device_model(char* buffer, int size) {
  uint8_t b[8];
  int n = 0;
  // A device that answers without the model fields is still a NIR device; one that does not
  // answer is not identified by a text made up here.
  if (QuzStatus rc = get_command(kCmdModel, b, &n, 8); rc != QUZ_OK) return rc;
  char text[32] = "NIR";
  if (n >= 8) {
    std::snprintf(text, sizeof text, "NIR-T%u-%04X", static_cast<unsigned>(b[0] & 0x0F),
                  static_cast<unsigned>(be16(b + 3)));
  }
  copy_text(buffer, size, text, static_cast<int>(std::strlen(text)));
  return QUZ_OK;
}

QuzStatus get_wavelength_count(uint16_t* count) {
  std::vector<uint8_t> bytes;
  int len = 0;
  if (QuzStatus rc = read_table_bytes(bytes, &len); rc != QUZ_OK) return rc;
  *count = g_wavelength_count_cache;
  return QUZ_OK;
}

QuzStatus get_wavelength_table(double* values, int count, uint16_t* pixels) {
  std::vector<uint8_t> bytes;
  int len = 0;
  if (QuzStatus rc = read_table_bytes(bytes, &len); rc != QUZ_OK) return rc;
  const int n = len / 4;
  if (count < n) return QUZ_ERR_INVALID;
  for (int i = 0; i < n; ++i) values[i] = le_float(bytes.data() + 4 * i);
  if (pixels != nullptr) *pixels = static_cast<uint16_t>(n);
  return QUZ_OK;
}

QuzStatus get_full_spectrum(uint16_t* values, int count) {
  uint16_t pixels = g_wavelength_count_cache;
  if (pixels == 0) {
    if (QuzStatus rc = get_wavelength_count(&pixels); rc != QUZ_OK) return rc;
  }
  if (count < pixels) return QUZ_ERR_INVALID;
  std::vector<uint8_t> payload;
  try {
    payload.assign(kReplyCapacity, 0);
  } catch (const std::bad_alloc&) {
    return QUZ_ERR_INVALID;
  }
  const uint8_t cmd = kCmdSpectrum;
  int len = 0;
  if (QuzStatus rc =
          send_command_with_expected_payload(&cmd, 1, payload.data(), &len, kReplyCapacity,
                                             spectrum_read_timeout_ms(), pixels * 2 + 12);
      rc != QUZ_OK) {
    return rc;
  }
  return decode_spectrum(payload.data(), len, pixels, values);
}

QuzStatus flash_read(int sector, uint8_t* buffer, int length) {
  if (buffer == nullptr || length < 1) return QUZ_ERR_INVALID;
  const uint8_t frame[4] = {kQuery, kCmdFlash, static_cast<uint8_t>(sector >> 8),
                            static_cast<uint8_t>(sector)};
  int n = 0;
  if (QuzStatus rc = send(frame, 4, buffer, &n, length, kFlashTimeoutMs); rc != QUZ_OK) return rc;
  return n;
}

QuzStatus flash_write(int sector, const uint8_t* data, int length) {
  if (data == nullptr || length < 1 || length > kMaxCommandBytes - 3) return QUZ_ERR_INVALID;
  std::vector<uint8_t> frame(static_cast<size_t>(length) + 3);
  frame[0] = kCmdFlash;
  put_be16(frame.data() + 1, static_cast<uint16_t>(sector));
  std::memcpy(frame.data() + 3, data, static_cast<size_t>(length));
  return send(frame.data(), static_cast<int>(frame.size()), nullptr, nullptr, 0, kFlashTimeoutMs);
}

QuzStatus probe() {
  uint8_t b[32];
  int n = 0;
  if (QuzStatus rc = get_command(kCmdHardware, b, &n, 32); rc != QUZ_OK) return rc;
  return n >= 1 ? QUZ_OK : QUZ_ERR_TRANSPORT;
}

}  // namespace quz::nir
