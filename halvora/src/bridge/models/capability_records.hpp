/*
 * Declares the command list and the plain records built on it, with two routes to JSON: to_json
 * fills an ordered tree, write_json sends text straight to a JsonWriter. For the enumerations both
 * routes go through to_string, so tree and text carry the same name. The overloads live in the
 * namespace of their types, where argument-dependent lookup finds them.
 */
#pragma once
// The capability catalogue: what a device and its vendor layer can do, the capability tests,
// their results and the diagnostics, as they travel to the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/identifiers.hpp"
#include "bridge/models/json_writer.hpp"

namespace halvora::models {

// The numeric value is the index into the name table behind to_string. A new command therefore
// needs its name at the same position there and kBridgeCommandCount raised by one; the values must
// stay without gaps from 0.
enum class BridgeCommand : std::uint8_t {
  ScanDevices,
  OpenDevice,
  CloseDevice,
  GetDeviceModel,
  GetSerialNumber,
  GetIntegrationTime,
  SetIntegrationTime,
  GetAverageCount,
  SetAverageCount,
  GetSmoothingWidth,
  SetSmoothingWidth,
  GetWavelengths,
  GetSpectrumIntensities,
  AcquireSpectrumOnce,
  GetPixelCount,
  GetWavelengthCoefficients,
  GetTemperature,
  SetSaturationCheckEnabled,
  GetSaturationCheckEnabled,
  GetSaturationState,
  GetTecTemperature,
  SetTecTemperatureSetpoint,
  GetTecTemperatureSetpoint,
  SetTecEnabled,
  GetTecEnabled,
  GetTecStableState,
  SelectedRangeAcquisition,
  PersistentSettings,
  TolvexXenonControl,
  TolvexExternalTrigger,
  TolvexDacControl,
  TolvexFlashStorage,
  TolvexSerialConfig,
  OceanTecAdvanced,
};
// One more than the last enumerator, OceanTecAdvanced, which is 33. It sizes the name table, so a
// count that is too small stops the table from compiling, while one that is too large adds empty
// names at its end.
inline constexpr std::size_t kBridgeCommandCount = 34;

enum class CapabilityTier : std::uint8_t { Core, Optional, Extension };
// The lower-case enumerators here and in DiagnosticState are spelled exactly as to_string gives
// them to the JSON.
enum class CapabilityTestState : std::uint8_t { idle, supported, unsupported, failed };
enum class DiagnosticState : std::uint8_t { value, unsupported, failed };

std::string_view to_string(BridgeCommand command);
std::string_view to_string(CapabilityTier tier);
std::string_view to_string(CapabilityTestState state);
std::string_view to_string(DiagnosticState state);

inline void to_json(nlohmann::ordered_json& j, BridgeCommand v) { j = to_string(v); }
inline void to_json(nlohmann::ordered_json& j, CapabilityTier v) { j = to_string(v); }
inline void to_json(nlohmann::ordered_json& j, CapabilityTestState v) { j = to_string(v); }
inline void to_json(nlohmann::ordered_json& j, DiagnosticState v) { j = to_string(v); }
inline void write_json(JsonWriter& w, BridgeCommand v) { w.string(to_string(v)); }
inline void write_json(JsonWriter& w, CapabilityTier v) { w.string(to_string(v)); }
inline void write_json(JsonWriter& w, CapabilityTestState v) { w.string(to_string(v)); }
inline void write_json(JsonWriter& w, DiagnosticState v) { w.string(to_string(v)); }

struct CapabilityRow {
  std::string key;
  std::string label;
  // The default is enumerator 0, a real command and not a "none" value, so a row whose capability
  // was never set looks like one for ScanDevices.
  BridgeCommand capability = BridgeCommand::ScanDevices;
  CapabilityTier tier = CapabilityTier::Core;
  bool supported = false;
  std::string notes;
};

// Kept for every capability, never written as JSON.
struct CapabilityMatrixEntry {
  std::vector<VendorKind> supported_vendors;
  std::string notes;
  CapabilityTier tier = CapabilityTier::Core;
  BridgeCommand capability = BridgeCommand::ScanDevices;
};

struct CapabilityTestDefinition {
  std::string key;
  std::string label;
  BridgeCapabilityLevel level = BridgeCapabilityLevel::level1;
  // Optional, unlike the capability of CapabilityRow, so a test without a command can be told from
  // one for ScanDevices. The type does not tie this member to namespace_: either, both or neither
  // may be set.
  std::optional<BridgeCommand> capability;
  std::optional<std::string> namespace_;
  std::vector<VendorKind> supported_vendors;
  std::string notes;
};

struct CapabilityTestRow {
  std::string key;
  std::string label;
  BridgeCapabilityLevel level = BridgeCapabilityLevel::level1;
  std::optional<BridgeCommand> capability;
  std::optional<std::string> namespace_;
  CapabilityTestState state = CapabilityTestState::idle;
  std::optional<nlohmann::json> value;  // a free value: written with sorted object keys
  std::optional<std::string> message;
  std::optional<std::string> last_tested_at;
};

struct DeviceDiagnosticRow {
  std::string key;
  std::string label;
  DiagnosticState state = DiagnosticState::value;
  // An empty optional and a held JSON null are different states in memory, so test the optional
  // before looking at the value.
  std::optional<nlohmann::json> value;
  std::optional<std::string> message;
};

struct ExtensionDescriptor {
  std::string namespace_;
  VendorKind vendor = VendorKind::Tolvex;
  std::vector<BridgeCommand> capabilities;
};

// The six built-in extension namespaces, newly built on every call.
std::vector<ExtensionDescriptor> builtin_extension_descriptors();

void to_json(nlohmann::ordered_json& j, const CapabilityRow& r);
void to_json(nlohmann::ordered_json& j, const CapabilityTestDefinition& r);
void to_json(nlohmann::ordered_json& j, const CapabilityTestRow& r);
void to_json(nlohmann::ordered_json& j, const DeviceDiagnosticRow& r);

void write_json(JsonWriter& w, const CapabilityRow& r);
void write_json(JsonWriter& w, const CapabilityTestDefinition& r);
void write_json(JsonWriter& w, const CapabilityTestRow& r);
void write_json(JsonWriter& w, const DeviceDiagnosticRow& r);

}  // namespace halvora::models
