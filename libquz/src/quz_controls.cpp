// Xenon lamp, external trigger, DAC, USB link, flash sectors and external spectrum capture.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "quz_device.h"
#include "quz_nir.h"
#include "quz_protocol.h"

namespace quz {
namespace {

constexpr uint8_t kLive = 0xC1;
constexpr uint8_t kFlashData = 0xC7;
constexpr uint32_t kFlashCommand = 0x4A;
constexpr uint32_t kCaptureCommand = 0x4C;
constexpr uint8_t kStatusReady = 0xAA;
constexpr uint8_t kStatusFailed = 0xEE;
constexpr int kFlashSectorBytes = 1024;

QuzStatus write_command_block(uint32_t address, uint8_t code, uint16_t argument, uint32_t tail) {
  uint8_t block[8] = {code, 0xDD};
  put_be16(block + 2, argument);
  put_be32(block + 4, tail);
  return uv_write(kLive, address, block, 8);
}

// Waits for the command at `address` to finish: ready, failed (-4), or still busy after the
// last allowed poll (-9).
QuzStatus poll_status(uint32_t address, int polls, int sleep_ms) {
  for (int i = 0; i < polls; ++i) {
    uint8_t b[8];
    if (QuzStatus rc = uv_read_words(kLive, address, 2, b); rc != QUZ_OK) return rc;
    if (b[1] == kStatusReady) return QUZ_OK;
    if (b[1] == kStatusFailed) return QUZ_ERR_TRANSPORT;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
  return QUZ_ERR_TIMEOUT;
}

QuzStatus read_word(uint32_t address, uint8_t* b) { return uv_read_words(kLive, address, 1, b); }

}  // namespace
}  // namespace quz

using namespace quz;

extern "C" {

QuzStatus quz_set_xenon_pulse(uint32_t period_10ns, uint32_t high_10ns) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  uint8_t b[8];
  put_be32(b, period_10ns);
  put_be32(b + 4, high_10ns);
  return uv_write(kLive, 0x01, b, 8);
}

QuzStatus quz_get_xenon_pulse(uint32_t* period_10ns, uint32_t* high_10ns) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (period_10ns == nullptr || high_10ns == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[8];
  if (QuzStatus rc = uv_read_words(kLive, 0x01, 2, b); rc != QUZ_OK) return rc;
  *period_10ns = be32(b);
  *high_10ns = be32(b + 4);
  return QUZ_OK;
}

QuzStatus quz_set_xenon_mode(uint8_t mode) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  return uv_write_byte_word(kLive, 0x03, mode);
}

QuzStatus quz_get_xenon_mode(uint8_t* mode) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (mode == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x03, b); rc != QUZ_OK) return rc;
  *mode = b[3];
  return QUZ_OK;
}

QuzStatus quz_set_external_trigger_config(uint8_t enabled, uint8_t trigger_type,
                                          uint8_t scan_count) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  const uint8_t b[4] = {enabled, trigger_type, 0, scan_count};
  return uv_write(kLive, 0x51, b, 4);
}

QuzStatus quz_get_external_trigger_config(uint8_t* enabled, uint8_t* trigger_type,
                                          uint8_t* scan_count) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (enabled == nullptr || trigger_type == nullptr || scan_count == nullptr) {
    return QUZ_ERR_INVALID;
  }
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x51, b); rc != QUZ_OK) return rc;
  *enabled = b[0];
  *trigger_type = b[1];
  *scan_count = b[3];
  return QUZ_OK;
}

QuzStatus quz_get_spectrum_capture_status(uint64_t* status) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (status == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[8];
  if (QuzStatus rc = uv_read_words(kLive, 0x52, 2, b); rc != QUZ_OK) return rc;
  *status = (uint64_t{be32(b)} << 32) | be32(b + 4);
  return QUZ_OK;
}

QuzStatus quz_set_dac_voltage(uint16_t code) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  return uv_write_u32(kLive, 0x64, uint32_t{code} << 20);
}

QuzStatus quz_get_dac_voltage(uint16_t* code) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (code == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x64, b); rc != QUZ_OK) return rc;
  *code = static_cast<uint16_t>(be32(b) >> 20);
  return QUZ_OK;
}

QuzStatus quz_set_usb_baud_rate(uint16_t rate) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  return uv_write_u32(kLive, 0x43, rate);
}

QuzStatus quz_get_usb_baud_rate(uint16_t* rate) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (rate == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x43, b); rc != QUZ_OK) return rc;
  *rate = be16(b + 2);
  return QUZ_OK;
}

QuzStatus quz_get_usb_status(int* good) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (good == nullptr) return QUZ_ERR_INVALID;
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x50, b); rc != QUZ_OK) return rc;
  *good = b[3] == 0xAA ? 1 : 0;
  return QUZ_OK;
}

QuzStatus quz_set_flash_write_protect(void) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (is_nir()) return nir::set_flash_write_protect();
  return uv_write_byte_word(kLive, 0x12, kFlashGuardByte);
}

QuzStatus quz_get_flash_write_protect(int* open) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (open == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_flash_write_protect(open);
  uint8_t b[4];
  if (QuzStatus rc = read_word(0x12, b); rc != QUZ_OK) return rc;
  *open = b[3] == kFlashGuardByte ? 1 : 0;
  return QUZ_OK;
}

QuzStatus quz_flash_read(int sector, uint8_t* buffer, int length) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (is_nir()) return nir::flash_read(sector, buffer, length);
  if (buffer == nullptr || length < 0) return QUZ_ERR_INVALID;
  if (QuzStatus rc = write_command_block(kFlashCommand, 0xC0, static_cast<uint16_t>(sector), 0);
      rc != QUZ_OK) {
    return rc;
  }
  if (QuzStatus rc = poll_status(kFlashCommand, 50, 50); rc != QUZ_OK) return rc;
  int words = (length + 3) / 4;
  if (words > kFlashSectorBytes / 4) words = kFlashSectorBytes / 4;
  int got = 0;
  if (QuzStatus rc = uv_query(kFlashData, 0, static_cast<uint16_t>(words), buffer, length, &got);
      rc != QUZ_OK) {
    return rc;
  }
  return got;
}

QuzStatus quz_flash_write(int sector, const uint8_t* data, int length) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (is_nir()) return nir::flash_write(sector, data, length);
  // A sector write must fit one request packet; refuse before touching the protection.
  if (length < 0 || length > kMaxWriteDataBytes || (length > 0 && data == nullptr)) {
    return QUZ_ERR_INVALID;
  }
  if (QuzStatus rc = uv_write_byte_word(kLive, 0x12, kFlashGuardByte); rc != QUZ_OK) return rc;
  if (QuzStatus rc = uv_write(kFlashData, 0, data, length); rc != QUZ_OK) return rc;
  const uint32_t crc = quz_crc32(data, length);
  if (QuzStatus rc = write_command_block(kFlashCommand, 0xCF, static_cast<uint16_t>(sector), crc);
      rc != QUZ_OK) {
    return rc;
  }
  return poll_status(kFlashCommand, 50, 50);
}

QuzStatus quz_external_spectrum_control(int value, uint16_t* values, int count) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (count < 0 || (count > 0 && values == nullptr)) return QUZ_ERR_INVALID;
  read_unknown_exposure();
  if (QuzStatus rc = write_command_block(kCaptureCommand, 0xC0, static_cast<uint16_t>(value), 0);
      rc != QUZ_OK) {
    return rc;
  }
  if (QuzStatus rc = poll_status(kCaptureCommand, 200, 10); rc != QUZ_OK) return rc;
  std::vector<uint8_t> scratch(4096);
  int got = 0;
  if (QuzStatus rc = uv_query(0xC6, 0, 1024, scratch.data(), 4096, &got); rc != QUZ_OK) return rc;
  int n = got / 2;
  if (n > count) n = count;
  for (int i = 0; i < n; ++i) values[i] = be16(scratch.data() + 2 * i);
  return n * 2;
}

}  // extern "C"
