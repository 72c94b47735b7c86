#pragma once
// Reads and writes of the optional capabilities on the active session. Every reply passes one
// rule first: an adapter that says supported yet answers UnsupportedFeature is read as
// unsupported, and both kinds of unsupported reply are reported on standard error.
#include <cstdint>
#include <vector>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/capability_records.hpp"

namespace halvora::capability_bridge {

using device_bridge::SharedAppService;
using models::BridgeResponse;
using models::Unit;

// The report shows the reply as the adapter gave it, before any rewriting.
template <class T>
BridgeResponse<T> normalize_optional_reply(models::BridgeCommand capability,
                                           BridgeResponse<T> reply);

BridgeResponse<std::uint32_t> active_get_pixel_count(SharedAppService& service);
BridgeResponse<std::vector<double>> active_get_wavelength_coefficients(SharedAppService& service);
BridgeResponse<double> active_get_temperature(SharedAppService& service);
BridgeResponse<Unit> active_set_saturation_check_enabled(SharedAppService& service, bool enabled);
BridgeResponse<Unit> active_set_tec_temperature_setpoint(SharedAppService& service, double celsius);
BridgeResponse<Unit> active_set_tec_enabled(SharedAppService& service, bool enabled);
// A reply with a spectrum carries it as the adapter's vendor's spectrum, both lists present.
BridgeResponse<models::VendorSpectrum> active_selected_range_acquisition(SharedAppService& service,
                                                                         double start_nm,
                                                                         double end_nm);

}  // namespace halvora::capability_bridge
