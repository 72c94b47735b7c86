#pragma once
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/models/json_writer.hpp"

namespace halvora::models {

// Device error kinds; the name is the JSON text and the display text alike.
enum class BridgeErrorKind : std::uint8_t {
  UnsupportedFeature,
  DeviceNotFound,
  DeviceNotOpen,
  InvalidParameter,
  Timeout,
  Busy,
  SdkInternalError,
  TransportError,
};

std::string_view to_string(BridgeErrorKind kind);

inline void to_json(nlohmann::ordered_json& j, BridgeErrorKind kind) { j = to_string(kind); }
inline void write_json(JsonWriter& w, BridgeErrorKind kind) { w.string(to_string(kind)); }

}  // namespace halvora::models
