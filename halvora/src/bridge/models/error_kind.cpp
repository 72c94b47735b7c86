/*
 * Gives each device error kind its fixed name, which the to_json and write_json overloads pass on
 * as JSON text; the names are literals and outlive the call.
 */
#include "bridge/models/error_kind.hpp"

namespace halvora::models {

std::string_view to_string(BridgeErrorKind kind) {
  switch (kind) {
    case BridgeErrorKind::UnsupportedFeature:
      return "UnsupportedFeature";
    case BridgeErrorKind::DeviceNotFound:
      return "DeviceNotFound";
    case BridgeErrorKind::DeviceNotOpen:
      return "DeviceNotOpen";
    case BridgeErrorKind::InvalidParameter:
      return "InvalidParameter";
    case BridgeErrorKind::Timeout:
      return "Timeout";
    case BridgeErrorKind::Busy:
      return "Busy";
    case BridgeErrorKind::SdkInternalError:
      return "SdkInternalError";
    case BridgeErrorKind::TransportError:
      return "TransportError";
  }
  // A number outside the enumerators reads as an internal error, so the result is still a known
  // name.
  return "SdkInternalError";
}

}  // namespace halvora::models
