// Spectra per second through quz_get_full_spectrum_data at the shortest integration time,
// 2048 pixels, twice: against the simulated driver, and against the simulator's own replies
// served back from memory. The simulator dominates the first figure; the second is what the
// library itself costs per spectrum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "canned_d2xx.h"
#include "goal_report.hpp"
#include "quz.h"

// The simulated driver is linked in; its entry points are taken directly rather than looked up.
extern "C" {
FT_STATUS FT_CreateDeviceInfoList(uint32_t* count);
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count);
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char ms);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, unsigned long in_size, unsigned long out_size);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, unsigned long read_ms, unsigned long write_ms);
FT_STATUS FT_Purge(FT_HANDLE handle, unsigned long mask);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t length, uint32_t* written);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t wanted, uint32_t* got);
}

namespace {

constexpr int kPixels = 2048;
constexpr const char* kSimulatorRun = "BM_FullSpectrum2048_Simulator/real_time";
constexpr const char* kCannedRun = "BM_FullSpectrum2048_CannedReplies/real_time";

const quz::D2xx kSimulator{FT_CreateDeviceInfoList,
                           FT_GetDeviceInfoList,
                           FT_Open,
                           FT_Close,
                           FT_ResetDevice,
                           FT_SetLatencyTimer,
                           FT_SetUSBParameters,
                           FT_SetTimeouts,
                           FT_Purge,
                           FT_Write,
                           FT_Read};

bool open_simulated() {
  quz::canned::pass_through(kSimulator, nullptr);
  return quz_open_device(0) == QUZ_OK && quz_set_integration_time(1) == QUZ_OK;
}

// Closes through the simulator, which still holds the device's handle.
void close_simulated() {
  quz::canned::pass_through(kSimulator, nullptr);
  quz_close_device();
}

void read_spectra(benchmark::State& state) {
  std::vector<uint16_t> values(kPixels);
  for (auto _ : state) {
    if (quz_get_full_spectrum_data(values.data(), kPixels) != QUZ_OK) {
      state.SkipWithError("spectrum read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["spectra_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FullSpectrum2048_Simulator(benchmark::State& state) {
  if (!open_simulated()) {
    state.SkipWithError("no simulated device");
    close_simulated();
    return;
  }
  read_spectra(state);
  close_simulated();
}
BENCHMARK(BM_FullSpectrum2048_Simulator)->UseRealTime();

void BM_FullSpectrum2048_CannedReplies(benchmark::State& state) {
  std::vector<uint16_t> values(kPixels);
  std::vector<uint8_t> replies;
  // The first read also fetches the exposure and pixel count the library caches; the second is
  // one steady-state spectrum, whose replies are then served again and again.
  const bool recorded = open_simulated() &&
                        quz_get_full_spectrum_data(values.data(), kPixels) == QUZ_OK &&
                        (quz::canned::pass_through(kSimulator, &replies),
                         quz_get_full_spectrum_data(values.data(), kPixels) == QUZ_OK);
  if (!recorded || replies.empty()) {
    state.SkipWithError("no simulated device to record replies from");
    close_simulated();
    return;
  }
  quz::canned::serve(replies.data(), replies.size(), true);
  read_spectra(state);
  close_simulated();
}
BENCHMARK(BM_FullSpectrum2048_CannedReplies)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto& report = halvora::bench::run_benchmarks(argc, argv);
  halvora::bench::print_figure("2048-pixel spectrum through the simulated driver",
                               report.us(kSimulatorRun), "us");
  halvora::bench::print_figure("libquz's own cost per 2048-pixel spectrum (canned replies)",
                               report.us(kCannedRun), "us");
  return 0;
}
