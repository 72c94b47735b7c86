/*
 * Runs capability tests and turns each outcome into a row. The by-key and group entry points first
 * require an active session, then take definitions from the catalogue and hand them to
 * run_capability_test. That function picks a procedure by key from two tables, one of extension
 * reads and one of adapter calls, and the procedure's reply goes through the row builders. A
 * failed or unsupported test is therefore still an ordinary row inside a successful envelope.
 * Nothing here takes the device-state lock, which the active-session calls expect their caller to
 * hold.
 */
#include "bridge/capability_workbench_bridge/test_runner.hpp"

#include <algorithm>
#include <string_view>

#include "bridge/capability_bridge/optional_reads.hpp"
#include "bridge/capability_workbench_bridge/test_catalogue.hpp"
#include "bridge/capability_workbench_bridge/test_rows.hpp"
#include "bridge/device_bridge/active_session.hpp"
#include "bridge/device_bridge/extension_routing.hpp"
#include "bridge/device_bridge/vendor_backends.hpp"

namespace halvora::capability_workbench_bridge {

namespace {

namespace cb = capability_bridge;
namespace db = device_bridge;
using db::DeviceAdapter;
using models::BridgeCommand;
using models::CapabilityTestDefinition;
using models::CapabilityTestRow;
using models::CapabilityTestState;
using nlohmann::json;
using Definition = CapabilityTestDefinition;

// A reading method of DeviceAdapter that takes no arguments. Calls through the pointer stay
// virtual, so the active vendor's override runs.
template <class T>
using AdapterRead = BridgeResponse<T> (DeviceAdapter::*)();

// Passes the adapter's reply on unchanged. Without an active adapter the read is not called and
// the reply is device-not-open, which then becomes a row like any other failure.
template <class T>
BridgeResponse<T> adapter_read(SharedAppService& service, AdapterRead<T> read) {
  return db::with_active_adapter<T>(service, [read](DeviceAdapter& a) { return (a.*read)(); });
}

// Like adapter_read, but the reply goes through normalize_optional_reply together with its
// capability before a row is made of it. Capturing by reference is enough because
// with_active_adapter runs the lambda before it returns.
template <class T>
BridgeResponse<T> normalized_read(SharedAppService& service, BridgeCommand capability,
                                  AdapterRead<T> read) {
  return db::with_active_adapter<T>(service, [&](DeviceAdapter& a) {
    return cb::normalize_optional_reply(capability, (a.*read)());
  });
}

// An object with one number in it: count_of("points", 2048) gives {"points": 2048}. Rows built
// with it carry the length of a list and not the list.
json count_of(const char* member, std::size_t n) { return json{{member, n}}; }

// A setting is written back only when its read gave a value; the write happens at most once.
template <class T, class Write, class RecordWrite, class RecordRead>
CapabilityTestRow write_back(Definition d, BridgeResponse<T> read, Write write,
                             RecordWrite record_write, RecordRead record_read) {
  // Tests that data is present, not its value, so a read of false or 0 is still written back. A
  // successful read without data goes to record_read and gives a supported row with no value; a
  // failed read gives a failed or unsupported one. Neither writes anything.
  if (read.success && read.data) {
    T value = *read.data;
    return record_write(std::move(d), write(value), value);
  }
  return record_read(std::move(d), std::move(read));
}

// A failed row with no device reply behind it, so the text given here stands where a vendor's
// message or an error name would.
CapabilityTestRow fixed_failure(Definition d, const char* message) {
  return make_capability_test_row(std::move(d), CapabilityTestState::failed, std::nullopt, message);
}

// Reports on the session without opening or closing anything. With session "a1" and flag "active"
// the value is {"active": true, "session_id": "a1"}; without a session it is {"active": false,
// "session_id": null}. The row is supported in both cases.
CapabilityTestRow session_report(SharedAppService& service, Definition d, const char* flag) {
  const auto& id = service.registry.active_session_id();
  json value{{flag, id.has_value()}, {"session_id", id ? json(*id) : json(nullptr)}};
  return make_capability_test_row(std::move(d), CapabilityTestState::supported, std::move(value),
                                  std::nullopt);
}

// Derives the window from the device's own wavelength table, so the requested range lies on values
// the device reported. Without a usable table the test fails here and no acquisition is requested.
CapabilityTestRow range_probe(SharedAppService& service, Definition d) {
  auto table = db::active_get_wavelengths(service);
  // Points into table, which must stay alive and unmoved until start and end have been read. The
  // reply, its data and the optional list inside the data are each checked before the dereference.
  const std::vector<double>* wavelengths = table.success && table.data && table.data->wavelengths_nm
                                               ? &*table.data->wavelengths_nm
                                               : nullptr;
  // At least two points are needed for the window to have separate first and last entries.
  if (wavelengths == nullptr || wavelengths->size() < 2) {
    return fixed_failure(std::move(d), "无法从当前设备获取有效波长范围");
  }
  // A short window at the start of the table keeps the probe's acquisition small.
  double start = wavelengths->front();
  // The end is the sixteenth point or the last one, whichever comes first: 2048 points give index
  // 15, 10 points give index 9. Subtracting 1 from the size cannot wrap because shorter tables
  // have already returned.
  double end = (*wavelengths)[std::min<std::size_t>(wavelengths->size() - 1, 15)];
  return record_selected_range_acquisition(
      std::move(d), cb::active_selected_range_acquisition(service, start, end), start, end);
}

using Procedure = CapabilityTestRow (*)(SharedAppService&, Definition);

// Pairs a catalogue key with its procedure. The procedure is a plain function pointer, so a lambda
// in the table cannot capture and must get the service as an argument.
struct Test {
  std::string_view key;
  Procedure run;
};

// The extension read of each vendor-specific test, by key.
struct ExtensionProbe {
  // Compared with the definition's key; ns and command are then the route passed to the active
  // session.
  std::string_view key;
  const char* ns;
  const char* command;
};
// Searched before kTests, so a key present in both tables would run as an extension read. Each
// entry is called with an empty JSON object as its payload.
constexpr ExtensionProbe kExtensionProbes[] = {
    {"tolvex_xenon_pulse", "tolvex.xenon", "get_pulse"},
    {"tolvex_xenon_mode", "tolvex.xenon", "get_mode"},
    {"tolvex_external_trigger", "tolvex.trigger", "get_config"},
    {"tolvex_dac", "tolvex.dac", "get_voltage"},
    {"tolvex_flash", "tolvex.flash", "get_write_protect"},
    {"tolvex_serial_number", "tolvex.serial", "get_serial_number"},
    {"ocean_tec_fine_control", "ocean.tec", "get_setpoint"},
};

// The keys must equal those of the catalogue. A catalogue key found in neither table still gives a
// row, failed with "未知能力项".
const Test kTests[] = {
    {"scan_devices",
     [](SharedAppService& s, Definition d) {
       // The active session's vendor takes precedence over the selected one, so the scan covers
       // the vendor whose device is open.
       auto vendor = s.registry.active_vendor().value_or(s.selected_vendor);
       return record_test_reply(
           std::move(d), db::scan_vendor_devices(s, vendor),
           [](const auto& list) { return count_of("device_count", list.size()); });
     }},
    {"open_device",
     [](SharedAppService& s, Definition d) { return session_report(s, std::move(d), "active"); }},
    {"close_device",
     [](SharedAppService& s, Definition d) { return session_report(s, std::move(d), "closable"); }},
    {"get_device_model",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d), adapter_read(s, &DeviceAdapter::get_device_info),
                                [](const models::DeviceInfo& info) {
                                  return json{{"model", info.model}};
                                });
     }},
    {"get_serial_number",
     [](SharedAppService& s, Definition d) {
       // Uses the same device-info read as the model test. A missing serial number becomes
       // {"serial_number": null}; since the object itself is not null, record_test_reply keeps it
       // as the row's value.
       return record_test_reply(
           std::move(d), adapter_read(s, &DeviceAdapter::get_device_info),
           [](const models::DeviceInfo& info) {
             return json{
                 {"serial_number", info.serial_number ? json(*info.serial_number) : json(nullptr)}};
           });
     }},
    {"get_integration_time",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d), adapter_read(s, &DeviceAdapter::get_integration_time),
                                [](std::uint32_t us) {
                                  return json{{"integration_time_us", us}};
                                });
     }},
    {"set_integration_time",
     [](SharedAppService& s, Definition d) {
       // A read of 10000 leads to a write of 10000, and the row is then made from the write's
       // reply. If the read fails, record_u32_reply makes the row from the read's reply instead.
       return write_back(
           std::move(d), db::active_get_integration_time(s),
           [&s](std::uint32_t v) { return db::active_set_integration_time(s, v); },
           record_integration_time_write, record_u32_reply);
     }},
    {"get_average_count",
     [](SharedAppService& s, Definition d) {
       return record_average_count_read(std::move(d), db::active_get_average_count(s));
     }},
    {"set_average_count",
     [](SharedAppService& s, Definition d) {
       return write_back(
           std::move(d), db::active_get_average_count(s),
           [&s](std::uint32_t v) { return db::active_set_average_count(s, v); },
           record_average_count_write, record_u32_reply);
     }},
    {"get_smoothing_width",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d), adapter_read(s, &DeviceAdapter::get_smoothing_width),
                                [](std::uint32_t w) {
                                  return json{{"smoothing_width", w}};
                                });
     }},
    {"set_smoothing_width",
     [](SharedAppService& s, Definition d) {
       return write_back(
           std::move(d), db::active_get_smoothing_width(s),
           [&s](std::uint32_t v) { return db::active_set_smoothing_width(s, v); },
           record_smoothing_width_write, record_u32_reply);
     }},
    {"get_wavelengths",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(
           std::move(d), adapter_read(s, &DeviceAdapter::get_wavelengths),
           [](const std::vector<double>& w) { return count_of("points", w.size()); });
     }},
    {"get_spectrum_intensities",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(
           std::move(d), adapter_read(s, &DeviceAdapter::get_spectrum_intensities),
           [](const std::vector<double>& i) { return count_of("points", i.size()); });
     }},
    {"acquire_spectrum_once",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d),
                                adapter_read(s, &DeviceAdapter::acquire_spectrum_once),
                                [](const models::SpectrumData& spectrum) {
                                  // Counts the intensities alone; the rest of the acquired
                                  // spectrum does not reach the row.
                                  return count_of("points", spectrum.intensities.size());
                                });
     }},
    {"get_pixel_count",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d), cb::active_get_pixel_count(s), [](std::uint32_t n) {
         return json{{"pixel_count", n}};
       });
     }},
    {"get_wavelength_coefficients",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d), cb::active_get_wavelength_coefficients(s),
                                [](const std::vector<double>& c) {
                                  // Starts as an array on purpose: a default json is null, so an
                                  // empty coefficient list would otherwise be reported as null
                                  // instead of [].
                                  json list = json::array();
                                  for (double v : c) {
                                    // JSON has no NaN or infinity. Such a coefficient becomes null
                                    // and keeps its place, so {1.5, NaN, 0.2} gives [1.5, null,
                                    // 0.2] and later coefficients do not shift.
                                    list.push_back(std::isfinite(v) ? json(v) : json(nullptr));
                                  }
                                  return json{{"coefficients", std::move(list)}};
                                });
     }},
    {"get_temperature",
     [](SharedAppService& s, Definition d) {
       return record_temperature_read(std::move(d), cb::active_get_temperature(s));
     }},
    {"saturation_check_enabled",
     [](SharedAppService& s, Definition d) {
       // The read goes through normalized_read first, so write_back decides on the normalized
       // reply whether there is a value to write.
       return write_back(
           std::move(d),
           normalized_read(s, BridgeCommand::GetSaturationCheckEnabled,
                           &DeviceAdapter::get_saturation_check_enabled),
           [&s](bool v) { return cb::active_set_saturation_check_enabled(s, v); },
           record_enabled_write, record_bool_reply);
     }},
    {"saturation_state",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d),
                                normalized_read(s, BridgeCommand::GetSaturationState,
                                                &DeviceAdapter::get_saturation_state),
                                [](bool b) {
                                  return json{{"saturated", b}};
                                });
     }},
    {"tec_enabled",
     [](SharedAppService& s, Definition d) {
       return write_back(
           std::move(d),
           normalized_read(s, BridgeCommand::GetTecEnabled, &DeviceAdapter::get_tec_enabled),
           [&s](bool v) { return cb::active_set_tec_enabled(s, v); }, record_enabled_write,
           record_bool_reply);
     }},
    {"tec_setpoint",
     [](SharedAppService& s, Definition d) {
       // Reads the setpoint and not the measured TEC temperature; writing a measured value back
       // would change the target.
       return write_back(
           std::move(d),
           normalized_read(s, BridgeCommand::GetTecTemperatureSetpoint,
                           &DeviceAdapter::get_tec_temperature_setpoint),
           [&s](double v) { return cb::active_set_tec_temperature_setpoint(s, v); },
           record_tec_setpoint_write, record_f64_reply);
     }},
    {"tec_stable_state",
     [](SharedAppService& s, Definition d) {
       return record_test_reply(std::move(d),
                                normalized_read(s, BridgeCommand::GetTecStableState,
                                                &DeviceAdapter::get_tec_stable_state),
                                [](bool b) {
                                  return json{{"stable", b}};
                                });
     }},
    // Reached once an adapter offers the acquisition and the matrix names its vendor.
    {"selected_range_acquisition", range_probe},
};

// The vendor named in the envelope: that of the active session, or the selected one when there is
// none.
models::VendorKind answering_vendor(const SharedAppService& service) {
  return service.registry.active_vendor().value_or(service.selected_vendor);
}

}  // namespace

// Always ends in one row. The definition is taken by value and moved into that row, so every key
// comparison has to come before the move.
CapabilityTestRow run_capability_test(SharedAppService& service, Definition definition) {
  // What no vendor offers is not offered by this device either; asking it would only turn the
  // same answer into a device failure when the device is in trouble.
  if (definition.supported_vendors.empty()) {
    // With supported false and no error or meta, the row is unsupported rather than failed.
    return record_failed_reply(std::move(definition), false, std::nullopt, std::nullopt);
  }
  for (const auto& probe : kExtensionProbes) {
    if (probe.key == definition.key) {
      return run_extension_read_test(service, std::move(definition), probe.ns, probe.command,
                                     json::object());
    }
  }
  for (const auto& test : kTests) {
    if (test.key == definition.key) return test.run(service, std::move(definition));
  }
  // Reached only when the definition names a vendor but its key is in neither table.
  return fixed_failure(std::move(definition), "未知能力项");
}

// A missing session, a session without extensions and an unlisted route all come back as
// unsuccessful replies and become rows by the same rule as the adapter tests.
CapabilityTestRow run_extension_read_test(SharedAppService& service, Definition definition,
                                          const std::string& ns, const std::string& command,
                                          json payload) {
  auto reply = db::dispatch_extension_route(service, ns, command, std::move(payload));
  if (reply.success) {
    // The data is handed over as it came. Unlike in record_test_reply, a JSON null is not turned
    // into an absent value here.
    return make_capability_test_row(std::move(definition), CapabilityTestState::supported,
                                    std::move(reply.data), std::nullopt);
  }
  return record_failed_reply(std::move(definition), reply.supported, reply.error, reply.meta);
}

// Rows keep the catalogue's order, and a failed test does not stop those after it. The catalogue
// is taken by value because matching definitions are moved out of it. If no definition has the
// level, the result is empty.
std::vector<CapabilityTestRow> run_capability_tests_at_level(std::vector<Definition> catalogue,
                                                             models::BridgeCapabilityLevel level,
                                                             SharedAppService& service) {
  std::vector<CapabilityTestRow> rows;
  for (auto& definition : catalogue) {
    if (definition.level == level)
      rows.push_back(run_capability_test(service, std::move(definition)));
  }
  return rows;
}

// The envelope fails only for a missing session or an unknown key. A test that ran and failed is
// reported in the row, inside an ok envelope.
BridgeResponse<CapabilityTestRow> run_capability_test_by_key(SharedAppService& service,
                                                             const std::string& key) {
  using Reply = BridgeResponse<CapabilityTestRow>;
  if (!service.registry.active_session_id()) return Reply::device_not_open(service.selected_vendor);
  auto catalogue = capability_test_definitions();
  auto found = std::find_if(catalogue.begin(), catalogue.end(),
                            [&](const Definition& d) { return d.key == key; });
  if (found == catalogue.end()) {
    return Reply::failure(answering_vendor(service), models::BridgeErrorKind::InvalidParameter);
  }
  // The definition can be moved out because the catalogue is a local copy that is not used again.
  CapabilityTestRow row = run_capability_test(service, std::move(*found));
  return Reply::ok(answering_vendor(service), std::move(row));
}

// Requires a session up front, so a closed device gives one device-not-open reply instead of a
// list of failed rows. A level with no tests gives ok with an empty list.
BridgeResponse<std::vector<CapabilityTestRow>> run_capability_test_group(
    SharedAppService& service, models::BridgeCapabilityLevel level) {
  using Reply = BridgeResponse<std::vector<CapabilityTestRow>>;
  if (!service.registry.active_session_id()) return Reply::device_not_open(service.selected_vendor);
  auto rows = run_capability_tests_at_level(capability_test_definitions(), level, service);
  return Reply::ok(answering_vendor(service), std::move(rows));
}

}  // namespace halvora::capability_workbench_bridge
