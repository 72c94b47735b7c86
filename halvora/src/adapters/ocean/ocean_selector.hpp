#pragma once
// Which OceanDirect id a device selector names. Ocean devices have no serial-number open, and
// a device id must be written exactly as a signed 64-bit decimal number.
#include <optional>
#include <string_view>

#include "bridge/models/identifiers.hpp"
#include "bridge/models/kind_result.hpp"
#include "ffi/ocean/ocean_sdk_functions.hpp"

namespace halvora::ocean {

// An optional single sign, then one or more ASCII digits and nothing else, within the signed
// 64-bit range; none otherwise.
std::optional<DeviceId> parse_device_id(std::string_view text);

// The ids the library lists: at most as many as it said it has and as it wrote. Slots the
// library left alone are not taken for devices.
std::vector<DeviceId> list_device_ids(const OceanSdkFunctions& functions);

// Resolves the selector and opens the device it names.
models::KindResult<DeviceId> ocean_resolve_selector(const OceanSdkFunctions& functions,
                                                    const models::DeviceSelector& selector);

}  // namespace halvora::ocean
