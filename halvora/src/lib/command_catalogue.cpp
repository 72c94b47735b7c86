/*
 * Holds the fixed table of page commands and finds an entry by its exact name. The table is built
 * on first use, and a second structure groups pointers to its entries by name length. find_command
 * rejects impossible lengths, then compares only within one group. The dispatcher relies on the
 * returned pointers staying valid, so the table must not change once built.
 */
#include "lib/command_catalogue.hpp"

#include <array>

namespace halvora::lib {

namespace {

using enum ArgType;
// Short names for the table's kind column, as `using enum` shortens its type column.
constexpr CommandKind I = CommandKind::Immediate;
constexpr CommandKind T = CommandKind::Task;

// The order of a row's arguments matters: the dispatcher decodes them left to right and reports
// the first that fails. Keys are matched exactly, case included. A row with a Record argument also
// obliges its registration to supply a decoder.
const std::vector<CatalogueEntry>& entries() {
  static const std::vector<CatalogueEntry> table = {
      // Files, folders, settings, logs, the web page and the USB drivers.
      {"read_logs", I,
       {{"projectPath", Text}, {"limit", Count}, {"offset", Count}, {"level", OptionalText},
        {"category", OptionalText}, {"keyword", OptionalText}}},
      {"file_exists", I, {{"path", Text}}},
      {"install_driver", I, {{"app", App}, {"vendor", Vendor}}},
      {"open_directory", I, {{"path", Text}}},
      {"append_log_entry", I, {{"projectPath", Text}, {"entryJson", Text}}},
      {"get_driver_status", I, {{"app", App}, {"vendor", Vendor}}},
      {"get_executable_dir", I, {}},
      {"read_settings_file", I, {}},
      {"get_default_app_dir", I, {}},
      {"write_settings_file", I, {{"content", Text}}},
      {"delete_settings_file", I, {}},
      {"read_calibration_file", I, {{"path", Text}}},
      {"open_official_website", I, {}},
      {"write_calibration_file", I, {{"path", Text}, {"content", Text}}},
      {"rename_calibration_file", I, {{"path", Text}, {"targetPath", Text}}},
      {"ensure_default_log_dir", I, {}},
      {"create_project_scaffold", I, {{"rootPath", Text}}},
      {"list_files_by_extension", I, {{"rootPath", Text}, {"extension", Text}}},
      {"ensure_device_basic_dir", I, {{"serial", Text}}},
      // Spectrometers.
      {"scan_devices_for_vendor", T, {{"vendor", Vendor}}},
      {"open_device_for_vendor", T, {{"vendor", Vendor}, {"selector", Selector}}},
      {"close_active_device", T, {}},
      {"get_active_device_info", T, {}},
      {"get_active_integration_time", T, {}},
      {"set_active_integration_time", T, {{"us", U32}}},
      {"get_active_average_count", T, {}},
      {"set_active_average_count", T, {{"count", U32}}},
      {"get_active_smoothing_width", T, {}},
      {"set_active_smoothing_width", T, {{"width", U32}}},
      {"get_active_wavelengths", T, {}},
      {"get_active_wavelength_coefficients", T, {}},
      {"get_active_spectrum_intensities", T, {}},
      {"acquire_active_spectrum", T, {}},
      {"benchmark_active_spectrum_data", T, {{"iterations", U32}}},
      {"acquire_tolvex_multi_spectrum", T, {{"devices", Record}}},
      // Capabilities, diagnostics and extensions.
      {"get_active_device_capabilities", T, {}},
      {"get_active_device_diagnostics", T, {}},
      {"list_capability_theory_rows", T, {}},
      {"get_active_capability_test_row", T, {{"key", Text}}},
      {"run_active_capability_test_group", T, {{"level", Level}}},
      {"list_extension_namespaces", T, {}},
      {"list_active_extension_commands", T, {}},
      {"call_active_extension", T,
       {{"namespace", Text}, {"command", Text}, {"payload", AnyJson}}},
      // Source meters.
      {"source_meter_scan_resources", T, {}},
      {"source_meter_connect", T, {{"request", Record}}},
      {"source_meter_disconnect", T, {}},
      {"source_meter_apply_source", T, {{"request", Record}}},
      {"source_meter_set_output", T, {{"request", Record}}},
      {"source_meter_read_once", T, {{"request", Record}}},
      {"source_meter_sweep_point", T, {{"request", Record}}},
      {"source_meter_query_command", T, {{"request", Record}}},
      {"source_meter_write_commands", T, {{"request", Record}}},
      {"source_meter_go_to_local", T, {{"request", Record}}},
      {"source_meter_pulse_sequence", T, {{"request", Record}}},
      {"source_meter_cancel_pulse", T, {}},
      {"source_meter_mark_run", T, {{"request", Record}}},
      {"source_meter_get_debug_log", T, {}},
      {"source_meter_clear_debug_log", T, {}},
  };
  return table;
}

using LengthGroups = std::array<std::vector<const CatalogueEntry*>, kLongestCommandName + 1>;

// Index n lists the entries whose names are n bytes long, in table order; lengths without a name
// keep an empty vector.
const LengthGroups& length_groups() {
  static const LengthGroups groups = [] {
    LengthGroups g;
    // The name's size is used as an index without a check, so a name longer than
    // kLongestCommandName would write outside the array, and one shorter than kShortestCommandName
    // would be stored but never found. Adjust those constants together with the table.
    for (const auto& entry : entries()) g[entry.name.size()].push_back(&entry);
    return g;
  }();
  return groups;
}

}  // namespace

std::span<const CatalogueEntry> command_catalogue() { return entries(); }

const CatalogueEntry* find_command(std::string_view name) {
  // This also keeps the index below inside the array: a name of 35 bytes returns here, while the
  // 34 of `get_active_wavelength_coefficients` still pass.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  // For `open_directory`, 14 bytes, the group holds `install_driver` and `open_directory`, so the
  // second comparison matches.
  for (const auto* entry : length_groups()[name.size()]) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

}  // namespace halvora::lib
