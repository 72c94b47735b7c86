#pragma once
// The one process-wide device state. Every device, capability and extension command reaches the
// spectrometer through it under one lock, so at most one device operation runs at a time.
#include <vector>

#include "bridge/device_bridge/session_registry.hpp"
#include "lib/poison_mutex.hpp"

namespace halvora::device_bridge {

struct SharedAppService {
  std::vector<VendorKind> available_vendors{VendorKind::Tolvex, VendorKind::Ocean};
  SessionRegistry registry;
  VendorKind selected_vendor = VendorKind::Tolvex;

  // Closes the active session; it leaves the registry when the device close succeeded, or when
  // the close failed because the device is gone (logged). The close's reply either way.
  BridgeResponse<Unit> close_active();

  // The device-not-open answer: the active vendor where known, else the selected one.
  template <class T>
  BridgeResponse<T> device_not_open() const {
    return BridgeResponse<T>::device_not_open(registry.active_vendor().value_or(selected_vendor));
  }
};

using SharedAppServiceLock = lib::PoisonableMutex<SharedAppService>;

// Creates the state on first use (once, whatever the thread); never destroyed.
SharedAppServiceLock& shared_app_service();

// True once shared_app_service() has created the state.
bool shared_app_service_created();

// The exit close: closes the active session when there is one, even over a poisoned lock. A
// failed close is reported on standard error and the exit goes on.
void shutdown_active_device();

}  // namespace halvora::device_bridge
