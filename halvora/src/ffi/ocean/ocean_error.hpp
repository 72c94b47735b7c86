#pragma once
// OceanDirect error codes as the program's error kinds.
#include <cstdint>
#include <optional>

#include "bridge/models/error_kind.hpp"

namespace halvora::ocean {

using models::BridgeErrorKind;

// None for 0. Codes 5 and 24 (a feature the device does not resolve) are reported on standard
// error; every other code is silent.
std::optional<BridgeErrorKind> map_ocean_error(std::int32_t code);

}  // namespace halvora::ocean
