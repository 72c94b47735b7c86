// Module state, device discovery, open and close, and family detection.
#include "quz_device.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "d2xx.h"
#include "quz_nir.h"

namespace quz {

FT_HANDLE g_ft_handle = nullptr;
int g_device_open = 0;
int g_device_protocol = QUZ_PROTOCOL_UNKNOWN;
int g_protocol_preference = QUZ_PREFER_DETECT;
int g_device_capabilities = 0;
uint32_t g_current_integration_us = 10000;
uint8_t g_current_average_number = 1;
bool g_integration_unread = false;
bool g_average_unread = false;
uint16_t g_wavelength_count_cache = 0;
bool g_selected_valid = false;
QuzSelectedRange g_selected_range{};

namespace {

struct DeviceList {
  std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[]> nodes;
  int count = 0;
};

// The driver fills as many nodes as it counted, so the array is sized to its count; only
// the first 64 are ever used.
DeviceList list_devices() {
  DeviceList list;
  const D2xx* ft = d2xx();
  if (ft == nullptr) return list;
  uint32_t counted = 0;
  if (ft->CreateDeviceInfoList(&counted) != FT_OK || counted == 0) return list;
  // Room for a few more than counted: a device plugged in between the two calls must not
  // make the driver write past the array.
  const uint32_t room = counted + 16;
  list.nodes.reset(new (std::nothrow) FT_DEVICE_LIST_INFO_NODE[room]());
  if (!list.nodes) return list;
  uint32_t filled = room;
  if (ft->GetDeviceInfoList(list.nodes.get(), &filled) != FT_OK) return DeviceList{};
  if (filled > room) filled = room;
  list.count = static_cast<int>(filled < kMaxListedDevices ? filled : kMaxListedDevices);
  return list;
}

// Driver text fields are fixed arrays that a driver may leave unterminated.
int field_length(const char* field, int size) {
  const void* nul = std::memchr(field, '\0', static_cast<size_t>(size));
  return nul ? static_cast<int>(static_cast<const char*>(nul) - field) : size;
}

const char* family_text(int protocol) {
  switch (protocol) {
    case QUZ_PROTOCOL_UVVIS:
      return "UVVIS_QUZ";
    case QUZ_PROTOCOL_NIR:
      return "NIR_LEGACY";
    default:
      return "UNKNOWN";
  }
}

QuzStatus settle_family(int protocol) {
  g_device_protocol = protocol;
  g_device_capabilities = protocol == QUZ_PROTOCOL_NIR ? kNirCapabilities : kUvvisCapabilities;
  return QUZ_OK;
}

// The family of the open device, or the failure when neither probe brought an answer: a device
// that says nothing is not a spectrometer that can be used, whatever its chip reports.
QuzStatus detect_family() {
  g_device_protocol = QUZ_PROTOCOL_UNKNOWN;
  g_device_capabilities = 0;
  if (g_protocol_preference == QUZ_PREFER_UVVIS) return settle_family(QUZ_PROTOCOL_UVVIS);
  if (g_protocol_preference == QUZ_PREFER_NIR) return settle_family(QUZ_PROTOCOL_NIR);
  uint8_t model[16];
  int got = 0;
  const QuzStatus uv = uv_query(0xC1, 0x46, 4, model, sizeof model, &got);
  if (uv == QUZ_OK && got >= 16) return settle_family(QUZ_PROTOCOL_UVVIS);
  const QuzStatus nir = nir::probe();
  if (nir == QUZ_OK) return settle_family(QUZ_PROTOCOL_NIR);
  return uv == QUZ_ERR_TIMEOUT && nir == QUZ_ERR_TIMEOUT ? QUZ_ERR_TIMEOUT : QUZ_ERR_TRANSPORT;
}

// The failure of an identity whose every device read failed: a time-out when the device never
// answered, otherwise what the first read that got an answer failed with, as that read answers
// on its own (a CRC mismatch stays one).
QuzStatus identity_failure(std::initializer_list<QuzStatus> reads) {
  for (QuzStatus rc : reads) {
    if (rc == QUZ_OK) return QUZ_OK;
  }
  for (QuzStatus rc : reads) {
    if (rc != QUZ_ERR_TIMEOUT) return rc;
  }
  return QUZ_ERR_TIMEOUT;
}

}  // namespace
}  // namespace quz

using namespace quz;

extern "C" {

int quz_scan_devices(void) {
  const DeviceList list = list_devices();
  for (int i = 0; i < list.count; ++i) {
    const FT_DEVICE_LIST_INFO_NODE& n = list.nodes[i];
    std::printf("[%d] %.*s (SN: %.*s)\n", i, field_length(n.Description, 64), n.Description,
                field_length(n.SerialNumber, 16), n.SerialNumber);
  }
  std::fflush(stdout);
  return list.count;
}

QuzStatus quz_get_chip_serial_by_index(int index, char* buffer, int size) {
  if (index < 0 || buffer == nullptr || size <= 1) return QUZ_ERR_INVALID;
  const DeviceList list = list_devices();
  if (index >= list.count) return QUZ_ERR_NOT_FOUND;
  const FT_DEVICE_LIST_INFO_NODE& n = list.nodes[index];
  copy_text(buffer, size, n.SerialNumber, field_length(n.SerialNumber, 16));
  return QUZ_OK;
}

QuzStatus quz_open_device(int index) {
  if (g_device_open || g_ft_handle != nullptr) quz_close_device();
  const D2xx* ft = d2xx();
  FT_HANDLE handle = nullptr;
  if (ft == nullptr || ft->Open(index, &handle) != FT_OK || handle == nullptr) {
    quz_close_device();
    return QUZ_ERR_OPEN_FAILED;
  }
  g_ft_handle = handle;
  ft->SetTimeouts(handle, 5000, 5000);
  ft->SetLatencyTimer(handle, 1);
  ft->SetUSBParameters(handle, 65536, 65536);
  ft->Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
  ft->ResetDevice(handle);
  g_device_open = 1;
  clear_selection_and_pixels();
  forget_exposure();
  if (QuzStatus rc = detect_family(); rc != QUZ_OK) {
    quz_close_device();
    return rc;
  }
  return QUZ_OK;
}

QuzStatus quz_open_device_by_chip_serial(const char* chip_serial) {
  if (chip_serial == nullptr || chip_serial[0] == '\0') return QUZ_ERR_INVALID;
  const DeviceList list = list_devices();
  for (int i = 0; i < list.count; ++i) {
    const FT_DEVICE_LIST_INFO_NODE& n = list.nodes[i];
    const int len = field_length(n.SerialNumber, 16);
    if (std::strlen(chip_serial) == static_cast<size_t>(len) &&
        std::memcmp(chip_serial, n.SerialNumber, static_cast<size_t>(len)) == 0) {
      return quz_open_device(i);
    }
  }
  return QUZ_ERR_NOT_FOUND;
}

void quz_close_device(void) {
  if (g_ft_handle != nullptr) {
    if (const D2xx* ft = d2xx()) ft->Close(g_ft_handle);
    g_ft_handle = nullptr;
  }
  g_device_open = 0;
  g_device_protocol = QUZ_PROTOCOL_UNKNOWN;
  g_device_capabilities = 0;
  clear_selection_and_pixels();
}

int quz_is_open(void) { return g_device_open ? 1 : 0; }

QuzStatus quz_set_protocol_preference(int preference) {
  if (g_device_open) return QUZ_ERR_NOT_OPEN;
  if (preference < QUZ_PREFER_DETECT || preference > QUZ_PREFER_NIR) return QUZ_ERR_INVALID;
  g_protocol_preference = preference;
  return QUZ_OK;
}

QuzStatus quz_get_device_protocol(int* protocol) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (protocol == nullptr) return QUZ_ERR_INVALID;
  *protocol = g_device_protocol;
  return QUZ_OK;
}

QuzStatus quz_get_capabilities(int* capabilities) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (capabilities == nullptr) return QUZ_ERR_INVALID;
  *capabilities = g_device_capabilities;
  return QUZ_OK;
}

QuzStatus quz_get_device_info(QuzDeviceInfo* info) {
  if (QuzStatus rc = need_open(); rc != QUZ_OK) return rc;
  if (info == nullptr) return QUZ_ERR_INVALID;
  std::memset(info, 0, sizeof *info);
  info->protocol = g_device_protocol;
  info->capabilities = g_device_capabilities;
  const char* family = family_text(g_device_protocol);
  copy_text(info->family_name, sizeof info->family_name, family,
            static_cast<int>(std::strlen(family)));
  const QuzStatus model = quz_get_device_model(info->model, sizeof info->model);
  const QuzStatus serial = quz_get_serial_number(info->serial_number, sizeof info->serial_number);
  const QuzStatus hardware =
      quz_get_hardware_version(info->hardware_version, sizeof info->hardware_version);
  if (model != QUZ_OK) info->model[0] = '\0';
  if (serial != QUZ_OK) info->serial_number[0] = '\0';
  if (hardware != QUZ_OK) info->hardware_version[0] = '\0';
  if (is_nir()) {
    // The NIR family's serial is a fixed text: only its two exchanges tell whether the device
    // answered. One that answered is still named by its family when the model read failed.
    const QuzStatus answered = identity_failure({model, hardware});
    if (answered == QUZ_OK && model != QUZ_OK) copy_text(info->model, sizeof info->model, "NIR", 3);
    return answered;
  }
  return identity_failure({model, serial, hardware});
}

}  // extern "C"
