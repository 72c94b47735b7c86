#include "bridge/capability_bridge/optional_capability.hpp"

#include <cmath>

namespace halvora::capability_bridge {

namespace {

using models::BridgeCommand;
using O = OptionalCapability;

nlohmann::json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json as_json(std::uint32_t value) { return value; }
nlohmann::json as_json(bool value) { return value; }
nlohmann::json as_json(double value) { return finite_or_null(value); }
nlohmann::json as_json(const std::vector<double>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (double v : values) list.push_back(finite_or_null(v));
  return list;
}

template <class T>
OptionalReading reading_of(models::BridgeResponse<T> reply) {
  OptionalReading reading{reply.supported, reply.success, reply.error, std::move(reply.meta),
                          std::nullopt};
  if (reply.data) reading.value = as_json(*reply.data);
  return reading;
}

}  // namespace

const std::array<OptionalCapabilityInfo, 8>& optional_capabilities() {
  static const std::array<OptionalCapabilityInfo, 8> table{{
      {O::PixelCount, "pixel_count", "像素数", BridgeCommand::GetPixelCount},
      {O::WavelengthCoefficients, "wavelength_coefficients", "波长系数",
       BridgeCommand::GetWavelengthCoefficients},
      {O::Temperature, "temperature", "设备温度", BridgeCommand::GetTemperature},
      {O::SaturationCheckEnabled, "saturation_check_enabled", "饱和检查开关",
       BridgeCommand::GetSaturationCheckEnabled},
      {O::SaturationState, "saturation_state", "当前饱和状态", BridgeCommand::GetSaturationState},
      {O::TecEnabled, "tec_enabled", "TEC 启用状态", BridgeCommand::GetTecEnabled},
      {O::TecTemperature, "tec_temperature", "TEC 当前温度", BridgeCommand::GetTecTemperature},
      {O::TecStableState, "tec_stable_state", "TEC 稳定状态", BridgeCommand::GetTecStableState},
  }};
  return table;
}

OptionalReading read_optional_capability(device_bridge::DeviceAdapter& adapter,
                                         OptionalCapability member) {
  switch (member) {
    case O::PixelCount:
      return reading_of(adapter.get_pixel_count());
    case O::WavelengthCoefficients:
      return reading_of(adapter.get_wavelength_coefficients());
    case O::Temperature:
      return reading_of(adapter.get_temperature());
    case O::SaturationCheckEnabled:
      return reading_of(adapter.get_saturation_check_enabled());
    case O::SaturationState:
      return reading_of(adapter.get_saturation_state());
    case O::TecEnabled:
      return reading_of(adapter.get_tec_enabled());
    case O::TecTemperature:
      return reading_of(adapter.get_tec_temperature());
    case O::TecStableState:
      return reading_of(adapter.get_tec_stable_state());
  }
  return {};
}

}  // namespace halvora::capability_bridge
