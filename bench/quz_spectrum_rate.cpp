// Spectra per second through quz_get_full_spectrum_data from the simulated driver at the
// shortest integration time, 2048 pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "quz.h"

static void BM_FullSpectrum2048(benchmark::State& state) {
  if (quz_open_device(0) != 0 || quz_set_integration_time(1) != 0) {
    state.SkipWithError("no simulated device (set HALVORA_VENDOR_LIB_DIR to the sim folder)");
    return;
  }
  std::vector<uint16_t> values(2048);
  for (auto _ : state) {
    if (quz_get_full_spectrum_data(values.data(), 2048) != 0) {
      state.SkipWithError("spectrum read failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["spectra_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  quz_close_device();
}
BENCHMARK(BM_FullSpectrum2048)->UseRealTime();

BENCHMARK_MAIN();
