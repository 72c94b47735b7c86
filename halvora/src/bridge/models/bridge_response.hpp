#pragma once
// The envelope of every device, capability, extension, driver and file command.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/models/error_kind.hpp"
#include "bridge/models/identifiers.hpp"
#include "bridge/models/json_writer.hpp"
#include "bridge/models/response_meta.hpp"

namespace halvora::models {

using OrderedJson = nlohmann::ordered_json;

// The data type of operations that return nothing: written as null.
struct Unit {
  bool operator==(const Unit&) const = default;
};
inline void to_json(OrderedJson& j, Unit) { j = nullptr; }
inline void write_json(JsonWriter& w, Unit) { w.null(); }

template <class T>
struct BridgeResponse {
  VendorKind vendor = VendorKind::Tolvex;
  bool supported = true;
  bool success = false;
  std::optional<T> data;
  std::optional<BridgeErrorKind> error;
  std::optional<ResponseMeta> meta;

  static BridgeResponse ok(VendorKind vendor, T value, std::optional<ResponseMeta> meta = {}) {
    return {vendor, true, true, std::move(value), std::nullopt, std::move(meta)};
  }
  static BridgeResponse failure(VendorKind vendor, BridgeErrorKind kind,
                                std::optional<ResponseMeta> meta = {}) {
    return {vendor, true, false, std::nullopt, kind, std::move(meta)};
  }
  // Device not open: the selected vendor, no metadata.
  static BridgeResponse device_not_open(VendorKind selected_vendor) {
    return failure(selected_vendor, BridgeErrorKind::DeviceNotOpen);
  }
  // The adapter does not offer the operation at all.
  static BridgeResponse not_offered(VendorKind vendor) {
    return {vendor, false, false, std::nullopt, BridgeErrorKind::UnsupportedFeature, std::nullopt};
  }
  // The vendor library lacks or refused the function it was asked for.
  static BridgeResponse vendor_function_missing(VendorKind vendor, std::string raw_function,
                                                std::string message, std::string session_id,
                                                std::optional<std::int32_t> code = {}) {
    return {vendor,
            false,
            false,
            std::nullopt,
            BridgeErrorKind::UnsupportedFeature,
            ResponseMeta{code, std::move(message), std::move(raw_function), std::move(session_id)}};
  }
  // The device-state lock was poisoned by an earlier holder.
  static BridgeResponse state_unavailable() {
    return failure(VendorKind::Tolvex, BridgeErrorKind::SdkInternalError);
  }
  static BridgeResponse unknown_extension_route(VendorKind active_vendor, const std::string& ns,
                                                const std::string& command,
                                                std::optional<std::string> session_id) {
    return failure(active_vendor, BridgeErrorKind::InvalidParameter,
                   ResponseMeta{std::nullopt,
                                "Unknown extension route: namespace=" + ns + ", command=" + command,
                                std::nullopt, std::move(session_id)});
  }

  // The same envelope with its data carried over into another type (failures carry none).
  template <class U>
  BridgeResponse<U> without_data() const {
    return {vendor, supported, success, std::nullopt, error, meta};
  }
};

template <class T>
void write_json(JsonWriter& w, const BridgeResponse<T>& response) {
  w.begin_object();
  w.field("vendor", response.vendor);
  w.field("supported", response.supported);
  w.field("success", response.success);
  w.field("data", response.data);
  w.field("error", response.error);
  w.field("meta", response.meta);
  w.end_object();
}

template <class T>
void to_json(OrderedJson& j, const BridgeResponse<T>& response) {
  j = as_tree(response);
}

// A free JSON value (extension replies, test values) written with every object's keys in
// ascending byte order, whatever order its producer built them in.
OrderedJson sorted_value(const nlohmann::json& value);

}  // namespace halvora::models
