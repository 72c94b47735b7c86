/*
 * Turns the capability enumerations and records into JSON and supplies the built-in extension
 * table. An enumeration value becomes a fixed name through to_string, by table lookup for commands
 * and by switch for the three smaller types. A record's write_json spells out its keys between
 * begin_object and end_object, while its to_json assigns the result of as_tree. Nothing here keeps
 * state between calls, and the returned names are string literals, so the views stay valid for the
 * whole run.
 */
#include "bridge/models/capability_records.hpp"

#include <array>

#include "bridge/models/bridge_response.hpp"

namespace halvora::models {

namespace {
// Indexed by the numeric value of BridgeCommand, so the order must be that of the enumerators,
// from ScanDevices at 0 to OceanTecAdvanced at 33. A surplus name does not compile, but a
// forgotten one leaves an empty view at the end and gives the commands after the gap their
// neighbour's name.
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
}  // namespace

std::string_view to_string(BridgeCommand command) {
  // The index is not checked, so the argument must be a declared enumerator, below
  // kBridgeCommandCount.
  return kCommandNames[static_cast<std::size_t>(command)];
}

std::string_view to_string(CapabilityTier tier) {
  switch (tier) {
    case CapabilityTier::Core:
      return "Core";
    case CapabilityTier::Optional:
      return "Optional";
    case CapabilityTier::Extension:
      return "Extension";
  }
  // Reached only by a number cast to the enumeration that matches no enumerator. With no default
  // label, a compiler can warn when a new tier lacks a case.
  return "Core";
}

std::string_view to_string(CapabilityTestState state) {
  switch (state) {
    case CapabilityTestState::idle:
      return "idle";
    case CapabilityTestState::supported:
      return "supported";
    case CapabilityTestState::unsupported:
      return "unsupported";
    case CapabilityTestState::failed:
      return "failed";
  }
  return "idle";
}

std::string_view to_string(DiagnosticState state) {
  switch (state) {
    case DiagnosticState::value:
      return "value";
    case DiagnosticState::unsupported:
      return "unsupported";
    case DiagnosticState::failed:
      return "failed";
  }
  return "value";
}

std::vector<ExtensionDescriptor> builtin_extension_descriptors() {
  using V = VendorKind;
  using C = BridgeCommand;
  // An entry is filled by position, in the member order of ExtensionDescriptor: namespace, vendor,
  // commands.
  return {
      {"tolvex.xenon", V::Tolvex, {C::TolvexXenonControl}},
      {"tolvex.trigger", V::Tolvex, {C::TolvexExternalTrigger}},
      {"tolvex.dac", V::Tolvex, {C::TolvexDacControl}},
      {"tolvex.flash", V::Tolvex, {C::TolvexFlashStorage}},
      {"tolvex.serial", V::Tolvex, {C::TolvexSerialConfig}},
      {"ocean.tec", V::Ocean, {C::OceanTecAdvanced}},
  };
}

void to_json(nlohmann::ordered_json& j, const CapabilityRow& r) { j = as_tree(r); }

// The order of the field calls is the order of the keys in the text, so moving a line changes the
// output.
void write_json(JsonWriter& w, const CapabilityRow& r) {
  w.begin_object();
  w.field("key", r.key);
  w.field("label", r.label);
  w.field("capability", r.capability);
  w.field("tier", r.tier);
  w.field("supported", r.supported);
  w.field("notes", r.notes);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const CapabilityTestDefinition& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const CapabilityTestDefinition& r) {
  w.begin_object();
  w.field("key", r.key);
  w.field("label", r.label);
  w.field("level", r.level);
  w.field("capability", r.capability);
  // The word namespace is reserved in C++, hence the underscore in the member; the JSON key goes
  // without it.
  w.field("namespace", r.namespace_);
  w.field("supported_vendors", r.supported_vendors);
  w.field("notes", r.notes);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const CapabilityTestRow& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const CapabilityTestRow& r) {
  w.begin_object();
  w.field("key", r.key);
  w.field("label", r.label);
  w.field("level", r.level);
  w.field("capability", r.capability);
  w.field("namespace", r.namespace_);
  w.field("state", r.state);
  w.field("value", r.value);
  w.field("message", r.message);
  w.field("last_tested_at", r.last_tested_at);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const DeviceDiagnosticRow& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const DeviceDiagnosticRow& r) {
  w.begin_object();
  w.field("key", r.key);
  w.field("label", r.label);
  w.field("state", r.state);
  w.field("value", r.value);
  w.field("message", r.message);
  w.end_object();
}

}  // namespace halvora::models
