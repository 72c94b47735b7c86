// The simulated D2XX driver: device list, handles, and a receive queue per device whose
// bytes become readable once the device has finished its exposure. Every entry point takes
// one process-wide lock; reads wait on a condition variable so other handles keep working.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "config_file.hpp"
#include "d2xx_api.h"
#include "ftsim.h"
#include "sim_config.h"
#include "sim_device.h"

#define FT_EXPORT extern "C" __attribute__((visibility("default")))

namespace ftsim {
namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  Clock::time_point ready;
};

struct Slot {
  std::unique_ptr<Device> device;
  int fault = FTSIM_FAULT_NONE;
  int fault_arg = 0;
  uintptr_t handle = 0;  // 0 while closed
  std::deque<Chunk> rx;
  unsigned long read_ms = 5000;
  unsigned long write_ms = 5000;
  std::vector<uint8_t> last_request;
  int requests = 0;
  std::deque<std::vector<uint8_t>> injected;
  bool plugged() const { return fault != FTSIM_FAULT_UNPLUGGED; }
};

// Which version of the configuration file was last read for its faults.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modified_ns = -1;
  bool operator==(const FileStamp&) const = default;
};

// The configuration file is looked at no more often than this for faults switched while the
// program runs.
constexpr auto kFaultCheckPeriod = std::chrono::milliseconds(50);

struct Sim {
  std::mutex m;
  std::condition_variable cv;
  bool loaded = false;
  bool list_failure = false;
  std::vector<Slot> slots;
  std::vector<size_t> listed;             // slot of each entry of the last built list
  std::map<uintptr_t, size_t> handles;    // open handle -> slot
  uintptr_t next_handle = 0x1000;
  FileStamp faults_read;
  Clock::time_point next_fault_check{};
};

Sim& sim() {
  static Sim s;
  return s;
}

void load_locked(Sim& s, std::vector<DeviceConfig> configs) {
  s.slots.clear();
  s.handles.clear();
  s.listed.clear();
  for (auto& c : configs) {
    Slot slot;
    slot.device = make_device(c);
    s.slots.push_back(std::move(slot));
  }
  s.loaded = true;
  // The new devices take the faults the configuration file names, whatever was read before.
  s.faults_read = FileStamp{};
  s.next_fault_check = Clock::time_point{};
  s.cv.notify_all();
}

void set_fault_locked(Sim& s, Slot& slot, int fault, int arg) {
  // Plugged back in, the chip enumerates afresh: handles from before the unplug stay dead.
  if (slot.fault == FTSIM_FAULT_UNPLUGGED && fault != FTSIM_FAULT_UNPLUGGED && slot.handle != 0) {
    s.handles.erase(slot.handle);
    slot.handle = 0;
    slot.rx.clear();
  }
  slot.fault = fault;
  slot.fault_arg = arg;
  slot.device->status_busy_fault = fault == FTSIM_FAULT_STATUS_BUSY;
  slot.device->status_failed_fault = fault == FTSIM_FAULT_STATUS_FAILED;
  s.cv.notify_all();
}

// A test switches a device's faults in a running program (unplugs it, plugs it back) by
// rewriting the configuration file: the faults of its device entries are taken whenever the
// file has changed. Its device list is read at first use only.
void refresh_faults_locked(Sim& s) {
  const auto now = Clock::now();
  if (now < s.next_fault_check) return;
  s.next_fault_check = now + kFaultCheckPeriod;
  const char* path = std::getenv(FTSIM_CONFIG_ENV);
  if (path == nullptr || path[0] == '\0') return;
  struct stat st {};
  if (::stat(path, &st) != 0) return;
  const FileStamp stamp{
      st.st_dev, st.st_ino, st.st_size,
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  if (stamp == s.faults_read) return;
  const auto text = simcommon::config_file_text(FTSIM_CONFIG_ENV);
  const auto faults = text ? parse_faults(*text) : std::nullopt;
  // A file caught half written is read again at the next look.
  if (!faults) return;
  s.faults_read = stamp;
  for (size_t i = 0; i < faults->size() && i < s.slots.size(); ++i) {
    set_fault_locked(s, s.slots[i], (*faults)[i].fault, (*faults)[i].arg);
  }
}

std::unique_lock<std::mutex> lock_loaded() {
  Sim& s = sim();
  std::unique_lock lock(s.m);
  if (!s.loaded) load_locked(s, default_config());
  refresh_faults_locked(s);
  return lock;
}

std::vector<size_t> plugged_slots(const Sim& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.slots.size(); ++i) {
    if (s.slots[i].plugged()) out.push_back(i);
  }
  return out;
}

// The slot behind an open handle; FT_INVALID_HANDLE or FT_IO_ERROR (unplugged) otherwise.
FT_STATUS find(const Sim& s, FT_HANDLE h, size_t* slot) {
  const auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) return FT_INVALID_HANDLE;
  *slot = it->second;
  return s.slots[it->second].plugged() ? FT_OK : FT_IO_ERROR;
}

void apply_faults(Slot& slot, std::vector<uint8_t>& reply) {
  switch (slot.fault) {
    case FTSIM_FAULT_NO_REPLY: reply.clear(); break;
    case FTSIM_FAULT_BAD_CRC:
      if (!reply.empty()) reply.back() ^= 0x5A;
      break;
    case FTSIM_FAULT_SHORT_REPLY: reply.resize(reply.size() / 2); break;
    case FTSIM_FAULT_REPLY_CODE:
      slot.device->force_reply_code(reply, static_cast<uint8_t>(slot.fault_arg));
      break;
    default: break;
  }
}

}  // namespace
}  // namespace ftsim

using namespace ftsim;

FT_EXPORT FT_STATUS FT_CreateDeviceInfoList(uint32_t* count) {
  auto lock = lock_loaded();
  Sim& s = sim();
  if (count == nullptr) return FT_INVALID_PARAMETER;
  if (s.list_failure) return FT_IO_ERROR;
  s.listed = plugged_slots(s);
  *count = static_cast<uint32_t>(s.listed.size());
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count) {
  auto lock = lock_loaded();
  Sim& s = sim();
  if (nodes == nullptr || count == nullptr) return FT_INVALID_PARAMETER;
  if (s.list_failure) return FT_IO_ERROR;
  // Like the driver, this fills one node per device of the list the last create call built.
  for (size_t i = 0; i < s.listed.size(); ++i) {
    const Slot& slot = s.slots[s.listed[i]];
    const DeviceConfig& c = slot.device->config();
    FT_DEVICE_LIST_INFO_NODE& n = nodes[i];
    std::memset(&n, 0, sizeof n);
    n.Flags = slot.handle != 0 ? 1u : 0u;
    n.Type = 5;
    n.ID = c.usb_id;
    n.LocId = static_cast<uint32_t>(0x1000 + s.listed[i]);
    std::strncpy(n.SerialNumber, c.chip_serial.c_str(), sizeof n.SerialNumber - 1);
    std::strncpy(n.Description, c.description.c_str(), sizeof n.Description - 1);
    n.ftHandle = reinterpret_cast<FT_HANDLE>(slot.handle);
  }
  *count = static_cast<uint32_t>(s.listed.size());
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
  auto lock = lock_loaded();
  Sim& s = sim();
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  const auto present = plugged_slots(s);
  if (index < 0 || static_cast<size_t>(index) >= present.size()) return FT_DEVICE_NOT_FOUND;
  Slot& slot = s.slots[present[static_cast<size_t>(index)]];
  if (slot.handle != 0) return FT_DEVICE_NOT_OPENED;  // one owner per device, as the driver
  slot.handle = s.next_handle++;
  slot.rx.clear();
  slot.read_ms = slot.write_ms = 5000;
  s.handles[slot.handle] = present[static_cast<size_t>(index)];
  *handle = reinterpret_cast<FT_HANDLE>(slot.handle);
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  auto lock = lock_loaded();
  Sim& s = sim();
  const auto it = s.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == s.handles.end()) return FT_INVALID_HANDLE;
  Slot& slot = s.slots[it->second];
  slot.handle = 0;
  slot.rx.clear();
  s.handles.erase(it);
  s.cv.notify_all();
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  auto lock = lock_loaded();
  size_t i = 0;
  return find(sim(), handle, &i);
}

FT_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char) {
  auto lock = lock_loaded();
  size_t i = 0;
  return find(sim(), handle, &i);
}

FT_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, unsigned long, unsigned long) {
  auto lock = lock_loaded();
  size_t i = 0;
  return find(sim(), handle, &i);
}

FT_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned long read_ms, unsigned long write_ms) {
  auto lock = lock_loaded();
  Sim& s = sim();
  size_t i = 0;
  if (FT_STATUS st = find(s, handle, &i); st != FT_OK) return st;
  s.slots[i].read_ms = read_ms;
  s.slots[i].write_ms = write_ms;
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, unsigned long mask) {
  auto lock = lock_loaded();
  Sim& s = sim();
  size_t i = 0;
  if (FT_STATUS st = find(s, handle, &i); st != FT_OK) return st;
  if (mask & FT_PURGE_RX) s.slots[i].rx.clear();
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* written) {
  auto lock = lock_loaded();
  Sim& s = sim();
  size_t i = 0;
  if (FT_STATUS st = find(s, handle, &i); st != FT_OK) return st;
  if (written == nullptr || (buffer == nullptr && length > 0)) return FT_INVALID_PARAMETER;
  Slot& slot = s.slots[i];
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  slot.last_request.assign(bytes, bytes + length);
  ++slot.requests;
  std::vector<uint8_t> reply;
  slot.device->clear_exposure();
  if (!slot.injected.empty()) {
    reply = std::move(slot.injected.front());
    slot.injected.pop_front();
  } else {
    reply = slot.device->handle(slot.last_request);
    apply_faults(slot, reply);
  }
  if (!reply.empty()) {
    const auto ready = Clock::now() + std::chrono::microseconds(slot.device->exposure_us());
    slot.rx.push_back(Chunk{std::move(reply), 0, ready});
    s.cv.notify_all();
  }
  *written = length;
  return FT_OK;
}

FT_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t wanted, uint32_t* got) {
  auto lock = lock_loaded();
  Sim& s = sim();
  size_t i = 0;
  if (FT_STATUS st = find(s, handle, &i); st != FT_OK) return st;
  if (got == nullptr || (buffer == nullptr && wanted > 0)) return FT_INVALID_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto deadline = Clock::now() + std::chrono::milliseconds(s.slots[i].read_ms);
  uint32_t n = 0;
  for (;;) {
    // The slot may have been closed or unplugged while this read waited.
    if (FT_STATUS st = find(s, handle, &i); st != FT_OK) {
      *got = n;
      return st;
    }
    Slot& slot = s.slots[i];
    const auto now = Clock::now();
    while (n < wanted && !slot.rx.empty() && slot.rx.front().ready <= now) {
      Chunk& c = slot.rx.front();
      const size_t take = std::min<size_t>(wanted - n, c.bytes.size() - c.offset);
      std::memcpy(out + n, c.bytes.data() + c.offset, take);
      n += static_cast<uint32_t>(take);
      c.offset += take;
      if (c.offset == c.bytes.size()) slot.rx.pop_front();
    }
    if (n == wanted || now >= deadline) break;
    auto wake = deadline;
    if (!slot.rx.empty()) wake = std::min(wake, slot.rx.front().ready);
    s.cv.wait_until(lock, wake);
  }
  *got = n;
  return FT_OK;
}

// ---- test controls ----

namespace {
Slot* slot_at(Sim& s, int index) {
  if (index < 0 || static_cast<size_t>(index) >= s.slots.size()) return nullptr;
  return &s.slots[static_cast<size_t>(index)];
}
}  // namespace

FT_EXPORT int ftsim_configure(const char* json) {
  Sim& s = sim();
  std::lock_guard lock(s.m);
  if (json == nullptr) {
    load_locked(s, default_config());
    return 0;
  }
  auto devices = parse_config(json);
  if (!devices) return -1;
  load_locked(s, std::move(*devices));
  s.list_failure = false;
  return 0;
}

FT_EXPORT int ftsim_set_fault(int index, int fault, int arg) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  if (slot == nullptr || fault < FTSIM_FAULT_NONE || fault > FTSIM_FAULT_STATUS_FAILED) return -1;
  set_fault_locked(sim(), *slot, fault, arg);
  return 0;
}

FT_EXPORT void ftsim_set_list_failure(int on) {
  auto lock = lock_loaded();
  sim().list_failure = on != 0;
}

FT_EXPORT int ftsim_inject_reply(int index, const uint8_t* bytes, int length) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  if (slot == nullptr || length < 0 || (bytes == nullptr && length > 0)) return -1;
  slot->injected.emplace_back(bytes, bytes + length);
  return 0;
}

FT_EXPORT int ftsim_last_request(int index, uint8_t* buffer, int capacity) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  if (slot == nullptr) return -1;
  const int n = static_cast<int>(slot->last_request.size());
  if (buffer != nullptr && capacity > 0) {
    std::memcpy(buffer, slot->last_request.data(), static_cast<size_t>(std::min(n, capacity)));
  }
  return n;
}

FT_EXPORT int ftsim_request_count(int index) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  return slot == nullptr ? -1 : slot->requests;
}

FT_EXPORT int ftsim_is_open(int index) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  return slot == nullptr ? -1 : (slot->handle != 0 ? 1 : 0);
}

FT_EXPORT int ftsim_get_timeouts(int index, unsigned long* read_ms, unsigned long* write_ms) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  if (slot == nullptr || read_ms == nullptr || write_ms == nullptr) return -1;
  *read_ms = slot->read_ms;
  *write_ms = slot->write_ms;
  return 0;
}

FT_EXPORT int ftsim_pending_bytes(int index) {
  auto lock = lock_loaded();
  Slot* slot = slot_at(sim(), index);
  if (slot == nullptr) return -1;
  size_t n = 0;
  for (const auto& c : slot->rx) n += c.bytes.size() - c.offset;
  return static_cast<int>(n);
}
