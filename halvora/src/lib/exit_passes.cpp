#include "lib/exit_passes.hpp"

#include "bridge/acquisition_bridge/tolvex_multi_cache.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "commands/source_meter/visa_session.hpp"

namespace halvora::lib {

void run_exit_passes() {
  source_meter::close_cached_visa_session();
  device_bridge::shutdown_active_device();
  // The multi-device copies hold their devices open; closing them ends each device's exchange
  // cleanly instead of leaving it to process teardown.
  acquisition_bridge::close_cached_tolvex_devices();
}

}  // namespace halvora::lib
