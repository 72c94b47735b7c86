#include "driver_setup/driver_commands.hpp"

#include "driver_setup/driver_install.hpp"
#include "driver_setup/driver_status.hpp"

namespace halvora::driver_setup {

namespace {

lib::CommandAnswer driver_status_command(const lib::CommandArgs& args, const lib::CallContext&) {
  const models::VendorKind vendor = args.vendor();
  return lib::answer_json(models::BridgeResponse<models::InstallStatus>::ok(
      vendor, get_driver_status(vendor, system_driver_probe())));
}

lib::CommandAnswer install_driver_command(const lib::CommandArgs& args, const lib::CallContext&) {
  static const PkexecLauncher launcher;
  return lib::answer_json(install_driver(args.vendor(), system_installer_roots(), launcher));
}

}  // namespace

void register_driver_commands(lib::Dispatcher& dispatcher) {
  dispatcher.register_body("get_driver_status", driver_status_command);
  dispatcher.register_body("install_driver", install_driver_command);
}

}  // namespace halvora::driver_setup
