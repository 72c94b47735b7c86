#include "lib/exit_passes.hpp"

#include "commands/source_meter/visa_session.hpp"

namespace halvora::lib {

void run_exit_passes() {
  source_meter::close_cached_visa_session();
  // The active spectrometer session closes here once the device state exists.
}

}  // namespace halvora::lib
