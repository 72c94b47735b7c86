// The NIR family's byte-command protocol: framing with CRC-16, the two ways a reply is read,
// and the NIR side of every export the family offers. Callers check open state and pointers.
#pragma once

#include <cstdint>

#include "quz.h"

namespace quz::nir {

inline constexpr int kSetTimeoutMs = 300;
inline constexpr int kQueryTimeoutMs = 500;
inline constexpr int kFlashTimeoutMs = 1000;
inline constexpr int kMaxCommandBytes = 8190;
inline constexpr int kReplyCapacity = 16384;
inline constexpr uint8_t kAck = 0x06;

// One exchange. expected >= 0 reads exactly that payload plus ack and CRC; -1 reads until the
// line has been quiet for timeout_ms.
QuzStatus send_command_with_expected_payload(const uint8_t* command, int length, uint8_t* dest,
                                             int* out_len, int capacity, int timeout_ms,
                                             int expected);
// Checks a received reply (CRC-16, acknowledge) and hands its payload out.
QuzStatus decode_reply(const uint8_t* reply, int got, uint8_t* dest, int* out_len, int capacity);
// Takes exactly `pixels` counts after the optional header of a spectrum payload.
QuzStatus decode_spectrum(const uint8_t* payload, int len, int pixels, uint16_t* values);
QuzStatus read_available(uint8_t* buffer, int size, int* out_len, int quiet_ms);

QuzStatus set_integration_time(uint32_t us);
QuzStatus get_integration_time(uint32_t* us);
QuzStatus set_average_number(uint8_t n);
QuzStatus get_average_number(uint8_t* n);
QuzStatus set_level_output(uint8_t level);
QuzStatus get_level_output(uint8_t* level);
QuzStatus set_flash_write_protect();
QuzStatus get_flash_write_protect(int* open);
QuzStatus reset_device();
QuzStatus get_calibration_coefficients(double out[4]);
QuzStatus get_temperature(float* degrees);
QuzStatus get_hardware_version(char* buffer, int size);
// The model text, or "NIR" when the device answers without one; the exchange's status when it
// failed.
QuzStatus get_device_model(char* buffer, int size);
QuzStatus get_wavelength_count(uint16_t* count);
// The whole wavelength table; `count` must hold the pixel count.
QuzStatus get_wavelength_table(double* values, int count, uint16_t* pixels);
QuzStatus get_full_spectrum(uint16_t* values, int count);
QuzStatus flash_read(int sector, uint8_t* buffer, int length);
QuzStatus flash_write(int sector, const uint8_t* data, int length);
// Family probe: 0 when the hardware-version command brings at least one payload byte, else the
// exchange's failure (-9 when nothing arrived).
QuzStatus probe();

}  // namespace quz::nir
