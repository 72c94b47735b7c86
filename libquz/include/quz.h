/* libquz: device library for Tolvex UV-VIS and NIR spectrometers over FTDI D2XX.
 *
 * Plain C interface. Every device operation returns a QuzStatus: 0 on success, a negative
 * code on failure (a few return a positive count, as noted). All buffers belong to the
 * caller; array lengths are element counts unless noted; text outputs are always
 * NUL-terminated and cut to fit.
 *
 * One loaded copy of the library drives one open device and is not thread-safe: callers
 * serialise their calls. Load several copies from different paths to drive several devices.
 */
#ifndef QUZ_H
#define QUZ_H

#include <stdint.h>

#if defined(_WIN32)
#define QUZ_API __declspec(dllexport)
#else
#define QUZ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QuzStatus;

enum {
  QUZ_OK = 0,
  QUZ_ERR_NOTHING = -1,         /* no selection; packet too short or wrong preamble */
  QUZ_ERR_NOT_FOUND = -2,       /* no such FTDI device */
  QUZ_ERR_NOT_OPEN = -3,        /* no device open (or preference change while open) */
  QUZ_ERR_TRANSPORT = -4,       /* driver failure or unusable reply */
  QUZ_ERR_INVALID = -5,         /* invalid argument or no memory */
  QUZ_ERR_OPEN_FAILED = -6,     /* the driver could not open the device */
  QUZ_ERR_CRC = -7,             /* CRC mismatch */
  QUZ_ERR_PREAMBLE = -8,        /* reply does not start with the preamble */
  QUZ_ERR_TIMEOUT = -9,         /* nothing arrived in time */
  QUZ_ERR_WRITE_PROTECT = -10,  /* flash write protection not open */
  QUZ_ERR_UNSUPPORTED = -11     /* the open family lacks this operation */
};

enum { QUZ_PROTOCOL_UVVIS = 1, QUZ_PROTOCOL_NIR = 2, QUZ_PROTOCOL_UNKNOWN = 255 };
enum { QUZ_PREFER_DETECT = 0, QUZ_PREFER_UVVIS = 1, QUZ_PREFER_NIR = 2 };

#define QUZ_RAW_CAPACITY 16384
#define QUZ_DATA_CAPACITY 8192

typedef struct QuzDeviceInfo {
  int32_t protocol;
  int32_t capabilities;
  char family_name[32];
  char model[32];
  char serial_number[32];
  char hardware_version[64];
} QuzDeviceInfo;

typedef struct QuzSelectedRange {
  double requested_min_nm;
  double requested_max_nm;
  double first_nm;
  double last_nm;
  uint16_t first_index;
  uint16_t last_index;
  uint16_t count;
} QuzSelectedRange;

typedef struct QuzParsedPacket {
  uint8_t raw[QUZ_RAW_CAPACITY];
  int32_t raw_length;
  uint8_t preamble[8];
  uint8_t version;
  uint16_t target;
  uint16_t source;
  uint8_t service;
  uint8_t file_serial;
  uint16_t file_length;
  uint16_t data_length;
  uint16_t packet_count;
  uint16_t packet_index;
  uint8_t reg;
  uint32_t address;
  uint8_t status;
  uint8_t reply_code;
  uint8_t data[QUZ_DATA_CAPACITY];
  int32_t data_bytes;
  uint32_t crc;
  int32_t preamble_valid;
  int32_t crc_valid;
} QuzParsedPacket;

/* Packet layer (no device needed). */
QUZ_API uint32_t quz_crc32(const uint8_t* data, int length);
QUZ_API QuzStatus quz_parse_response(const uint8_t* data, int length, QuzParsedPacket* out);
QUZ_API const char* quz_srv_name(int code);
QUZ_API const char* quz_ans_reply_name(int code);
QUZ_API void quz_dump_hex(const uint8_t* data, int length);
QUZ_API void quz_print_parsed(const QuzParsedPacket* packet);

/* Discovery and session. */
QUZ_API int quz_scan_devices(void);
QUZ_API QuzStatus quz_get_chip_serial_by_index(int index, char* buffer, int size);
QUZ_API QuzStatus quz_open_device(int index);
QUZ_API QuzStatus quz_open_device_by_chip_serial(const char* chip_serial);
QUZ_API void quz_close_device(void);
QUZ_API int quz_is_open(void);
QUZ_API QuzStatus quz_set_protocol_preference(int preference);
QUZ_API QuzStatus quz_get_device_protocol(int* protocol);
QUZ_API QuzStatus quz_get_capabilities(int* capabilities);
QUZ_API QuzStatus quz_get_device_info(QuzDeviceInfo* info);

/* Identity and calibration. */
QUZ_API QuzStatus quz_get_device_model(char* buffer, int size);
QUZ_API QuzStatus quz_get_serial_number(char* buffer, int size);
QUZ_API QuzStatus quz_get_hardware_version(char* buffer, int size);
QUZ_API QuzStatus quz_get_detector_serial_number(char* buffer, int size);
QUZ_API QuzStatus quz_get_temperature(float* degrees);
QUZ_API QuzStatus quz_get_calibration_coefficients(double coefficients[4]);

/* Acquisition and settings. */
QUZ_API QuzStatus quz_set_integration_time(uint32_t microseconds);
QUZ_API QuzStatus quz_get_integration_time(uint32_t* microseconds);
QUZ_API QuzStatus quz_set_average_number(int count);
QUZ_API QuzStatus quz_get_average_number(uint8_t* count);
QUZ_API QuzStatus quz_set_level_output(uint8_t level);
QUZ_API QuzStatus quz_get_level_output(uint8_t* level);
QUZ_API QuzStatus quz_reset_device(void);
QUZ_API QuzStatus quz_get_wavelength_count(uint16_t* count);
QUZ_API QuzStatus quz_get_full_wavelength_range(double* min_nm, double* max_nm);
QUZ_API QuzStatus quz_get_full_wavelength_data(double* values, int count);
QUZ_API QuzStatus quz_get_full_spectrum_data(uint16_t* values, int count);
QUZ_API QuzStatus quz_set_selected_wavelength_range(double min_nm, double max_nm);
QUZ_API QuzStatus quz_get_selected_wavelength_range(QuzSelectedRange* range);
QUZ_API QuzStatus quz_get_selected_wavelength_data(double* values, int count);
QUZ_API QuzStatus quz_get_selected_spectrum_data(uint16_t* values, int count);
QUZ_API QuzStatus quz_set_stored_integration_time(uint32_t microseconds);
QUZ_API QuzStatus quz_get_stored_integration_time(uint32_t* microseconds);
QUZ_API QuzStatus quz_set_stored_average_number(uint8_t count);
QUZ_API QuzStatus quz_get_stored_average_number(uint8_t* count);
QUZ_API QuzStatus quz_set_stored_smoothing_width(uint8_t width);
QUZ_API QuzStatus quz_get_stored_smoothing_width(uint8_t* width);
QUZ_API QuzStatus quz_get_slit_width(uint8_t* width);

/* Lamp, trigger, DAC, USB, flash and external capture. */
QUZ_API QuzStatus quz_set_xenon_pulse(uint32_t period_10ns, uint32_t high_10ns);
QUZ_API QuzStatus quz_get_xenon_pulse(uint32_t* period_10ns, uint32_t* high_10ns);
QUZ_API QuzStatus quz_set_xenon_mode(uint8_t mode);
QUZ_API QuzStatus quz_get_xenon_mode(uint8_t* mode);
QUZ_API QuzStatus quz_set_external_trigger_config(uint8_t enabled, uint8_t trigger_type,
                                                  uint8_t scan_count);
QUZ_API QuzStatus quz_get_external_trigger_config(uint8_t* enabled, uint8_t* trigger_type,
                                                  uint8_t* scan_count);
QUZ_API QuzStatus quz_get_spectrum_capture_status(uint64_t* status);
QUZ_API QuzStatus quz_set_dac_voltage(uint16_t code);
QUZ_API QuzStatus quz_get_dac_voltage(uint16_t* code);
QUZ_API QuzStatus quz_set_usb_baud_rate(uint16_t rate);
QUZ_API QuzStatus quz_get_usb_baud_rate(uint16_t* rate);
QUZ_API QuzStatus quz_get_usb_status(int* good);
QUZ_API QuzStatus quz_set_flash_write_protect(void);
QUZ_API QuzStatus quz_get_flash_write_protect(int* open);
/* Returns the number of bytes placed (positive) on success. */
QUZ_API QuzStatus quz_flash_read(int sector, uint8_t* buffer, int length);
QUZ_API QuzStatus quz_flash_write(int sector, const uint8_t* data, int length);
/* Returns the number of bytes of counts placed (2 x values) on success. */
QUZ_API QuzStatus quz_external_spectrum_control(int value, uint16_t* values, int count);

#ifdef __cplusplus
}
#endif

#endif /* QUZ_H */
