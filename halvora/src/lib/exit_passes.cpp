#include "lib/exit_passes.hpp"

namespace halvora::lib {

void run_exit_passes() {
  // The instrument session and the device state plug their closes in here as they arrive.
}

}  // namespace halvora::lib
