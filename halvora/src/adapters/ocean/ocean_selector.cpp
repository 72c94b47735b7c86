#include "adapters/ocean/ocean_selector.hpp"

#include <algorithm>
#include <charconv>

#include "ffi/ocean/ocean_error.hpp"

namespace halvora::ocean {

std::optional<DeviceId> parse_device_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus; the magnitude check keeps -2^63 in range.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  DeviceId value = 0;
  auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::vector<DeviceId> list_device_ids(const OceanSdkFunctions& functions) {
  std::int32_t count = functions.get_number_of_device_ids();
  if (count <= 0) return {};
  std::vector<DeviceId> ids(static_cast<std::size_t>(count), 0);
  std::int32_t written = functions.get_device_ids(ids.data(), static_cast<std::uint32_t>(count));
  // Slots past what the library wrote would read as devices with id 0.
  ids.resize(static_cast<std::size_t>(std::clamp(written, 0, count)));
  return ids;
}

models::KindResult<DeviceId> ocean_resolve_selector(const OceanSdkFunctions& functions,
                                                    const models::DeviceSelector& selector) {
  DeviceId id = 0;
  if (const auto* index = std::get_if<models::UsbIndex>(&selector)) {
    std::vector<DeviceId> ids = list_device_ids(functions);
    if (index->index >= ids.size()) return BridgeErrorKind::DeviceNotFound;
    id = ids[index->index];
  } else if (std::holds_alternative<models::SerialNumber>(selector)) {
    return BridgeErrorKind::UnsupportedFeature;
  } else {
    auto parsed = parse_device_id(std::get<models::VendorDeviceId>(selector).id);
    if (!parsed) return BridgeErrorKind::InvalidParameter;
    id = *parsed;
  }
  ErrorCode error = 0;
  functions.open_device(id, &error);
  if (auto kind = map_ocean_error(error)) return *kind;
  return id;
}

}  // namespace halvora::ocean
