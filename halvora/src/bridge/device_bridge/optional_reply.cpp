#include "bridge/device_bridge/optional_reply.hpp"

#include <cstdio>
#include <string>

#include "bridge/device_bridge/active_session.hpp"

namespace halvora::device_bridge {

namespace {

std::string report_fields(const models::BridgeCommand capability, VendorKind vendor, bool supported,
                          bool success, const std::optional<BridgeErrorKind>& error,
                          const std::optional<models::ResponseMeta>& meta) {
  std::string error_text =
      error ? "Some(" + std::string(models::to_string(*error)) + ")" : std::string("None");
  std::string session_text = meta && meta->session_id
                                 ? "Some(" + models::debug_quoted(*meta->session_id) + ")"
                                 : std::string("None");
  return "vendor=" + std::string(models::to_string(vendor)) +
         ", capability=" + std::string(models::to_string(capability)) +
         ", supported=" + (supported ? "true" : "false") +
         ", success=" + (success ? "true" : "false") + ", error=" + error_text +
         ", session_id=" + session_text + ", meta=" + models::diagnostic_text(meta);
}

}  // namespace

template <class T>
BridgeResponse<T> normalize_optional_reply(BridgeResponse<T> reply,
                                           models::BridgeCommand capability) {
  std::string fields = report_fields(capability, reply.vendor, reply.supported, reply.success,
                                     reply.error, reply.meta);
  if (reply.supported && reply.error == BridgeErrorKind::UnsupportedFeature) {
    std::fprintf(stderr, "bridge optional capability normalized malformed unsupported: %s\n",
                 fields.c_str());
    return {reply.vendor,         false, false, std::nullopt, BridgeErrorKind::UnsupportedFeature,
            std::move(reply.meta)};
  }
  if (!reply.supported) {
    std::fprintf(stderr, "bridge optional capability unsupported: %s\n", fields.c_str());
  }
  return reply;
}

template BridgeResponse<std::vector<double>> normalize_optional_reply(
    BridgeResponse<std::vector<double>>, models::BridgeCommand);

BridgeResponse<std::vector<double>> active_get_wavelength_coefficients(SharedAppService& service) {
  return with_active_adapter<std::vector<double>>(service, [](DeviceAdapter& adapter) {
    return normalize_optional_reply(adapter.get_wavelength_coefficients(),
                                    models::BridgeCommand::GetWavelengthCoefficients);
  });
}

}  // namespace halvora::device_bridge
