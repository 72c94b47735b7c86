/*
 * Turns the JSON text of a device listing into records, then judges a record or prints it as a
 * line. Parsing is all or nothing: parse_device_listing hands each object to read_record, which
 * fills the fields through read_field, and one bad field discards the records already gathered.
 * Unset fields survive parsing, so is_healthy and device_line each decide what a gap means.
 */
#include "driver_setup/usb_device_record.hpp"

#include <nlohmann/json.hpp>

namespace halvora::driver_setup {

namespace {

using nlohmann::json;

// Absent and null leave the field unset; a value of another type fails the record.
template <class T>
bool read_field(const json& object, const char* key, std::optional<T>& into) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    into = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    // A 0 or 1 in the JSON is a number, not a boolean, and fails the record.
    if (!it->is_boolean()) return false;
    into = it->get<bool>();
  } else {
    // Only whole numbers that fit: a negative or fractional code is not a code.
    if (!it->is_number_unsigned()) return false;
    const auto value = it->get<std::uint64_t>();
    // Checked before the cast, which would wrap: 4294967296 would become 0, and is_healthy reads 0
    // as no problem.
    if (value > UINT32_MAX) return false;
    into = static_cast<std::uint32_t>(value);
  }
  return true;
}

std::optional<PnpDeviceRecord> read_record(const json& value) {
  if (!value.is_object()) return std::nullopt;
  PnpDeviceRecord r;
  // The chain stops at the first field of a wrong type; the half-filled record is then dropped.
  const bool ok =
      read_field(value, "Status", r.status) && read_field(value, "Present", r.present) &&
      read_field(value, "ProblemCode", r.problem_code) &&
      read_field(value, "FriendlyName", r.friendly_name) &&
      read_field(value, "InstanceId", r.instance_id) &&
      read_field(value, "Manufacturer", r.manufacturer) && read_field(value, "Service", r.service);
  if (!ok) return std::nullopt;
  return r;
}

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

std::optional<std::vector<PnpDeviceRecord>> parse_device_listing(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, so that is tested before
  // the type checks.
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  std::vector<PnpDeviceRecord> records;
  // An empty list here means no devices, which callers can tell from the nullopt of a bad listing.
  if (value.is_null()) return records;
  if (value.is_object()) {
    auto record = read_record(value);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
    return records;
  }
  if (!value.is_array()) return std::nullopt;
  for (const auto& element : value) {
    auto record = read_record(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

bool is_healthy(const PnpDeviceRecord& record) {
  // An unset status or present compares unequal and makes the device unhealthy, while an unset
  // problem code counts as none.
  return record.status == "OK" && record.present == true &&
         (!record.problem_code || *record.problem_code == 0);
}

std::string device_line(const PnpDeviceRecord& record) {
  std::string line = "device: status=" + or_dash(record.status);
  line += " present=";
  // Three outcomes: the dash keeps an unreported presence apart from a reported false.
  line += record.present ? (*record.present ? "true" : "false") : "-";
  line += " problem=" + (record.problem_code ? std::to_string(*record.problem_code) : "-");
  line += " name=" + or_dash(record.friendly_name);
  line += " id=" + or_dash(record.instance_id);
  line += " manufacturer=" + or_dash(record.manufacturer);
  line += " service=" + or_dash(record.service);
  return line;
}

}  // namespace halvora::driver_setup
