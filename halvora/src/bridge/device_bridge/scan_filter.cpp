#include "bridge/device_bridge/scan_filter.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

namespace halvora::device_bridge {

namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; malformed bytes count as one non-space character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return {c, length};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, length] = decode_at(text, pos);
    if (!is_unicode_white_space(c)) return false;
    pos += length;
  }
  return true;
}

bool is_fake_device_entry(const models::DeviceEntry& entry) {
  static constexpr std::array<std::string_view, 5> kMarkers{"mock", "fake", "ghost", "hardcoded",
                                                            "placeholder"};
  std::string joined = ascii_lower(entry.id) + " " + ascii_lower(entry.label) + " " +
                       ascii_lower(entry.serial_number.value_or(""));
  return std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view marker) {
    return joined.find(marker) != std::string::npos;
  });
}

void filter_scanned_devices(std::vector<models::DeviceEntry>& entries, models::VendorKind vendor) {
  std::set<std::pair<std::string, std::optional<std::string>>> seen;
  std::erase_if(entries, [&](const models::DeviceEntry& entry) {
    if (entry.vendor != vendor) return true;
    if (is_blank_text(entry.id) || is_blank_text(entry.label)) return true;
    if (is_fake_device_entry(entry)) return true;
    return !seen.emplace(entry.id, entry.serial_number).second;
  });
}

std::optional<models::DeviceEntry> resolve_device_selector(
    const models::DeviceSelector& selector, const std::vector<models::DeviceEntry>& entries) {
  if (const auto* usb = std::get_if<models::UsbIndex>(&selector)) {
    if (usb->index < entries.size()) return entries[usb->index];
    return std::nullopt;
  }
  const bool by_serial = std::holds_alternative<models::SerialNumber>(selector);
  const std::string& wanted = by_serial ? std::get<models::SerialNumber>(selector).serial
                                        : std::get<models::VendorDeviceId>(selector).id;
  for (const auto& entry : entries) {
    const bool serial_matches = entry.serial_number && *entry.serial_number == wanted;
    const bool id_matches = entry.id == wanted;
    if (serial_matches || id_matches) return entry;
  }
  return std::nullopt;
}

}  // namespace halvora::device_bridge
