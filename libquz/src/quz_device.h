// Module state of one loaded copy and the internal routines the export files share.
#pragma once

#include <cstdint>

#include "d2xx_api.h"
#include "quz.h"

namespace quz {

inline constexpr int kUvvisCapabilities = 0x7FFF;
inline constexpr int kNirCapabilities = 0x1FF;
inline constexpr int kMaxListedDevices = 64;
inline constexpr int kMaxPixels = 2048;

// Fixed by the device firmware: the byte that opens flash writes and the reset request word.
inline constexpr uint8_t kFlashGuardByte = 0x5A;
inline constexpr uint32_t kResetGuardWord = 0x52535421;  // "RST!"

// One device per loaded copy; callers serialise every call into a copy.
extern FT_HANDLE g_ft_handle;
extern int g_device_open;
extern int g_device_protocol;
extern int g_protocol_preference;
extern int g_device_capabilities;
extern uint32_t g_current_integration_us;
extern uint8_t g_current_average_number;
extern bool g_integration_unread;
extern bool g_average_unread;
extern uint16_t g_wavelength_count_cache;
extern bool g_selected_valid;
extern QuzSelectedRange g_selected_range;

inline bool is_nir() { return g_device_protocol == QUZ_PROTOCOL_NIR; }
inline void clear_selection_and_pixels() {
  g_selected_valid = false;
  g_selected_range = QuzSelectedRange{};
  g_wavelength_count_cache = 0;
}
inline void cache_integration(uint32_t us) {
  g_current_integration_us = us;
  g_integration_unread = false;
}
inline void cache_average(uint8_t n) {
  g_current_average_number = n == 0 ? 1 : n;
  g_average_unread = false;
}
// After open or reset the cached values may belong to another device or to the settings before
// the reset; they are read again before the next spectrum rather than at once, because each
// NIR read waits out its quiet time and would double the time an open takes.
inline void forget_exposure() { g_integration_unread = g_average_unread = true; }

// 0 when a device is open, else -3.
inline QuzStatus need_open() { return g_device_open ? QUZ_OK : QUZ_ERR_NOT_OPEN; }
// 0 when an UV-VIS device is open; -3 closed, -11 on NIR.
inline QuzStatus need_uvvis() {
  if (!g_device_open) return QUZ_ERR_NOT_OPEN;
  return is_nir() ? QUZ_ERR_UNSUPPORTED : QUZ_OK;
}

// Copies n device bytes as text, cut to fit the caller's buffer and always terminated.
void copy_text(char* buffer, int size, const char* text, int n);

// --- Transport (quz_transport.cpp) ---
double perf_now_ms();
uint32_t spectrum_read_timeout_ms();
void set_timeouts(unsigned long read_ms, unsigned long write_ms);
void purge();
QuzStatus ft_read_exact(uint8_t* buffer, int n);
QuzStatus ft_write_all(const uint8_t* buffer, int n);
// One UV-VIS exchange: a query of `words` words, or a write of `data`.
QuzStatus send_and_recv(uint8_t reg, uint32_t address, const uint8_t* data, int data_len,
                        bool query, uint16_t words, uint8_t* dest, int capacity, int* out_len);
inline QuzStatus uv_query(uint8_t reg, uint32_t address, uint16_t words, uint8_t* dest,
                          int capacity, int* got) {
  return send_and_recv(reg, address, nullptr, 0, true, words, dest, capacity, got);
}
inline QuzStatus uv_write(uint8_t reg, uint32_t address, const uint8_t* data, int len) {
  return send_and_recv(reg, address, data, len, false, 0, nullptr, 0, nullptr);
}
// Reads exactly `words` words of a fixed-size register; fewer bytes than asked is -4.
QuzStatus uv_read_words(uint8_t reg, uint32_t address, uint16_t words, uint8_t* dest);
// Writes one word whose last byte carries the value (bytes 0-2 zero).
QuzStatus uv_write_byte_word(uint8_t reg, uint32_t address, uint8_t value);
QuzStatus uv_write_u32(uint8_t reg, uint32_t address, uint32_t value);

// --- Shared device reads (quz_settings.cpp) ---
QuzStatus pixel_count(uint16_t* count);  // the cache, or a device read when empty
// Reads what forget_exposure left unknown, once: a device that does not answer keeps the old
// values, and its spectrum read fails on its own.
void read_unknown_exposure();

}  // namespace quz
