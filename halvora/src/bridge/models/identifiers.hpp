/*
 * Holds the value types for vendor, level and selector and declares how they become text and are
 * read from JSON. Test a decoder's result as a bool before calling value(), which dereferences an
 * optional without a check; after a refusal only error() is meaningful.
 */
#pragma once
// The three identifiers that device commands take as arguments: vendor, device selector and
// capability level, with their decoders (refusal texts as the JSON reader words them).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/models/decoded.hpp"
#include "bridge/models/json_writer.hpp"

namespace halvora::models {

// The order is shared with the decoder's name table, whose positions are cast to this type.
enum class VendorKind : std::uint8_t { Tolvex, Ocean };

enum class BridgeCapabilityLevel : std::uint8_t { level1, level2, level3 };

struct UsbIndex {
  std::uint32_t index;
  // The defaulted comparison on each alternative lets two DeviceSelector values be compared with
  // ==: they are equal when they hold the same alternative with an equal payload.
  bool operator==(const UsbIndex&) const = default;
};
struct SerialNumber {
  std::string serial;
  bool operator==(const SerialNumber&) const = default;
};
struct VendorDeviceId {
  std::string id;
  bool operator==(const VendorDeviceId&) const = default;
};
using DeviceSelector = std::variant<UsbIndex, SerialNumber, VendorDeviceId>;

std::string_view to_string(VendorKind vendor);
std::string_view to_string(BridgeCapabilityLevel level);
// "UsbIndex(3)", "SerialNumber(\"A1\")", "VendorDeviceId(\"FT123\")"
std::string diagnostic_text(const DeviceSelector& selector);

Decoded<VendorKind> decode_vendor_kind(const nlohmann::json& value);
Decoded<BridgeCapabilityLevel> decode_capability_level(const nlohmann::json& value);
Decoded<DeviceSelector> decode_device_selector(const nlohmann::json& value);

inline void to_json(nlohmann::ordered_json& j, VendorKind v) { j = to_string(v); }
inline void to_json(nlohmann::ordered_json& j, BridgeCapabilityLevel l) { j = to_string(l); }
inline void write_json(JsonWriter& w, VendorKind v) { w.string(to_string(v)); }
inline void write_json(JsonWriter& w, BridgeCapabilityLevel l) { w.string(to_string(l)); }

}  // namespace halvora::models
