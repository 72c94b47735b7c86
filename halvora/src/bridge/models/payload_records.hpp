/*
 * Plain records for what device commands give back, each with a stream writer and a tree
 * converter. The writer is found by argument type, so a record can stand alone, in an optional or
 * in a vector without further code. An absent optional is written as null, which keeps it apart
 * from an empty text, an empty list or a zero.
 */
#pragma once
// The records that device commands answer with inside the envelope.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/identifiers.hpp"
#include "bridge/models/json_writer.hpp"

namespace halvora::models {

struct DeviceInfo {
  std::string model;
  std::optional<std::string> serial_number;
  std::optional<std::string> detector_serial_number;
  std::optional<std::string> firmware_version;
};

struct DeviceEntry {
  // A default-built entry names Tolvex, so code that fills one for another vendor has to set this.
  VendorKind vendor = VendorKind::Tolvex;
  std::string id;
  std::string label;
  std::optional<std::string> serial_number;
};

struct SpectrumData {
  std::vector<double> wavelengths_nm;
  std::vector<double> intensities;
};

// Either list may be absent, so the record can carry the grid alone, the intensities alone or
// both. SpectrumData has no such state: its lists can be empty but not missing.
struct VendorSpectrum {
  VendorKind vendor = VendorKind::Tolvex;
  std::optional<std::vector<double>> wavelengths_nm;
  std::optional<std::vector<double>> intensities;
};

struct SpectrumBenchmark {
  std::uint32_t iterations = 0;
  std::uint32_t pixel_count = 0;
  // These five can be absent one by one, unlike the two counts above, which read 0 until they are
  // set.
  std::optional<std::uint32_t> runtime_integration_time_us;
  std::optional<std::uint32_t> stored_integration_time_us;
  std::optional<std::uint32_t> runtime_average_count;
  std::optional<std::uint32_t> stored_average_count;
  std::optional<std::uint32_t> stored_smoothing_width;
  double total_ms = 0;
  double avg_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
};

struct InstallStatus {
  bool installed = false;
  std::string message;
  std::vector<std::string> debug_lines;
};

struct ExtensionCommand {
  std::string namespace_;  // JSON key "namespace"
  std::string command;
  std::string label;
};

struct DeviceSpectrum {
  std::string id;
  std::vector<double> wavelengths_nm;
  std::vector<double> intensities;
};

// A conversion writes the record as text and parses it again, so write_json saves that round trip
// where a JsonWriter is at hand.
void to_json(nlohmann::ordered_json& j, const DeviceInfo& r);
void to_json(nlohmann::ordered_json& j, const DeviceEntry& r);
void to_json(nlohmann::ordered_json& j, const SpectrumData& r);
void to_json(nlohmann::ordered_json& j, const VendorSpectrum& r);
void to_json(nlohmann::ordered_json& j, const SpectrumBenchmark& r);
void to_json(nlohmann::ordered_json& j, const InstallStatus& r);
void to_json(nlohmann::ordered_json& j, const ExtensionCommand& r);
void to_json(nlohmann::ordered_json& j, const DeviceSpectrum& r);

void write_json(JsonWriter& w, const DeviceInfo& r);
void write_json(JsonWriter& w, const DeviceEntry& r);
void write_json(JsonWriter& w, const SpectrumData& r);
void write_json(JsonWriter& w, const VendorSpectrum& r);
void write_json(JsonWriter& w, const SpectrumBenchmark& r);
void write_json(JsonWriter& w, const InstallStatus& r);
void write_json(JsonWriter& w, const ExtensionCommand& r);
void write_json(JsonWriter& w, const DeviceSpectrum& r);

}  // namespace halvora::models
