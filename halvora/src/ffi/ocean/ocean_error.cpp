/*
 * Sorts OceanDirect codes into error kinds with one switch; an empty result means success, so a
 * caller can return early whenever it holds a value.
 */
#include "ffi/ocean/ocean_error.hpp"

#include <cstdio>

namespace halvora::ocean {

std::optional<BridgeErrorKind> map_ocean_error(std::int32_t code) {
  switch (code) {
    case 0:
      return std::nullopt;
    case 2:
    case 10:
      return BridgeErrorKind::DeviceNotFound;
    case 3:
      return BridgeErrorKind::TransportError;
    case 5:
    case 24:
      std::fprintf(
          stderr, "ocean error mapped to UnsupportedFeature: code=%d, context=feature-resolution\n",
          static_cast<int>(code));
      return BridgeErrorKind::UnsupportedFeature;
    case 4:
      return BridgeErrorKind::UnsupportedFeature;
    case 7:
    case 8:
    case 15:
    case 23:
      return BridgeErrorKind::InvalidParameter;
    // Negative and unlisted codes end here, so an unknown code is not taken for success.
    default:
      return BridgeErrorKind::SdkInternalError;
  }
}

}  // namespace halvora::ocean
