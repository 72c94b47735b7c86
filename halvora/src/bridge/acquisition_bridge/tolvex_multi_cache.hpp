#pragma once
// The loaded private library copies of multi-device acquisition, one per device id, with what
// each has already done to its device (opened, parameters applied, wavelength table read).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/tolvex/tolvex_sdk.hpp"
#include "bridge/models/identifiers.hpp"
#include "lib/poison_mutex.hpp"

namespace halvora::acquisition_bridge {

// Integration time (us), average count, smoothing width.
using AppliedParameters = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

struct CachedTolvexDevice {
  tolvex::TolvexSdk binding;
  bool opened = false;
  std::vector<double> wavelengths;
  std::optional<AppliedParameters> applied;

  // Closes the device and forgets what was done to it, keeping the loaded copy: the next
  // acquisition opens and configures it afresh.
  void reset();
};

struct TolvexMultiDeviceCache {
  std::map<std::string, CachedTolvexDevice> entries;
};

using TolvexMultiDeviceCacheLock = lib::PoisonableMutex<TolvexMultiDeviceCache>;

// The process-wide cache; created on first use, never destroyed.
TolvexMultiDeviceCacheLock& tolvex_multi_cache();

// Closes every cached device (exit), even over a poisoned lock.
void close_cached_tolvex_devices(TolvexMultiDeviceCacheLock& cache);
void close_cached_tolvex_devices();

// Frees a chip that a single-device open is about to claim: the cached device of that chip
// serial, or every cached device when the selector is an index (whose chip is not known yet).
void release_cached_tolvex_devices_for(const models::DeviceSelector& selector);

}  // namespace halvora::acquisition_bridge
