/*
 * Turns each answer record into compact JSON. The keys, their order and the choice of null are set
 * in the stream writers alone; the matching tree converters write that text and parse it back, so
 * both routes give the same members. A record's optional that holds nothing still gets its key,
 * with null as the value.
 */
#include "bridge/models/payload_records.hpp"

namespace halvora::models {

// as_tree relies on this record having its own write_json. Without one, the value would be written
// through its tree converter, which is this function, and the calls would never end.
void to_json(nlohmann::ordered_json& j, const DeviceInfo& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const DeviceInfo& r) {
  w.begin_object();
  w.field("model", r.model);
  w.field("serial_number", r.serial_number);
  w.field("detector_serial_number", r.detector_serial_number);
  w.field("firmware_version", r.firmware_version);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const DeviceEntry& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const DeviceEntry& r) {
  w.begin_object();
  w.field("vendor", r.vendor);
  w.field("id", r.id);
  w.field("label", r.label);
  w.field("serial_number", r.serial_number);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const SpectrumData& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const SpectrumData& r) {
  w.begin_object();
  w.key("wavelengths_nm");
  // Key and value are written apart because field would send a vector of doubles to numbers, which
  // is not the call for a grid that repeats from answer to answer.
  w.repeated_numbers(r.wavelengths_nm);
  w.field("intensities", r.intensities);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const VendorSpectrum& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const VendorSpectrum& r) {
  w.begin_object();
  w.field("vendor", r.vendor);
  w.key("wavelengths_nm");
  // The key is already out, so one value must follow on either path. An absent grid gives null; a
  // present one goes out as an array, even when empty.
  if (r.wavelengths_nm) {
    w.repeated_numbers(*r.wavelengths_nm);
  } else {
    w.null();
  }
  w.field("intensities", r.intensities);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const SpectrumBenchmark& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const SpectrumBenchmark& r) {
  w.begin_object();
  w.field("iterations", r.iterations);
  w.field("pixel_count", r.pixel_count);
  w.field("runtime_integration_time_us", r.runtime_integration_time_us);
  w.field("stored_integration_time_us", r.stored_integration_time_us);
  w.field("runtime_average_count", r.runtime_average_count);
  w.field("stored_average_count", r.stored_average_count);
  w.field("stored_smoothing_width", r.stored_smoothing_width);
  // The times are doubles, so 12 ms is written as 12.0, while a count of 12 above is written as
  // 12.
  w.field("total_ms", r.total_ms);
  w.field("avg_ms", r.avg_ms);
  w.field("min_ms", r.min_ms);
  w.field("max_ms", r.max_ms);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const InstallStatus& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const InstallStatus& r) {
  w.begin_object();
  w.field("installed", r.installed);
  w.field("message", r.message);
  // With no lines this is [], not null.
  w.field("debug_lines", r.debug_lines);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const ExtensionCommand& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const ExtensionCommand& r) {
  w.begin_object();
  w.field("namespace", r.namespace_);
  w.field("command", r.command);
  w.field("label", r.label);
  w.end_object();
}

void to_json(nlohmann::ordered_json& j, const DeviceSpectrum& r) { j = as_tree(r); }

void write_json(JsonWriter& w, const DeviceSpectrum& r) {
  w.begin_object();
  w.field("id", r.id);
  w.key("wavelengths_nm");
  w.repeated_numbers(r.wavelengths_nm);
  w.field("intensities", r.intensities);
  w.end_object();
}

}  // namespace halvora::models
