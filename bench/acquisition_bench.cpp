// One spectrum through the whole command path (dispatcher, device-state lock, Tolvex session,
// libquz, simulated FTDI device, envelope) against the same reads made directly through libquz,
// in one run. The difference of the two is the program's overhead per spectrum.
//   acquisition_bench [--pixels N]   (2048 by default; Ocean devices have 3648)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/thread_pool.hpp>

#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

using namespace halvora;

namespace {

constexpr std::uint32_t kIntegrationUs = 60;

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

void BM_DirectLibquz(benchmark::State& state) {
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
  for (auto _ : state) {
    if (read(values.data(), static_cast<int>(values.size())) != 0) {
      state.SkipWithError("the read failed");
      break;
    }
  }
  close();
}

lib::CommandAnswer call(lib::Dispatcher& dispatcher, const char* name, nlohmann::json args) {
  std::promise<lib::CommandAnswer> answered;
  lib::Responder responder([&](bool resolved, std::string text) {
    answered.set_value({resolved, std::move(text)});
  });
  dispatcher.dispatch_app_command({name, std::move(args), false, "main", responder});
  return answered.get_future().get();
}

void BM_AcquireThroughDispatcher(benchmark::State& state) {
  point_at_simulators();
  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  call(dispatcher, "scan_devices_for_vendor", {{"vendor", "Tolvex"}});
  auto opened = call(dispatcher, "open_device_for_vendor",
                     {{"vendor", "Tolvex"}, {"selector", {{"UsbIndex", 0}}}});
  if (opened.text.find("\"success\":true") == std::string::npos) {
    state.SkipWithError(("open failed: " + opened.text).c_str());
    return;
  }
  call(dispatcher, "set_active_integration_time", {{"us", kIntegrationUs}});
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

}  // namespace

BENCHMARK(BM_DirectLibquz)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcquireThroughDispatcher)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One simulated UV-VIS device of the given pixel count, unless the caller configured its own.
void configure_simulator(int pixels) {
  if (std::getenv("HALVORA_FTD2XX_SIM_CONFIG") != nullptr) return;
  const auto path = std::filesystem::temp_directory_path() /
                    ("halvora-acquisition-bench-" + std::to_string(pixels) + ".json");
  std::ofstream(path) << R"({"devices":[{"pixels":)" << pixels << "}]}";
  setenv("HALVORA_FTD2XX_SIM_CONFIG", path.c_str(), 1);
}

int main(int argc, char** argv) {
  int pixels = 2048;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pixels") == 0 && i + 1 < argc) {
      pixels = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  configure_simulator(pixels);
  int rest_count = static_cast<int>(rest.size());
  const auto& report = bench::run_benchmarks(rest_count, rest.data());
  const double direct = report.us("BM_DirectLibquz/real_time");
  const double through = report.us("BM_AcquireThroughDispatcher/real_time");
  const std::string what = "overhead per " + std::to_string(pixels) + "-pixel spectrum";
  bench::print_goal(what.c_str(), direct < 0 || through < 0 ? -1.0 : through - direct, 60, "us");
  return 0;
}
