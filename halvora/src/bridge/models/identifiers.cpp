/*
 * Converts vendor, capability level and device selector between JSON and C++ and words them as
 * text. The vendor and level decoders share decode_unit_enum, which looks a name up in a table and
 * casts its position to the enumeration; the selector decoder is written out because its variants
 * carry a payload. Input that does not fit comes back as a Decoded holding a refusal text, with
 * the outer shape checked before the name.
 */
#include "bridge/models/identifiers.hpp"

#include <array>
#include <optional>

#include "bridge/models/json_reasons.hpp"
#include "bridge/models/response_meta.hpp"

namespace halvora::models {

// Any value other than Ocean reads as Tolvex, so a third vendor needs a branch here as well as an
// entry in kVendorNames.
std::string_view to_string(VendorKind vendor) {
  return vendor == VendorKind::Ocean ? "Ocean" : "Tolvex";
}

std::string_view to_string(BridgeCapabilityLevel level) {
  switch (level) {
    case BridgeCapabilityLevel::level1:
      return "level1";
    case BridgeCapabilityLevel::level2:
      return "level2";
    case BridgeCapabilityLevel::level3:
      return "level3";
  }
  return "level1";
}

std::string diagnostic_text(const DeviceSelector& selector) {
  if (auto* usb = std::get_if<UsbIndex>(&selector)) {
    return "UsbIndex(" + std::to_string(usb->index) + ")";
  }
  if (auto* serial = std::get_if<SerialNumber>(&selector)) {
    return "SerialNumber(" + debug_quoted(serial->serial) + ")";
  }
  // The two other alternatives are ruled out above, so std::get finds the third one here.
  return "VendorDeviceId(" + debug_quoted(std::get<VendorDeviceId>(selector).id) + ")";
}

namespace {

std::string backticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// "`A` or `B`" for two names, "one of `A`, `B`, `C`" for more.
template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
  // Decided at compile time from the table size: the two vendors are joined by "or", the three
  // levels and the three selectors are listed after "one of".
  if constexpr (N == 2) {
    return backticked(names[0]) + " or " + backticked(names[1]);
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + backticked(names[i]);
    return out;
  }
}

// A unit-only enumeration: a bare name, or an object whose single key is the name with null.
template <class E, std::size_t N>
Decoded<E> decode_unit_enum(const nlohmann::json& value,
                            const std::array<std::string_view, N>& names) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // begin() below needs an entry, so the size is settled first; an empty object and one with two
    // keys are both refused.
    if (value.size() != 1) {
      return Decoded<E>::fail(invalid_value("map", "map with a single key"));
    }
    name = value.begin().key();
  } else {
    return Decoded<E>::fail(invalid_type(value_wording(value), "string or map"));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != name) continue;
    // {"Ocean": null} is accepted just like "Ocean", while {"Ocean": 5} is refused with the 5
    // named as the offending value. An unknown name never gets this far, so its payload goes
    // unmentioned.
    if (value.is_object() && !value.begin().value().is_null()) {
      return Decoded<E>::fail(invalid_type(value_wording(value.begin().value()), "unit variant"));
    }
    return Decoded<E>::ok(static_cast<E>(i));
  }
  return Decoded<E>::fail("unknown variant " + backticked(name) + ", expected " +
                          expected_names(names));
}

// The order here and in kLevelNames must follow the enumerators, because the position found is
// cast to the type: "Ocean" at index 1 becomes VendorKind::Ocean.
constexpr std::array<std::string_view, 2> kVendorNames{"Tolvex", "Ocean"};
constexpr std::array<std::string_view, 3> kLevelNames{"level1", "level2", "level3"};
// Compared as text and listed in messages but not cast, so the order affects only the wording.
constexpr std::array<std::string_view, 3> kSelectorNames{"UsbIndex", "SerialNumber",
                                                         "VendorDeviceId"};

}  // namespace

Decoded<VendorKind> decode_vendor_kind(const nlohmann::json& value) {
  return decode_unit_enum<VendorKind>(value, kVendorNames);
}

Decoded<BridgeCapabilityLevel> decode_capability_level(const nlohmann::json& value) {
  return decode_unit_enum<BridgeCapabilityLevel>(value, kLevelNames);
}

Decoded<DeviceSelector> decode_device_selector(const nlohmann::json& value) {
  using R = Decoded<DeviceSelector>;
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (auto known : kSelectorNames) {
      // A selector needs its payload, so the bare text "UsbIndex" is refused for its shape, while
      // an unlisted name such as "Usb" gets the unknown variant text below.
      if (known == name) return R::fail(invalid_type("unit variant", "newtype variant"));
    }
    return R::fail("unknown variant " + backticked(name) + ", expected " +
                   expected_names(kSelectorNames));
  }
  if (!value.is_object()) return R::fail(invalid_type(value_wording(value), "string or map"));
  if (value.size() != 1) return R::fail(invalid_value("map", "map with a single key"));

  const std::string& name = value.begin().key();
  const auto& payload = value.begin().value();
  if (name == "UsbIndex") {
    auto index = decode_unsigned(payload, 0xFFFFFFFFull, kU32Word);
    if (!index) return R::fail(index.error());
    // decode_unsigned has capped the number at 4294967295, so the narrowing cast drops nothing;
    // 4294967296 is already refused above.
    return R::ok(UsbIndex{static_cast<std::uint32_t>(index.value())});
  }
  if (name == "SerialNumber" || name == "VendorDeviceId") {
    // Any string is taken as it stands, the empty one included; a number is refused and not
    // converted to text.
    if (!payload.is_string()) return R::fail(invalid_type(value_wording(payload), "a string"));
    auto text = payload.get<std::string>();
    if (name == "SerialNumber") return R::ok(SerialNumber{std::move(text)});
    return R::ok(VendorDeviceId{std::move(text)});
  }
  return R::fail("unknown variant " + backticked(name) + ", expected " +
                 expected_names(kSelectorNames));
}

}  // namespace halvora::models
