#include "bridge/models/capability_records.hpp"

#include <array>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/json_fields.hpp"

namespace halvora::models {

namespace {
constexpr std::array<std::string_view, kBridgeCommandCount> kCommandNames{
    "ScanDevices",
    "OpenDevice",
    "CloseDevice",
    "GetDeviceModel",
    "GetSerialNumber",
    "GetIntegrationTime",
    "SetIntegrationTime",
    "GetAverageCount",
    "SetAverageCount",
    "GetSmoothingWidth",
    "SetSmoothingWidth",
    "GetWavelengths",
    "GetSpectrumIntensities",
    "AcquireSpectrumOnce",
    "GetPixelCount",
    "GetWavelengthCoefficients",
    "GetTemperature",
    "SetSaturationCheckEnabled",
    "GetSaturationCheckEnabled",
    "GetSaturationState",
    "GetTecTemperature",
    "SetTecTemperatureSetpoint",
    "GetTecTemperatureSetpoint",
    "SetTecEnabled",
    "GetTecEnabled",
    "GetTecStableState",
    "SelectedRangeAcquisition",
    "PersistentSettings",
    "TolvexXenonControl",
    "TolvexExternalTrigger",
    "TolvexDacControl",
    "TolvexFlashStorage",
    "TolvexSerialConfig",
    "OceanTecAdvanced",
};

nlohmann::ordered_json optional_free_value(const std::optional<nlohmann::json>& value) {
  return value ? sorted_value(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

std::string_view to_string(BridgeCommand command) {
  return kCommandNames[static_cast<std::size_t>(command)];
}

std::string_view to_string(CapabilityTier tier) {
  switch (tier) {
    case CapabilityTier::Core: return "Core";
    case CapabilityTier::Optional: return "Optional";
    case CapabilityTier::Extension: return "Extension";
  }
  return "Core";
}

std::string_view to_string(CapabilityTestState state) {
  switch (state) {
    case CapabilityTestState::idle: return "idle";
    case CapabilityTestState::supported: return "supported";
    case CapabilityTestState::unsupported: return "unsupported";
    case CapabilityTestState::failed: return "failed";
  }
  return "idle";
}

std::string_view to_string(DiagnosticState state) {
  switch (state) {
    case DiagnosticState::value: return "value";
    case DiagnosticState::unsupported: return "unsupported";
    case DiagnosticState::failed: return "failed";
  }
  return "value";
}

std::vector<ExtensionDescriptor> builtin_extension_descriptors() {
  using V = VendorKind;
  using C = BridgeCommand;
  return {
      {"tolvex.xenon", V::Tolvex, {C::TolvexXenonControl}},
      {"tolvex.trigger", V::Tolvex, {C::TolvexExternalTrigger}},
      {"tolvex.dac", V::Tolvex, {C::TolvexDacControl}},
      {"tolvex.flash", V::Tolvex, {C::TolvexFlashStorage}},
      {"tolvex.serial", V::Tolvex, {C::TolvexSerialConfig}},
      {"ocean.tec", V::Ocean, {C::OceanTecAdvanced}},
  };
}

void to_json(nlohmann::ordered_json& j, const CapabilityRow& r) {
  j = nlohmann::ordered_json::object();
  j["key"] = r.key;
  j["label"] = r.label;
  j["capability"] = r.capability;
  j["tier"] = r.tier;
  j["supported"] = r.supported;
  j["notes"] = r.notes;
}

void to_json(nlohmann::ordered_json& j, const CapabilityTestDefinition& r) {
  j = nlohmann::ordered_json::object();
  j["key"] = r.key;
  j["label"] = r.label;
  j["level"] = r.level;
  j["capability"] = optional_field(r.capability);
  j["namespace"] = optional_field(r.namespace_);
  j["supported_vendors"] = r.supported_vendors;
  j["notes"] = r.notes;
}

void to_json(nlohmann::ordered_json& j, const CapabilityTestRow& r) {
  j = nlohmann::ordered_json::object();
  j["key"] = r.key;
  j["label"] = r.label;
  j["level"] = r.level;
  j["capability"] = optional_field(r.capability);
  j["namespace"] = optional_field(r.namespace_);
  j["state"] = r.state;
  j["value"] = optional_free_value(r.value);
  j["message"] = optional_field(r.message);
  j["last_tested_at"] = optional_field(r.last_tested_at);
}

void to_json(nlohmann::ordered_json& j, const DeviceDiagnosticRow& r) {
  j = nlohmann::ordered_json::object();
  j["key"] = r.key;
  j["label"] = r.label;
  j["state"] = r.state;
  j["value"] = optional_free_value(r.value);
  j["message"] = optional_field(r.message);
}

}  // namespace halvora::models
