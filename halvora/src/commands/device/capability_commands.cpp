#include "commands/device/capability_commands.hpp"

#include "bridge/acquisition_bridge/tolvex_multi_cache.hpp"
#include "bridge/capability_bridge/capability_matrix.hpp"
#include "bridge/capability_bridge/device_diagnostics.hpp"
#include "bridge/capability_workbench_bridge/test_catalogue.hpp"
#include "bridge/capability_workbench_bridge/test_runner.hpp"
#include "commands/device/device_command_frame.hpp"

namespace halvora::commands {

namespace {

namespace wb = capability_workbench_bridge;
using device_bridge::SharedAppService;
using lib::CallContext;
using lib::CommandAnswer;
using lib::CommandArgs;

CommandAnswer get_active_device_capabilities(const CommandArgs&, const CallContext&) {
  return run_with_device_state(capability_bridge::active_device_capabilities);
}

CommandAnswer get_active_device_diagnostics(const CommandArgs&, const CallContext&) {
  return run_with_device_state(capability_bridge::active_device_diagnostics);
}

// The whole catalogue, whatever device is open; no device is asked.
CommandAnswer list_capability_theory_rows(const CommandArgs&, const CallContext&) {
  return run_with_device_state([](SharedAppService& service) {
    auto vendor = service.registry.active_vendor().value_or(service.selected_vendor);
    return models::BridgeResponse<std::vector<models::CapabilityTestDefinition>>::ok(
        vendor, wb::capability_test_definitions());
  });
}

// The scan test lists what is attached as the scan command does: a chip the multi-device
// acquisition holds open answers no probe, so it is freed first, before the device-state lock.
constexpr std::string_view kScanTestKey = "scan_devices";

CommandAnswer get_active_capability_test_row(const CommandArgs& args, const CallContext&) {
  if (args.text("key") == kScanTestKey) acquisition_bridge::close_cached_tolvex_devices();
  return run_with_device_state([&key = args.text("key")](SharedAppService& service) {
    return wb::run_capability_test_by_key(service, key);
  });
}

// A whole level runs under one hold of the device state, so no other command gets between its
// tests.
CommandAnswer run_active_capability_test_group(const CommandArgs& args, const CallContext&) {
  if (args.level() == models::BridgeCapabilityLevel::level1) {
    acquisition_bridge::close_cached_tolvex_devices();
  }
  return run_with_device_state([level = args.level()](SharedAppService& service) {
    return wb::run_capability_test_group(service, level);
  });
}

}  // namespace

void register_capability_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("get_active_device_capabilities", get_active_device_capabilities);
  dispatcher.register_body("get_active_device_diagnostics", get_active_device_diagnostics);
  dispatcher.register_body("list_capability_theory_rows", list_capability_theory_rows);
  dispatcher.register_body("get_active_capability_test_row", get_active_capability_test_row);
  dispatcher.register_body("run_active_capability_test_group", run_active_capability_test_group);
}

}  // namespace halvora::commands
