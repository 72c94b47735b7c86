// One spectrum through the whole command path (dispatcher, device-state lock, session, device
// library, simulated device, envelope) against the same reads made directly through the device
// library, in one run. The difference of the two is the program's overhead per spectrum.
//   acquisition_bench [--pixels N] [--vendor Tolvex|Ocean]
// Tolvex devices have at most 2048 pixels; the simulated Ocean device takes any count
// (real ones have 3648), so the 4096-pixel figure is an Ocean one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/heap_tuning.hpp"
#include "platform/library_search.hpp"

using namespace halvora;

namespace {

constexpr std::uint32_t kIntegrationUs = 60;
constexpr std::uint32_t kOceanIntegrationUs = 60;
constexpr long kOceanId = 5;

void point_at_simulators() {
  if (std::getenv(platform::kVendorLibDirVariable) != nullptr) return;
  if (auto dir = platform::executable_dir()) {
    setenv(platform::kVendorLibDirVariable, (*dir / "sim").c_str(), 1);
  }
}

template <class F>
F resolve(const platform::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<F>(library.symbol(name).address);
}

// Runs one device read per iteration on the calling thread, or, for the share of the overhead
// that comes from the read running on a pool worker at all, posted to a worker and waited for.
template <class Read>
void time_reads(benchmark::State& state, bool on_worker, Read read_once) {
  asio::thread_pool worker(1);
  for (auto _ : state) {
    bool ok = false;
    if (on_worker) {
      std::promise<bool> done;
      asio::post(worker, [&] { done.set_value(read_once()); });
      ok = done.get_future().get();
    } else {
      ok = read_once();
    }
    if (!ok) {
      state.SkipWithError("the read failed");
      break;
    }
  }
  worker.join();
}

void BM_DirectLibquz(benchmark::State& state, bool on_worker) {
  point_at_simulators();
  auto exe_dir = platform::executable_dir();
  auto opened = platform::DynamicLibrary::open((exe_dir.value_or(".") / "libquz.so").string());
  auto* quz = std::get_if<platform::DynamicLibrary>(&opened);
  if (quz == nullptr) {
    state.SkipWithError("libquz.so not beside the benchmark");
    return;
  }
  auto open = resolve<int (*)(int)>(*quz, "quz_open_device");
  auto set_time = resolve<int (*)(std::uint32_t)>(*quz, "quz_set_integration_time");
  auto pixels = resolve<int (*)(std::uint16_t*)>(*quz, "quz_get_wavelength_count");
  auto read = resolve<int (*)(std::uint16_t*, int)>(*quz, "quz_get_full_spectrum_data");
  auto close = resolve<void (*)(void)>(*quz, "quz_close_device");
  if (!open || !set_time || !pixels || !read || !close || open(0) != 0 ||
      set_time(kIntegrationUs) != 0) {
    state.SkipWithError("no simulated device");
    return;
  }
  std::uint16_t count = 0;
  if (pixels(&count) != 0 || count == 0) {
    state.SkipWithError("no pixel count");
    close();
    return;
  }
  std::vector<std::uint16_t> values(count);
  time_reads(state, on_worker,
             [&] { return read(values.data(), static_cast<int>(values.size())) == 0; });
  close();
}

// The reads an Ocean acquisition needs: the spectrum and the wavelengths of its pixels.
void BM_DirectOceanDirect(benchmark::State& state, bool on_worker) {
  point_at_simulators();
  const char* dir = std::getenv(platform::kVendorLibDirVariable);
  auto opened =
      platform::DynamicLibrary::open((std::filesystem::path(dir) / "libOceanDirect.so").string());
  auto* od = std::get_if<platform::DynamicLibrary>(&opened);
  if (od == nullptr) {
    state.SkipWithError("no OceanDirect library");
    return;
  }
  auto initialize = resolve<void (*)()>(*od, "odapi_initialize");
  auto probe = resolve<int (*)()>(*od, "odapi_probe_devices");
  auto ids = resolve<int (*)(long*, unsigned)>(*od, "odapi_get_device_ids");
  auto open = resolve<void (*)(long, int*)>(*od, "odapi_open_device");
  auto set_time = resolve<void (*)(long, int*, unsigned)>(*od, "odapi_set_integration_time_micros");
  auto length = resolve<int (*)(long, int*)>(*od, "odapi_get_spectrum_length");
  auto spectrum = resolve<int (*)(long, int*, double*, int)>(*od, "odapi_get_spectrum");
  auto wavelengths = resolve<int (*)(long, int*, double*, int)>(*od, "odapi_get_wavelengths");
  auto close = resolve<void (*)(long, int*)>(*od, "odapi_close_device");
  auto shutdown = resolve<void (*)()>(*od, "odapi_shutdown");
  if (!initialize || !probe || !ids || !open || !set_time || !length || !spectrum || !wavelengths ||
      !close || !shutdown) {
    state.SkipWithError("OceanDirect lacks a function");
    return;
  }
  initialize();
  long id = 0;
  int error = 0;
  if (probe() < 1 || ids(&id, 1) < 1 || (open(id, &error), error != 0) ||
      (set_time(id, &error, kOceanIntegrationUs), error != 0)) {
    state.SkipWithError("no simulated Ocean device");
    shutdown();
    return;
  }
  const int n = length(id, &error);
  std::vector<double> counts(static_cast<std::size_t>(std::max(n, 0)));
  std::vector<double> grid(counts.size());
  time_reads(state, on_worker, [&] {
    return spectrum(id, &error, counts.data(), n) == n &&
           wavelengths(id, &error, grid.data(), n) == n;
  });
  close(id, &error);
  shutdown();
}

lib::CommandAnswer call(lib::Dispatcher& dispatcher, const char* name, nlohmann::json args) {
  std::promise<lib::CommandAnswer> answered;
  lib::Responder responder([&](bool resolved, std::string text) {
    answered.set_value({resolved, std::move(text)});
  });
  dispatcher.dispatch_app_command({name, std::move(args), false, "main", responder});
  return answered.get_future().get();
}

void acquire_through_dispatcher(benchmark::State& state, bool ocean) {
  point_at_simulators();
  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  const char* vendor = ocean ? "Ocean" : "Tolvex";
  call(dispatcher, "scan_devices_for_vendor", {{"vendor", vendor}});
  const nlohmann::json selector = ocean
                                      ? nlohmann::json{{"VendorDeviceId", std::to_string(kOceanId)}}
                                      : nlohmann::json{{"UsbIndex", 0}};
  auto opened =
      call(dispatcher, "open_device_for_vendor", {{"vendor", vendor}, {"selector", selector}});
  if (opened.text.find("\"success\":true") == std::string::npos) {
    state.SkipWithError(("open failed: " + opened.text).c_str());
    return;
  }
  call(dispatcher, "set_active_integration_time",
       {{"us", ocean ? kOceanIntegrationUs : kIntegrationUs}});
  for (auto _ : state) {
    auto answer = call(dispatcher, "acquire_active_spectrum", nlohmann::json::object());
    if (answer.text.find(R"("success":true)") > 64) {
      state.SkipWithError(("the acquisition failed: " + answer.text.substr(0, 200)).c_str());
      break;
    }
  }
  call(dispatcher, "close_active_device", nlohmann::json::object());
  pool.join();
}

void BM_AcquireThroughDispatcher(benchmark::State& state) {
  acquire_through_dispatcher(state, false);
}
void BM_AcquireOceanThroughDispatcher(benchmark::State& state) {
  acquire_through_dispatcher(state, true);
}

// One simulated device of the given pixel count, unless the caller configured its own.
void configure_simulator(bool ocean, int pixels) {
  const char* variable = ocean ? "HALVORA_OCEANDIRECT_SIM_CONFIG" : "HALVORA_FTD2XX_SIM_CONFIG";
  if (std::getenv(variable) != nullptr) return;
  const auto path = std::filesystem::temp_directory_path() /
                    ("halvora-acquisition-bench-" + std::string(ocean ? "ocean-" : "") +
                     std::to_string(pixels) + ".json");
  if (ocean) {
    std::ofstream(path) << R"({"devices":[{"id":)" << kOceanId << R"(,"pixels":)" << pixels
                        << R"(,"min_integration_us":)" << kOceanIntegrationUs << "}]}";
  } else {
    std::ofstream(path) << R"({"devices":[{"pixels":)" << pixels << "}]}";
  }
  setenv(variable, path.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The heap behaves as in the program, which sets this at start-up.
  platform::keep_freed_memory_for_reuse();
  int pixels = 2048;
  bool ocean = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pixels") == 0 && i + 1 < argc) {
      pixels = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--vendor") == 0 && i + 1 < argc) {
      ocean = std::strcmp(argv[++i], "Ocean") == 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  configure_simulator(ocean, pixels);
  const std::string direct_name = ocean ? "BM_DirectOceanDirect" : "BM_DirectLibquz";
  const std::string through_name =
      ocean ? "BM_AcquireOceanThroughDispatcher" : "BM_AcquireThroughDispatcher";
  const auto direct = ocean ? BM_DirectOceanDirect : BM_DirectLibquz;
  benchmark::RegisterBenchmark(direct_name.c_str(), direct, false)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((direct_name + "OnWorker").c_str(), direct, true)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(
      through_name.c_str(), ocean ? BM_AcquireOceanThroughDispatcher : BM_AcquireThroughDispatcher)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  int rest_count = static_cast<int>(rest.size());
  const auto& report = bench::run_benchmarks(rest_count, rest.data());
  const double direct_us = report.us(direct_name + "/real_time");
  const double on_worker_us = report.us(direct_name + "OnWorker/real_time");
  const double through_us = report.us(through_name + "/real_time");
  const std::string what = "overhead per " + std::to_string(pixels) + "-pixel spectrum (" +
                           (ocean ? "Ocean" : "Tolvex") + ")";
  bench::print_goal(what.c_str(), direct_us < 0 || through_us < 0 ? -1.0 : through_us - direct_us,
                    60, "us");
  if (direct_us > 0 && on_worker_us > 0 && through_us > 0) {
    std::printf("figure of it, the read running on a pool worker: %.1f us; the rest: %.1f us\n",
                on_worker_us - direct_us, through_us - on_worker_us);
  }
  return 0;
}
