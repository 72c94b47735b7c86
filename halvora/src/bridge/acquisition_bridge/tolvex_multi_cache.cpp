/*
 * Closes and resets cached devices while their library copies stay loaded in the cache. The
 * functions that walk the cache hold its lock throughout, so they wait for a running acquisition;
 * reset() takes no lock itself and relies on its caller to hold it.
 */
#include "bridge/acquisition_bridge/tolvex_multi_cache.hpp"

#include <variant>

namespace halvora::acquisition_bridge {

void CachedTolvexDevice::reset() {
  // Closing a copy whose open failed is harmless and drops whatever half-open state it kept.
  tolvex::tolvex_sdk_close_device(binding);
  opened = false;
  wavelengths.clear();
  applied.reset();
}

TolvexMultiDeviceCacheLock& tolvex_multi_cache() {
  // Allocated with new and not deleted, so the cache stays usable while other static objects are
  // being destroyed at exit.
  static auto* cache = new TolvexMultiDeviceCacheLock();
  return *cache;
}

void close_cached_tolvex_devices(TolvexMultiDeviceCacheLock& cache) {
  auto held = cache.lock();
  for (auto& [id, device] : held->entries) {
    if (device.opened) device.reset();
  }
}

void close_cached_tolvex_devices() { close_cached_tolvex_devices(tolvex_multi_cache()); }

void release_cached_tolvex_devices_for(const models::DeviceSelector& selector) {
  auto held = tolvex_multi_cache().lock();
  // Stays null for a selector that carries no serial or id, and then every opened device matches.
  const std::string* serial = nullptr;
  if (const auto* s = std::get_if<models::SerialNumber>(&selector)) serial = &s->serial;
  if (const auto* v = std::get_if<models::VendorDeviceId>(&selector)) serial = &v->id;
  for (auto& [id, device] : held->entries) {
    if (device.opened && (serial == nullptr || id == *serial)) device.reset();
  }
}

}  // namespace halvora::acquisition_bridge
