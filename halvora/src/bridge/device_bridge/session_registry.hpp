#pragma once
// The open device sessions and the one that is active.
#include <optional>
#include <string>
#include <unordered_map>

#include "bridge/device_bridge/device_adapter.hpp"

namespace halvora::device_bridge {

struct DeviceSession {
  AdapterBox adapter;
  VendorKind vendor = VendorKind::Tolvex;
};

class SessionRegistry {
 public:
  std::optional<VendorKind> active_vendor() const;
  DeviceAdapter* active_adapter() const;
  // Clears the active id, then removes and returns its session when there is one.
  std::optional<DeviceSession> take_active();
  // Stores the session under its adapter's id and makes it active. A session already stored
  // under that id is dropped without being closed.
  std::string insert_session(AdapterBox adapter, VendorKind vendor);

  const std::optional<std::string>& active_session_id() const { return active_session_id_; }
  std::size_t size() const { return sessions_.size(); }

 private:
  const DeviceSession* active_entry() const;

  std::optional<std::string> active_session_id_;
  std::unordered_map<std::string, DeviceSession> sessions_;
};

}  // namespace halvora::device_bridge
