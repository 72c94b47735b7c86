/*
 * Forwards single reads and writes of device settings to the adapter of the active session. Each
 * call goes through with_active_adapter, which answers device-not-open when there is no adapter,
 * and otherwise returns the adapter's reply. Only the wavelength read reshapes its reply, through
 * as_vendor_spectrum.
 */
#include "bridge/device_bridge/active_session.hpp"

namespace halvora::device_bridge {

// Starts from a reply without data and fills it only if the source has a list, so a failed read
// does not gain an empty spectrum.
BridgeResponse<models::VendorSpectrum> as_vendor_spectrum(
    const BridgeResponse<std::vector<double>>& reply, VendorKind vendor, SpectrumSide side) {
  auto answer = reply.without_data<models::VendorSpectrum>();
  if (reply.data) {
    // Both lists start absent and the conditional selects the one to assign. With Wavelengths and
    // {200.0, 200.5}, wavelengths_nm holds both values and intensities stays empty.
    models::VendorSpectrum spectrum{vendor, std::nullopt, std::nullopt};
    (side == SpectrumSide::Wavelengths ? spectrum.wavelengths_nm : spectrum.intensities) =
        *reply.data;
    answer.data = std::move(spectrum);
  }
  return answer;
}

BridgeResponse<models::VendorSpectrum> active_get_wavelengths(SharedAppService& service) {
  // The fallback matters little: without an active adapter the lambda that uses vendor does not
  // run.
  VendorKind vendor = service.registry.active_vendor().value_or(service.selected_vendor);
  return with_active_adapter<models::VendorSpectrum>(service, [&](DeviceAdapter& adapter) {
    return as_vendor_spectrum(adapter.get_wavelengths(), vendor, SpectrumSide::Wavelengths);
  });
}

BridgeResponse<std::uint32_t> active_get_integration_time(SharedAppService& service) {
  return with_active_adapter<std::uint32_t>(
      service, [](DeviceAdapter& a) { return a.get_integration_time(); });
}

BridgeResponse<Unit> active_set_integration_time(SharedAppService& service, std::uint32_t us) {
  return with_active_adapter<Unit>(service,
                                   [us](DeviceAdapter& a) { return a.set_integration_time(us); });
}

BridgeResponse<std::uint32_t> active_get_average_count(SharedAppService& service) {
  return with_active_adapter<std::uint32_t>(service,
                                            [](DeviceAdapter& a) { return a.get_average_count(); });
}

BridgeResponse<Unit> active_set_average_count(SharedAppService& service, std::uint32_t count) {
  return with_active_adapter<Unit>(
      service, [count](DeviceAdapter& a) { return a.set_average_count(count); });
}

BridgeResponse<std::uint32_t> active_get_smoothing_width(SharedAppService& service) {
  return with_active_adapter<std::uint32_t>(
      service, [](DeviceAdapter& a) { return a.get_smoothing_width(); });
}

BridgeResponse<Unit> active_set_smoothing_width(SharedAppService& service, std::uint32_t width) {
  return with_active_adapter<Unit>(
      service, [width](DeviceAdapter& a) { return a.set_smoothing_width(width); });
}

}  // namespace halvora::device_bridge
