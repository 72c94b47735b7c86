#pragma once
// Cleaning of scan lists and matching of device selectors against them.
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/models/identifiers.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::device_bridge {

// Drops entries of another vendor, without a usable id or label, test and placeholder entries,
// and repeats of an earlier (id, serial number) pair; keeps the order otherwise.
void filter_scanned_devices(std::vector<models::DeviceEntry>& entries, models::VendorKind vendor);

bool is_fake_device_entry(const models::DeviceEntry& entry);

// The first entry the selector names, or none.
std::optional<models::DeviceEntry> resolve_device_selector(
    const models::DeviceSelector& selector, const std::vector<models::DeviceEntry>& entries);

// True when the text is empty once Unicode white space is removed from both ends.
bool is_blank_text(std::string_view text);

}  // namespace halvora::device_bridge
