// The session seen as its extension provider: the TEC commands of namespace "ocean.tec".
#include <cstdio>

#include "adapters/ocean/ocean_session.hpp"

namespace halvora::ocean {

namespace {

using Reply = BridgeResponse<nlohmann::json>;

constexpr const char* kTecNamespace = "ocean.tec";

// The route's answer with its one result key, or the operation's failure unchanged.
template <class T>
Reply with_key(BridgeResponse<T> reply, const char* key, const nlohmann::json& value) {
  Reply out = reply.template without_data<nlohmann::json>();
  if (reply.data) out.data = nlohmann::json{{key, value}};
  return out;
}

template <class T>
Reply read_key(BridgeResponse<T> reply, const char* key) {
  nlohmann::json value = reply.data ? nlohmann::json(*reply.data) : nlohmann::json();
  return with_key(std::move(reply), key, value);
}

// The member of an object payload; null for any other payload or a missing key.
const nlohmann::json* payload_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

}  // namespace

std::vector<models::ExtensionCommand> OceanSession::list_extension_commands() const {
  return {
      {kTecNamespace, "get_temperature", "Get TEC temperature"},
      {kTecNamespace, "get_setpoint", "Get TEC setpoint"},
      {kTecNamespace, "set_setpoint", "Set TEC setpoint"},
      {kTecNamespace, "get_enabled", "Get TEC enabled state"},
      {kTecNamespace, "set_enabled", "Set TEC enabled state"},
      {kTecNamespace, "get_stable", "Get TEC stable state"},
  };
}

Reply OceanSession::call_extension(const std::string& ns, const std::string& command,
                                   nlohmann::json payload) {
  const auto bad_payload = [] {
    return Reply::failure(models::VendorKind::Ocean, BridgeErrorKind::InvalidParameter);
  };
  if (ns == kTecNamespace) {
    if (command == "get_temperature") {
      return read_key(get_tec_temperature(), "temperature_celsius");
    }
    if (command == "get_setpoint") {
      return read_key(get_tec_temperature_setpoint(), "temperature_celsius");
    }
    if (command == "get_enabled") return read_key(get_tec_enabled(), "enabled");
    if (command == "get_stable") return read_key(get_tec_stable_state(), "stable");
    if (command == "set_setpoint") {
      const nlohmann::json* value = payload_member(payload, "temperature_celsius");
      if (value == nullptr || !value->is_number()) return bad_payload();
      double celsius = value->get<double>();
      return with_key(set_tec_temperature_setpoint(celsius), "temperature_celsius", celsius);
    }
    if (command == "set_enabled") {
      const nlohmann::json* value = payload_member(payload, "enabled");
      if (value == nullptr || !value->is_boolean()) return bad_payload();
      bool enabled = value->get<bool>();
      return with_key(set_tec_enabled(enabled), "enabled", enabled);
    }
  }
  Reply unknown =
      Reply::unknown_extension_route(models::VendorKind::Ocean, ns, command, session_id_);
  std::fprintf(stderr,
               "ocean extension route invalid: session_id=%s, device_id=%lld, namespace=%s, "
               "command=%s, meta=%s\n",
               session_id_.c_str(), static_cast<long long>(device_id_), ns.c_str(), command.c_str(),
               models::diagnostic_text(*unknown.meta).c_str());
  return unknown;
}

}  // namespace halvora::ocean
