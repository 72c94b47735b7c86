// Identity, calibration, acquisition settings, wavelength tables, spectra and the selected
// wavelength range, for both families.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "quz_device.h"
#include "quz_nir.h"
#include "quz_protocol.h"

namespace quz {
namespace {

// These select the register group of a UV-VIS request; the address is an offset within it. The
// same offset means different things in different groups: 0x10 in the live group is the average
// number, which the stored group keeps at 0x01.
constexpr uint8_t kLive = 0xC1;
constexpr uint8_t kStored = 0xC2;
constexpr uint8_t kWavelengths = 0xC5;
// The transport code compares against this same value to pick the long spectrum time-out, so the
// two constants must stay equal.
constexpr uint8_t kSpectrum = 0xC6;

// The local buffer limits `words` to 4. The device's bytes need no terminator, because copy_text
// cuts them to `size - 1` and adds one.
QuzStatus read_text(uint8_t reg, uint32_t address, uint16_t words, char* buffer, int size) {
  uint8_t b[16];
  if (QuzStatus rc = uv_read_words(reg, address, words, b); rc != QUZ_OK) return rc;
  copy_text(buffer, size, reinterpret_cast<const char*>(b), words * 4);
  return QUZ_OK;
}

// Small settings occupy a whole word with the value in its last byte, the layout
// uv_write_byte_word sends. `out` is left untouched on failure.
QuzStatus read_byte3(uint8_t reg, uint32_t address, uint8_t* out) {
  uint8_t b[4];
  if (QuzStatus rc = uv_read_words(reg, address, 1, b); rc != QUZ_OK) return rc;
  *out = b[3];
  return QUZ_OK;
}

QuzStatus read_u32(uint8_t reg, uint32_t address, uint32_t* out) {
  uint8_t b[4];
  if (QuzStatus rc = uv_read_words(reg, address, 1, b); rc != QUZ_OK) return rc;
  *out = be32(b);
  return QUZ_OK;
}

// One whole spectrum of exactly `pixels` values. A reply that brings fewer is a failure:
// handing back a half-filled array as a spectrum would show stale counts as light.
QuzStatus read_spectrum(uint16_t* values, int pixels) {
  // Must come before the query: the spectrum time-out is computed from the exposure time and
  // average number, and unknown values could make it too short for a long exposure.
  read_unknown_exposure();
  if (is_nir()) return nir::get_full_spectrum(values, pixels);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[4096]);
  if (!scratch) return QUZ_ERR_INVALID;
  int got = 0;
  // Asks for 1024 words, which is 4096 bytes or 2048 two-byte counts, whatever `pixels` is; the
  // surplus is dropped below.
  if (QuzStatus rc = uv_query(kSpectrum, 0, 1024, scratch.get(), 4096, &got); rc != QUZ_OK) {
    return rc;
  }
  if (got / 2 < pixels) return QUZ_ERR_TRANSPORT;
  for (int i = 0; i < pixels; ++i) values[i] = be16(scratch.get() + 2 * i);
  return QUZ_OK;
}

// The whole wavelength table of exactly `pixels` values (same rule as spectra).
QuzStatus read_wavelengths(double* values, int pixels) {
  if (is_nir()) {
    uint16_t n = 0;
    // The NIR table goes to a temporary of full size first, so a table that turns out too short
    // leaves the caller's array unchanged.
    std::vector<double> table(kMaxPixels);
    if (QuzStatus rc = nir::get_wavelength_table(table.data(), kMaxPixels, &n); rc != QUZ_OK) {
      return rc;
    }
    if (n < pixels) return QUZ_ERR_TRANSPORT;
    std::memcpy(values, table.data(), sizeof(double) * static_cast<size_t>(pixels));
    return QUZ_OK;
  }
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[8192]);
  if (!scratch) return QUZ_ERR_INVALID;
  int got = 0;
  // 2048 words are 8192 bytes, or 2048 four-byte floats. Unlike the spectrum counts, these come
  // low byte first and are widened to double.
  if (QuzStatus rc = uv_query(kWavelengths, 0, 2048, scratch.get(), 8192, &got); rc != QUZ_OK) {
    return rc;
  }
  if (got / 4 < pixels) return QUZ_ERR_TRANSPORT;
  for (int i = 0; i < pixels; ++i) values[i] = le_float(scratch.get() + 4 * i);
  return QUZ_OK;
}

// A pixel count the library can hold: a device claiming more than the data areas carry is
// answering nonsense.
QuzStatus usable_pixel_count(uint16_t* pixels) {
  if (QuzStatus rc = pixel_count(pixels); rc != QUZ_OK) return rc;
  return (*pixels == 0 || *pixels > kMaxPixels) ? QUZ_ERR_TRANSPORT : QUZ_OK;
}

}  // namespace

// A cached 0 means "not known yet" and leads to a query. The count is passed on unchecked, so code
// that sizes or fills arrays goes through usable_pixel_count instead.
QuzStatus pixel_count(uint16_t* count) {
  if (g_wavelength_count_cache != 0) {
    *count = g_wavelength_count_cache;
    return QUZ_OK;
  }
  return quz_get_wavelength_count(count);
}

// Reads back whichever exposure settings are marked as unread. Results and errors are dropped on
// purpose: on UV-VIS the getters record what they read through cache_integration and
// cache_average, and a spectrum can still be tried without them.
void read_unknown_exposure() {
  const bool integration = g_integration_unread;
  const bool average = g_average_unread;
  // Cleared before the reads, so a setting that cannot be read is tried once and does not delay
  // every later spectrum, until something marks it again.
  g_integration_unread = g_average_unread = false;
  uint32_t us = 0;
  uint8_t n = 0;
  if (integration) quz_get_integration_time(&us);
  if (average) quz_get_average_number(&n);
}

}  // namespace quz

using namespace quz;

extern "C" {

QuzStatus quz_get_device_model(char* buffer, int size) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  // A size of 1 would hold nothing but the terminator, so it is refused like a null buffer. The
  // other text getters keep the same rule.
  if (buffer == nullptr || size <= 1) return QUZ_ERR_INVALID;
  return is_nir() ? nir::get_device_model(buffer, size) : read_text(kLive, 0x46, 4, buffer, size);
}

QuzStatus quz_get_serial_number(char* buffer, int size) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (buffer == nullptr || size <= 1) return QUZ_ERR_INVALID;
  // Answers with a fixed text and no exchange with the device. With a size of 3 the caller gets
  // "NI".
  if (is_nir()) {
    copy_text(buffer, size, "NIR", 3);
    return QUZ_OK;
  }
  return read_text(kStored, 0x04, 3, buffer, size);
}

QuzStatus quz_get_hardware_version(char* buffer, int size) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (buffer == nullptr || size <= 1) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_hardware_version(buffer, size);
  uint8_t b[8];
  if (QuzStatus rc = uv_read_words(kLive, 0x41, 2, b); rc != QUZ_OK) return rc;
  char text[16];
  // Formats the first four of the eight bytes read, as hex: 01 02 0A 10 becomes "01.02.0A.10".
  // That is 11 characters, which fits `text`; copy_text then cuts it to the caller's size.
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X", b[0], b[1], b[2], b[3]);
  copy_text(buffer, size, text, static_cast<int>(std::strlen(text)));
  return QUZ_OK;
}

QuzStatus quz_get_detector_serial_number(char* buffer, int size) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (buffer == nullptr || size <= 1) return QUZ_ERR_INVALID;
  return read_text(kLive, 0x44, 2, buffer, size);
}

QuzStatus quz_get_temperature(float* degrees) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (degrees == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_temperature(degrees);
  uint8_t b[4];
  if (QuzStatus rc = uv_read_words(kLive, 0x40, 1, b); rc != QUZ_OK) return rc;
  *degrees = static_cast<float>(be16(b + 2) * 0.0625);
  return QUZ_OK;
}

// Four big-endian doubles fill 8 words, and entry i starts at byte 8 * i. The array parameter is
// really a pointer, so the caller must supply room for four values.
QuzStatus quz_get_calibration_coefficients(double coefficients[4]) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (coefficients == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_calibration_coefficients(coefficients);
  uint8_t b[32];
  if (QuzStatus rc = uv_read_words(kLive, 0x20, 8, b); rc != QUZ_OK) return rc;
  for (int i = 0; i < 4; ++i) coefficients[i] = be_double(b + 8 * i);
  return QUZ_OK;
}

QuzStatus quz_set_integration_time(uint32_t microseconds) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (is_nir()) return nir::set_integration_time(microseconds);
  QuzStatus rc = uv_write_u32(kLive, 0x00, microseconds);
  // Recorded only after a successful write, so a refused value does not replace the remembered
  // one.
  if (rc == QUZ_OK) cache_integration(microseconds);
  return rc;
}

QuzStatus quz_get_integration_time(uint32_t* microseconds) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (microseconds == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_integration_time(microseconds);
  uint32_t v = 0;
  if (QuzStatus rc = read_u32(kLive, 0x00, &v); rc != QUZ_OK) return rc;
  *microseconds = v;
  // A successful read also refreshes the remembered exposure; read_unknown_exposure relies on this
  // side effect.
  cache_integration(v);
  return QUZ_OK;
}

QuzStatus quz_set_average_number(int count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  // Only the low eight bits are used: 257 is sent as 1 and 256 as 0. The time-out calculation
  // treats an average of 0 as 1.
  const auto n = static_cast<uint8_t>(count & 0xFF);
  if (is_nir()) return nir::set_average_number(n);
  QuzStatus rc = uv_write_byte_word(kLive, 0x10, n);
  if (rc == QUZ_OK) cache_average(n);
  return rc;
}

QuzStatus quz_get_average_number(uint8_t* count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (count == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_average_number(count);
  uint8_t v = 0;
  if (QuzStatus rc = read_byte3(kLive, 0x10, &v); rc != QUZ_OK) return rc;
  *count = v;
  cache_average(v);
  return QUZ_OK;
}

QuzStatus quz_set_level_output(uint8_t level) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  return is_nir() ? nir::set_level_output(level) : uv_write_byte_word(kLive, 0x11, level);
}

QuzStatus quz_get_level_output(uint8_t* level) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (level == nullptr) return QUZ_ERR_INVALID;
  return is_nir() ? nir::get_level_output(level) : read_byte3(kLive, 0x11, level);
}

// After a successful UV-VIS reset, the remembered selection, pixel count and exposure may no
// longer match the device, so they are dropped. If the write fails they are kept.
QuzStatus quz_reset_device(void) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (is_nir()) return nir::reset_device();
  QuzStatus rc = uv_write_u32(kLive, 0x13, kResetGuardWord);
  if (rc == QUZ_OK) {
    clear_selection_and_pixels();
    forget_exposure();
  }
  return rc;
}

// On UV-VIS this asks the device each time and refreshes the cache that pixel_count reads. The
// value sits in the low half of the word and is not range-checked here.
QuzStatus quz_get_wavelength_count(uint16_t* count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (count == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) return nir::get_wavelength_count(count);
  uint8_t b[4];
  if (QuzStatus rc = uv_read_words(kStored, 0x0B, 1, b); rc != QUZ_OK) return rc;
  *count = g_wavelength_count_cache = be16(b + 2);
  return QUZ_OK;
}

// UV-VIS devices report the two limits directly as doubles. For NIR they are derived from the
// first and last table entries.
QuzStatus quz_get_full_wavelength_range(double* min_nm, double* max_nm) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (min_nm == nullptr || max_nm == nullptr) return QUZ_ERR_INVALID;
  if (is_nir()) {
    std::vector<double> table(kMaxPixels);
    uint16_t n = 0;
    if (QuzStatus rc = nir::get_wavelength_table(table.data(), kMaxPixels, &n); rc != QUZ_OK) {
      return rc;
    }
    if (n == 0) return QUZ_ERR_TRANSPORT;
    double lo = table[0], hi = table[n - 1];
    // A table may run from long to short wavelengths; swapping keeps `min_nm` the smaller one.
    if (hi < lo) std::swap(lo, hi);
    *min_nm = lo;
    *max_nm = hi;
    return QUZ_OK;
  }
  uint8_t b[16];
  if (QuzStatus rc = uv_read_words(kStored, 0x0D, 4, b); rc != QUZ_OK) return rc;
  *min_nm = be_double(b);
  *max_nm = be_double(b + 8);
  return QUZ_OK;
}

// `count` is the room in `values`, and may exceed the pixel count. Entries past the last pixel are
// not written: room for 2048 on a 1024-pixel device leaves the upper half as it was.
QuzStatus quz_get_full_wavelength_data(double* values, int count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (values == nullptr || count < 1) return QUZ_ERR_INVALID;
  uint16_t pixels = 0;
  if (QuzStatus rc = usable_pixel_count(&pixels); rc != QUZ_OK) return rc;
  if (count < pixels) return QUZ_ERR_INVALID;
  return read_wavelengths(values, pixels);
}

// Follows the same sizing rule as the wavelength table, so entry i of both arrays belongs to the
// same pixel. A buffer that is too small is refused before any light is measured.
QuzStatus quz_get_full_spectrum_data(uint16_t* values, int count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (values == nullptr || count < 1) return QUZ_ERR_INVALID;
  uint16_t pixels = 0;
  if (QuzStatus rc = usable_pixel_count(&pixels); rc != QUZ_OK) return rc;
  if (count < pixels) return QUZ_ERR_INVALID;
  return read_spectrum(values, pixels);
}

// Turns a wavelength range into pixel indexes that the selected-data getters use later. The
// selection is stored as the last step, so a failure at any point leaves the previous one in
// force.
QuzStatus quz_set_selected_wavelength_range(double min_nm, double max_nm) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  // Written as a negation so that NaN limits fail as well as equal or reversed ones.
  if (!(min_nm < max_nm)) return QUZ_ERR_INVALID;
  double lo = 0, hi = 0;
  if (QuzStatus rc = quz_get_full_wavelength_range(&lo, &hi); rc != QUZ_OK) return rc;
  if (min_nm < lo || max_nm > hi) return QUZ_ERR_INVALID;
  uint16_t pixels = 0;
  // Calls the getter rather than pixel_count, so on UV-VIS the indexes rest on a fresh count, not
  // a cached one.
  if (QuzStatus rc = quz_get_wavelength_count(&pixels); rc != QUZ_OK) return rc;
  if (pixels == 0 || pixels > kMaxPixels) return QUZ_ERR_TRANSPORT;
  std::vector<double> table(pixels);
  if (QuzStatus rc = read_wavelengths(table.data(), pixels); rc != QUZ_OK) return rc;
  // Both limits are inclusive. With a table of 400, 401, 402, 403 and a request for 400.5 to
  // 402.2, `first` is 1, `last` is 2 and the count is 2. On a descending table the first pixel has
  // the longest wavelength.
  int first = -1, last = -1;
  for (int i = 0; i < pixels; ++i) {
    if (min_nm <= table[i] && table[i] <= max_nm) {
      if (first < 0) first = i;
      last = i;
    }
  }
  // A narrow range can lie between two neighbouring pixels and contain none, such as 400.2 to
  // 400.8 above.
  if (first < 0) return QUZ_ERR_INVALID;
  g_selected_range = QuzSelectedRange{min_nm,
                                      max_nm,
                                      table[first],
                                      table[last],
                                      static_cast<uint16_t>(first),
                                      static_cast<uint16_t>(last),
                                      static_cast<uint16_t>(last - first + 1)};
  g_selected_valid = true;
  return QUZ_OK;
}

QuzStatus quz_get_selected_wavelength_range(QuzSelectedRange* range) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (range == nullptr) return QUZ_ERR_INVALID;
  if (!g_selected_valid) return QUZ_ERR_NOTHING;
  *range = g_selected_range;
  return QUZ_OK;
}

// Returns the wavelengths of the selected pixels, `sel.count` of them. NIR reads the whole table
// and cuts out the range, while UV-VIS asks the device for just that part.
QuzStatus quz_get_selected_wavelength_data(double* values, int count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (values == nullptr) return QUZ_ERR_INVALID;
  if (!g_selected_valid) return QUZ_ERR_NOTHING;
  // Works on a copy, so the indexes stay consistent even if a call made below changes the stored
  // selection.
  const QuzSelectedRange sel = g_selected_range;
  if (count < sel.count) return QUZ_ERR_INVALID;
  if (is_nir()) {
    uint16_t pixels = 0;
    if (QuzStatus rc = usable_pixel_count(&pixels); rc != QUZ_OK) return rc;
    // The device's table may have shrunk since the range was chosen.
    if (sel.first_index + sel.count > pixels) return QUZ_ERR_TRANSPORT;
    std::vector<double> table(pixels);
    if (QuzStatus rc = read_wavelengths(table.data(), pixels); rc != QUZ_OK) return rc;
    std::memcpy(values, table.data() + sel.first_index, sizeof(double) * sel.count);
    return QUZ_OK;
  }
  std::vector<uint8_t> scratch(static_cast<size_t>(sel.count) * 4);
  int got = 0;
  // Each wavelength is a 4-byte float, exactly one word, so the pixel index serves as the address
  // and the pixel count as the word count.
  if (QuzStatus rc = uv_query(kWavelengths, sel.first_index, sel.count, scratch.data(),
                              static_cast<int>(scratch.size()), &got);
      rc != QUZ_OK) {
    return rc;
  }
  if (got / 4 < sel.count) return QUZ_ERR_TRANSPORT;
  for (int i = 0; i < sel.count; ++i) values[i] = le_float(scratch.data() + 4 * i);
  return QUZ_OK;
}

// Reads a whole spectrum and copies out the selected part. Counts are packed two to a word, so a
// pixel index is not a word address as it is for wavelengths.
QuzStatus quz_get_selected_spectrum_data(uint16_t* values, int count) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (values == nullptr) return QUZ_ERR_INVALID;
  if (!g_selected_valid) return QUZ_ERR_NOTHING;
  const QuzSelectedRange sel = g_selected_range;
  if (count < sel.count) return QUZ_ERR_INVALID;
  uint16_t pixels = 0;
  if (QuzStatus rc = quz_get_wavelength_count(&pixels); rc != QUZ_OK) return rc;
  if (pixels == 0 || pixels > kMaxPixels) return QUZ_ERR_TRANSPORT;
  // The device's pixel count may have changed since the range was chosen.
  if (sel.first_index + sel.count > pixels) return QUZ_ERR_TRANSPORT;
  std::vector<uint16_t> spectrum(pixels);
  if (QuzStatus rc = read_spectrum(spectrum.data(), pixels); rc != QUZ_OK) return rc;
  std::memcpy(values, spectrum.data() + sel.first_index, sizeof(uint16_t) * sel.count);
  return QUZ_OK;
}

// Stored settings have their own register group. Writing one leaves the remembered live exposure
// alone, so the spectrum time-out still follows the live values.
QuzStatus quz_set_stored_integration_time(uint32_t microseconds) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  return uv_write_u32(kStored, 0x00, microseconds);
}

QuzStatus quz_get_stored_integration_time(uint32_t* microseconds) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (microseconds == nullptr) return QUZ_ERR_INVALID;
  return read_u32(kStored, 0x00, microseconds);
}

QuzStatus quz_set_stored_average_number(uint8_t count) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  return uv_write_byte_word(kStored, 0x01, count);
}

// The stored average number sits at 0x01, not at the live group's 0x10.
QuzStatus quz_get_stored_average_number(uint8_t* count) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (count == nullptr) return QUZ_ERR_INVALID;
  return read_byte3(kStored, 0x01, count);
}

QuzStatus quz_set_stored_smoothing_width(uint8_t width) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  // The NIR family has no stored smoothing; accepting it keeps callers family-agnostic.
  if (is_nir()) return QUZ_OK;
  return uv_write_byte_word(kStored, 0x02, width);
}

// Not symmetrical with the setter: that accepts a NIR device and does nothing, while this goes
// through need_uvvis, so a caller cannot read back what it set there.
QuzStatus quz_get_stored_smoothing_width(uint8_t* width) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (width == nullptr) return QUZ_ERR_INVALID;
  return read_byte3(kStored, 0x02, width);
}

QuzStatus quz_get_slit_width(uint8_t* width) {
  if (QuzStatus rc = need_uvvis(); rc != QUZ_OK) return rc;
  if (width == nullptr) return QUZ_ERR_INVALID;
  return read_byte3(kStored, 0x03, width);
}

}  // extern "C"
