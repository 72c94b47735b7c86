#include "bridge/device_bridge/shared_app_service.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace halvora::device_bridge {

namespace {

std::atomic<bool> g_created{false};

std::string error_debug_text(const std::optional<BridgeErrorKind>& kind) {
  return kind ? "Some(" + std::string(models::to_string(*kind)) + ")" : "None";
}

// Kinds by which a close says the device or its transport is no longer there. Nothing is left to
// close, and a kept session would refuse every later open until the program restarts.
bool close_failed_for_good(const BridgeResponse<Unit>& reply) {
  if (reply.success || !reply.error) return false;
  switch (*reply.error) {
    case BridgeErrorKind::TransportError:
    case BridgeErrorKind::DeviceNotFound:
    case BridgeErrorKind::SdkInternalError:
      return true;
    default:
      return false;
  }
}

}  // namespace

BridgeResponse<Unit> SharedAppService::close_active() {
  DeviceAdapter* adapter = registry.active_adapter();
  if (adapter == nullptr) return device_not_open<Unit>();
  BridgeResponse<Unit> reply = adapter->close_device();
  if (close_failed_for_good(reply)) {
    std::fprintf(stderr, "dropping %s session %s: its close failed with %s, the device is gone\n",
                 std::string(models::to_string(reply.vendor)).c_str(),
                 registry.active_session_id().value_or("").c_str(),
                 std::string(models::to_string(*reply.error)).c_str());
    registry.take_active();
  } else if (reply.success) {
    registry.take_active();
  }
  return reply;
}

SharedAppServiceLock& shared_app_service() {
  // Leaked on purpose: the exit path may still take the lock while static objects go away.
  static SharedAppServiceLock* instance = [] {
    auto* created = new SharedAppServiceLock(SharedAppService{});
    g_created = true;
    return created;
  }();
  return *instance;
}

bool shared_app_service_created() { return g_created.load(); }

void shutdown_active_device() {
  if (!shared_app_service_created()) return;
  auto state = shared_app_service().lock();
  if (!state->registry.active_session_id()) return;
  BridgeResponse<Unit> reply = state->close_active();
  if (!reply.success) {
    std::fprintf(stderr, "failed to close active device during application shutdown: %s\n",
                 error_debug_text(reply.error).c_str());
  }
}

}  // namespace halvora::device_bridge
