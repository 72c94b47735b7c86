#include "bridge/device_bridge/session_registry.hpp"

namespace halvora::device_bridge {

const DeviceSession* SessionRegistry::active_entry() const {
  if (!active_session_id_) return nullptr;
  auto it = sessions_.find(*active_session_id_);
  return it == sessions_.end() ? nullptr : &it->second;
}

std::optional<VendorKind> SessionRegistry::active_vendor() const {
  const DeviceSession* entry = active_entry();
  if (entry == nullptr) return std::nullopt;
  return entry->vendor;
}

DeviceAdapter* SessionRegistry::active_adapter() const {
  const DeviceSession* entry = active_entry();
  return entry == nullptr ? nullptr : entry->adapter.get();
}

std::optional<DeviceSession> SessionRegistry::take_active() {
  std::optional<std::string> id = std::move(active_session_id_);
  active_session_id_.reset();
  if (!id) return std::nullopt;
  auto node = sessions_.extract(*id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::string SessionRegistry::insert_session(AdapterBox adapter, VendorKind vendor) {
  std::string id = adapter->session_id();
  sessions_.insert_or_assign(id, DeviceSession{std::move(adapter), vendor});
  active_session_id_ = id;
  return id;
}

}  // namespace halvora::device_bridge
