#pragma once
// Normalisation of replies to optional operations: an adapter that says supported yet answers
// UnsupportedFeature is read as unsupported. Both kinds of unsupported reply are reported.
#include <string_view>
#include <vector>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/capability_records.hpp"

namespace halvora::device_bridge {

template <class T>
BridgeResponse<T> normalize_optional_reply(BridgeResponse<T> reply,
                                           models::BridgeCommand capability);

// The wavelength calibration coefficients of the active session, normalised as an optional read.
BridgeResponse<std::vector<double>> active_get_wavelength_coefficients(SharedAppService& service);

}  // namespace halvora::device_bridge
