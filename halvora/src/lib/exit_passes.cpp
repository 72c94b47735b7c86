#include "lib/exit_passes.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bridge/acquisition_bridge/tolvex_multi_cache.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "commands/source_meter/exit_notice.hpp"
#include "commands/source_meter/pulse_sequence.hpp"
#include "commands/source_meter/visa_session.hpp"

namespace halvora::lib {

namespace {

// A stop on the bus ends in a fraction of a second; a serial line's commands are written at
// once. What takes longer is stuck, and leaving does not wait for it.
constexpr std::chrono::seconds kRunStopBound{3};

}  // namespace

void run_exit_passes() {
  source_meter::close_cached_visa_session();
  device_bridge::shutdown_active_device();
  // The multi-device copies hold their devices open; closing them ends each device's exchange
  // cleanly instead of leaving it to process teardown.
  acquisition_bridge::close_cached_tolvex_devices();
}

void stop_runs_for_exit() { source_meter::stop_runs_for_exit(kRunStopBound); }

void end_process_within(std::chrono::seconds bound) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  std::thread([bound] {
    std::this_thread::sleep_for(bound);
    std::fprintf(stderr,
                 "halvora: tasks still running %lld s after the exit began; ending without them\n",
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    // However late the leave got to its own notice, no output whose off is unconfirmed goes
    // unnamed.
    source_meter::tell_pending_outputs_not_confirmed("no answer before the exit's time limit");
    std::_Exit(0);
  }).detach();
}

int exit_status_after_leave(int status) {
  source_meter::tell_pending_outputs_not_confirmed("no answer before the program ended");
  if (!source_meter::exit_threads_in_vendor_calls()) return status;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace halvora::lib
