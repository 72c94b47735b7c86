#include "bridge/capability_bridge/optional_reads.hpp"

#include <cstdio>
#include <string>

#include "bridge/device_bridge/active_session.hpp"

namespace halvora::capability_bridge {

namespace {

using device_bridge::DeviceAdapter;
using device_bridge::with_active_adapter;
using models::BridgeCommand;
using models::BridgeErrorKind;

template <class T>
std::string report_fields(BridgeCommand capability, const BridgeResponse<T>& reply) {
  const auto& meta = reply.meta;
  std::string error_text = reply.error
                               ? "Some(" + std::string(models::to_string(*reply.error)) + ")"
                               : std::string("None");
  std::string session_text = meta && meta->session_id
                                 ? "Some(" + models::debug_quoted(*meta->session_id) + ")"
                                 : std::string("None");
  return "vendor=" + std::string(models::to_string(reply.vendor)) +
         ", capability=" + std::string(models::to_string(capability)) +
         ", supported=" + (reply.supported ? "true" : "false") +
         ", success=" + (reply.success ? "true" : "false") + ", error=" + error_text +
         ", session_id=" + session_text + ", meta=" + models::diagnostic_text(meta);
}

template <class T, class Op>
BridgeResponse<T> normalized_on_active(SharedAppService& service, BridgeCommand capability, Op op) {
  return with_active_adapter<T>(service, [&](DeviceAdapter& adapter) {
    return normalize_optional_reply(capability, op(adapter));
  });
}

}  // namespace

template <class T>
BridgeResponse<T> normalize_optional_reply(BridgeCommand capability, BridgeResponse<T> reply) {
  if (reply.supported && reply.error == BridgeErrorKind::UnsupportedFeature) {
    std::fprintf(stderr, "bridge optional capability normalized malformed unsupported: %s\n",
                 report_fields(capability, reply).c_str());
    return {reply.vendor,         false, false, std::nullopt, BridgeErrorKind::UnsupportedFeature,
            std::move(reply.meta)};
  }
  if (!reply.supported) {
    std::fprintf(stderr, "bridge optional capability unsupported: %s\n",
                 report_fields(capability, reply).c_str());
  }
  return reply;
}

template BridgeResponse<std::uint32_t> normalize_optional_reply(BridgeCommand,
                                                                BridgeResponse<std::uint32_t>);
template BridgeResponse<double> normalize_optional_reply(BridgeCommand, BridgeResponse<double>);
template BridgeResponse<bool> normalize_optional_reply(BridgeCommand, BridgeResponse<bool>);
template BridgeResponse<Unit> normalize_optional_reply(BridgeCommand, BridgeResponse<Unit>);
template BridgeResponse<std::vector<double>> normalize_optional_reply(
    BridgeCommand, BridgeResponse<std::vector<double>>);
template BridgeResponse<models::VendorSpectrum> normalize_optional_reply(
    BridgeCommand, BridgeResponse<models::VendorSpectrum>);

BridgeResponse<std::uint32_t> active_get_pixel_count(SharedAppService& service) {
  return normalized_on_active<std::uint32_t>(service, BridgeCommand::GetPixelCount,
                                             [](DeviceAdapter& a) { return a.get_pixel_count(); });
}

BridgeResponse<std::vector<double>> active_get_wavelength_coefficients(SharedAppService& service) {
  return normalized_on_active<std::vector<double>>(
      service, BridgeCommand::GetWavelengthCoefficients,
      [](DeviceAdapter& a) { return a.get_wavelength_coefficients(); });
}

BridgeResponse<double> active_get_temperature(SharedAppService& service) {
  return normalized_on_active<double>(service, BridgeCommand::GetTemperature,
                                      [](DeviceAdapter& a) { return a.get_temperature(); });
}

BridgeResponse<Unit> active_set_saturation_check_enabled(SharedAppService& service, bool enabled) {
  return normalized_on_active<Unit>(
      service, BridgeCommand::SetSaturationCheckEnabled,
      [enabled](DeviceAdapter& a) { return a.set_saturation_check_enabled(enabled); });
}

BridgeResponse<Unit> active_set_tec_temperature_setpoint(SharedAppService& service,
                                                         double celsius) {
  return normalized_on_active<Unit>(
      service, BridgeCommand::SetTecTemperatureSetpoint,
      [celsius](DeviceAdapter& a) { return a.set_tec_temperature_setpoint(celsius); });
}

BridgeResponse<Unit> active_set_tec_enabled(SharedAppService& service, bool enabled) {
  return normalized_on_active<Unit>(
      service, BridgeCommand::SetTecEnabled,
      [enabled](DeviceAdapter& a) { return a.set_tec_enabled(enabled); });
}

BridgeResponse<models::VendorSpectrum> active_selected_range_acquisition(SharedAppService& service,
                                                                         double start_nm,
                                                                         double end_nm) {
  return normalized_on_active<models::VendorSpectrum>(
      service, BridgeCommand::SelectedRangeAcquisition, [&](DeviceAdapter& a) {
        auto reply = a.selected_range_acquisition(start_nm, end_nm);
        auto answer = reply.template without_data<models::VendorSpectrum>();
        if (reply.data) {
          answer.data = models::VendorSpectrum{a.vendor(), std::move(reply.data->wavelengths_nm),
                                               std::move(reply.data->intensities)};
        }
        return answer;
      });
}

}  // namespace halvora::capability_bridge
