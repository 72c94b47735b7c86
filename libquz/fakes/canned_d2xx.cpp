#include "canned_d2xx.h"

#include <cstring>

#include "quz_device.h"

namespace quz {
namespace canned {
namespace {

const uint8_t* g_replies = nullptr;
size_t g_size = 0;
size_t g_cursor = 0;
bool g_loop = false;

const D2xx* g_inner = nullptr;
std::vector<uint8_t>* g_tap = nullptr;

int g_handle_storage = 0;

FT_STATUS ok_handle(FT_HANDLE) { return FT_OK; }

FT_STATUS served_read(FT_HANDLE, void* buffer, uint32_t wanted, uint32_t* got) {
  if (g_loop && g_cursor == g_size) g_cursor = 0;
  const size_t left = g_size - g_cursor;
  const size_t n = wanted < left ? wanted : left;
  if (n > 0) std::memcpy(buffer, g_replies + g_cursor, n);
  g_cursor += n;
  *got = static_cast<uint32_t>(n);
  return FT_OK;
}

FT_STATUS served_write(FT_HANDLE, void*, uint32_t length, uint32_t* written) {
  *written = length;
  return FT_OK;
}

D2xx served_table() {
  D2xx t;
  t.CreateDeviceInfoList = [](uint32_t* count) -> FT_STATUS {
    *count = 0;
    return FT_OK;
  };
  t.GetDeviceInfoList = [](FT_DEVICE_LIST_INFO_NODE*, uint32_t* count) -> FT_STATUS {
    *count = 0;
    return FT_OK;
  };
  t.Open = [](int, FT_HANDLE* handle) -> FT_STATUS {
    *handle = &g_handle_storage;
    return FT_OK;
  };
  t.Close = ok_handle;
  t.ResetDevice = ok_handle;
  t.SetLatencyTimer = [](FT_HANDLE, unsigned char) -> FT_STATUS { return FT_OK; };
  t.SetUSBParameters = [](FT_HANDLE, unsigned long, unsigned long) -> FT_STATUS { return FT_OK; };
  t.SetTimeouts = [](FT_HANDLE, unsigned long, unsigned long) -> FT_STATUS { return FT_OK; };
  t.Purge = [](FT_HANDLE, unsigned long) -> FT_STATUS { return FT_OK; };
  t.Write = served_write;
  t.Read = served_read;
  return t;
}

const D2xx g_served = served_table();
D2xx g_tapped;
const D2xx* g_current = nullptr;

FT_STATUS tapped_read(FT_HANDLE handle, void* buffer, uint32_t wanted, uint32_t* got) {
  const FT_STATUS st = g_inner->Read(handle, buffer, wanted, got);
  if (st == FT_OK && g_tap != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    g_tap->insert(g_tap->end(), bytes, bytes + *got);
  }
  return st;
}

}  // namespace

void serve(const uint8_t* replies, size_t size, bool loop) {
  g_replies = replies;
  g_size = replies == nullptr ? 0 : size;
  g_cursor = 0;
  g_loop = loop && g_size > 0;
  g_current = &g_served;
}

void pass_through(const D2xx& driver, std::vector<uint8_t>* tap) {
  g_inner = &driver;
  g_tap = tap;
  g_tapped = driver;
  g_tapped.Read = tapped_read;
  g_current = &g_tapped;
}

void open_without_handshake(int protocol) {
  g_ft_handle = &g_handle_storage;
  g_device_open = 1;
  g_device_protocol = protocol;
  g_device_capabilities = protocol == QUZ_PROTOCOL_NIR ? kNirCapabilities : kUvvisCapabilities;
  clear_selection_and_pixels();
  forget_exposure();
}

}  // namespace canned

// Replaces the run-time lookup of the driver library in the programs that link this file.
const D2xx* d2xx() { return canned::g_current; }

}  // namespace quz
