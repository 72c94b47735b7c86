#include "lib/exit_passes.hpp"

#include "bridge/device_bridge/shared_app_service.hpp"
#include "commands/source_meter/visa_session.hpp"

namespace halvora::lib {

void run_exit_passes() {
  source_meter::close_cached_visa_session();
  device_bridge::shutdown_active_device();
}

}  // namespace halvora::lib
