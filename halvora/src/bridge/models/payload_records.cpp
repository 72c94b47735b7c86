#include "bridge/models/payload_records.hpp"

#include "bridge/models/json_fields.hpp"

namespace halvora::models {

void to_json(nlohmann::ordered_json& j, const DeviceInfo& r) {
  j = nlohmann::ordered_json::object();
  j["model"] = r.model;
  j["serial_number"] = optional_field(r.serial_number);
  j["detector_serial_number"] = optional_field(r.detector_serial_number);
  j["firmware_version"] = optional_field(r.firmware_version);
}

void to_json(nlohmann::ordered_json& j, const DeviceEntry& r) {
  j = nlohmann::ordered_json::object();
  j["vendor"] = r.vendor;
  j["id"] = r.id;
  j["label"] = r.label;
  j["serial_number"] = optional_field(r.serial_number);
}

void to_json(nlohmann::ordered_json& j, const SpectrumData& r) {
  j = nlohmann::ordered_json::object();
  j["wavelengths_nm"] = r.wavelengths_nm;
  j["intensities"] = r.intensities;
}

void to_json(nlohmann::ordered_json& j, const VendorSpectrum& r) {
  j = nlohmann::ordered_json::object();
  j["vendor"] = r.vendor;
  j["wavelengths_nm"] = optional_field(r.wavelengths_nm);
  j["intensities"] = optional_field(r.intensities);
}

void to_json(nlohmann::ordered_json& j, const SpectrumBenchmark& r) {
  j = nlohmann::ordered_json::object();
  j["iterations"] = r.iterations;
  j["pixel_count"] = r.pixel_count;
  j["runtime_integration_time_us"] = optional_field(r.runtime_integration_time_us);
  j["stored_integration_time_us"] = optional_field(r.stored_integration_time_us);
  j["runtime_average_count"] = optional_field(r.runtime_average_count);
  j["stored_average_count"] = optional_field(r.stored_average_count);
  j["stored_smoothing_width"] = optional_field(r.stored_smoothing_width);
  j["total_ms"] = r.total_ms;
  j["avg_ms"] = r.avg_ms;
  j["min_ms"] = r.min_ms;
  j["max_ms"] = r.max_ms;
}

void to_json(nlohmann::ordered_json& j, const InstallStatus& r) {
  j = nlohmann::ordered_json::object();
  j["installed"] = r.installed;
  j["message"] = r.message;
  j["debug_lines"] = r.debug_lines;
}

void to_json(nlohmann::ordered_json& j, const ExtensionCommand& r) {
  j = nlohmann::ordered_json::object();
  j["namespace"] = r.namespace_;
  j["command"] = r.command;
  j["label"] = r.label;
}

void to_json(nlohmann::ordered_json& j, const DeviceSpectrum& r) {
  j = nlohmann::ordered_json::object();
  j["id"] = r.id;
  j["wavelengths_nm"] = r.wavelengths_nm;
  j["intensities"] = r.intensities;
}

}  // namespace halvora::models
