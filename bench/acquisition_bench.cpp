// One spectrum through the whole command path (dispatcher, device-state lock, session, device
// library, simulated device, envelope) against the same reads made directly through the device
// library, and against those reads posted to a pool worker and waited for (the bare hand-off,
// which running on a worker at all costs). The three run in alternating blocks in one run; each
// figure is a difference between two blocks of the same round.
//   acquisition_bench [--pixels N] [--vendor Tolvex|Ocean] [--gap-ms 16] [--exposure-us 1]
//                     [--blocks 12] [--calls 40] [--linger-us N]
// The simulated exposure is short so that the device's own wait does not hide the program's
// cost; the gap is how far apart the page's calls come (0: back to back). Tolvex devices have at
// most 2048 pixels; the simulated Ocean device takes any count (real ones have 3648), so the
// 4096-pixel figure is an Ocean one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "alternating_blocks.hpp"
#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/heap_tuning.hpp"
#include "platform/library_search.hpp"

using namespace halvora;

namespace {

constexpr long kOceanId = 5;

struct Options {
  int pixels = 2048;
  bool ocean = false;
  int gap_ms = 16;
  int exposure_us = 1;
  bench::BlockPlan plan;
  std::chrono::microseconds linger = lib::Dispatcher::kWorkerLinger;
};

void point_at_simulators() {
  if (std::getenv(platform::kVendorLibDirVariable) != nullptr) return;
  if (auto dir = platform::executable_dir()) {
    setenv(platform::kVendorLibDirVariable, (*dir / "sim").c_str(), 1);
  }
}

// One simulated device of the given pixel count and exposure, unless the caller configured its own.
void configure_simulator(const Options& o) {
  const char* variable = o.ocean ? "HALVORA_OCEANDIRECT_SIM_CONFIG" : "HALVORA_FTD2XX_SIM_CONFIG";
  if (std::getenv(variable) != nullptr) return;
  const auto path = std::filesystem::temp_directory_path() /
                    ("halvora-acquisition-bench-" + std::string(o.ocean ? "ocean-" : "") +
                     std::to_string(o.pixels) + "-" + std::to_string(o.exposure_us) + ".json");
  if (o.ocean) {
    std::ofstream(path) << R"({"devices":[{"id":)" << kOceanId << R"(,"pixels":)" << o.pixels
                        << R"(,"min_integration_us":)" << o.exposure_us << "}]}";
  } else {
    std::ofstream(path) << R"({"devices":[{"pixels":)" << o.pixels << R"(,"exposure_us":)"
                        << o.exposure_us << "}]}";
  }
  setenv(variable, path.c_str(), 1);
}

template <class F>
F resolve(const platform::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<F>(library.symbol(name).address);
}

lib::CommandAnswer call(lib::Dispatcher& dispatcher, const char* name, nlohmann::json args) {
  return dispatcher.call_and_wait({name, std::move(args), false, "main", lib::Responder({})});
}

// The direct read goes through the very library instance the program loaded (the same file, so
// dlopen hands back the same one) on the device the program opened: both paths read the same
// device in the same state.
struct DirectRead {
  std::optional<platform::DynamicLibrary> library;
  std::function<bool()> read;
  std::string error;
};

DirectRead direct_tolvex() {
  DirectRead d;
  auto exe_dir = platform::executable_dir();
  auto opened = platform::DynamicLibrary::open((exe_dir.value_or(".") / "libquz.so").string());
  auto* quz = std::get_if<platform::DynamicLibrary>(&opened);
  if (quz == nullptr) return {std::nullopt, {}, "libquz.so not beside the benchmark"};
  auto pixels = resolve<int (*)(std::uint16_t*)>(*quz, "quz_get_wavelength_count");
  auto read = resolve<int (*)(std::uint16_t*, int)>(*quz, "quz_get_full_spectrum_data");
  std::uint16_t count = 0;
  if (!pixels || !read || pixels(&count) != 0 || count == 0) {
    return {std::nullopt, {}, "the program's device is not open in libquz beside the benchmark"};
  }
  auto values = std::make_shared<std::vector<std::uint16_t>>(count);
  d.read = [read, values] { return read(values->data(), static_cast<int>(values->size())) == 0; };
  d.library.emplace(std::move(*quz));
  return d;
}

// The reads an Ocean acquisition needs: the spectrum and the wavelengths of its pixels.
DirectRead direct_ocean() {
  DirectRead d;
  const char* dir = std::getenv(platform::kVendorLibDirVariable);
  auto opened =
      platform::DynamicLibrary::open((std::filesystem::path(dir) / "libOceanDirect.so").string());
  auto* od = std::get_if<platform::DynamicLibrary>(&opened);
  if (od == nullptr) return {std::nullopt, {}, "no OceanDirect library"};
  auto length = resolve<int (*)(long, int*)>(*od, "odapi_get_spectrum_length");
  auto spectrum = resolve<int (*)(long, int*, double*, int)>(*od, "odapi_get_spectrum");
  auto wavelengths = resolve<int (*)(long, int*, double*, int)>(*od, "odapi_get_wavelengths");
  int error = 0;
  const int n = length ? length(kOceanId, &error) : 0;
  if (!spectrum || !wavelengths || n <= 0 || error != 0) {
    return {std::nullopt, {}, "the program's Ocean device is not open in the library"};
  }
  auto counts = std::make_shared<std::vector<double>>(static_cast<std::size_t>(n));
  auto grid = std::make_shared<std::vector<double>>(static_cast<std::size_t>(n));
  d.read = [=] {
    int e = 0;
    return spectrum(kOceanId, &e, counts->data(), n) == n &&
           wavelengths(kOceanId, &e, grid->data(), n) == n;
  };
  d.library.emplace(std::move(*od));
  return d;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--pixels") o.pixels = std::atoi(value);
    if (key == "--vendor") o.ocean = std::strcmp(value, "Ocean") == 0;
    if (key == "--gap-ms") o.gap_ms = std::atoi(value);
    if (key == "--exposure-us") o.exposure_us = std::max(1, std::atoi(value));
    if (key == "--blocks") o.plan.blocks = std::max(1, std::atoi(value));
    if (key == "--calls") o.plan.calls_per_block = std::max(1, std::atoi(value));
    if (key == "--linger-us") o.linger = std::chrono::microseconds(std::max(0, std::atoi(value)));
  }
  o.plan.gap = std::chrono::milliseconds(std::max(0, o.gap_ms));
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bench::tight_timer_slack();
  // The heap behaves as in the program, which sets this at start-up.
  platform::keep_freed_memory_for_reuse();
  const Options o = parse(argc, argv);
  point_at_simulators();
  configure_simulator(o);

  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool, o.linger);
  lib::register_all_commands(dispatcher);
  const char* vendor = o.ocean ? "Ocean" : "Tolvex";
  call(dispatcher, "scan_devices_for_vendor", {{"vendor", vendor}});
  const nlohmann::json selector = o.ocean
                                      ? nlohmann::json{{"VendorDeviceId", std::to_string(kOceanId)}}
                                      : nlohmann::json{{"UsbIndex", 0}};
  auto opened =
      call(dispatcher, "open_device_for_vendor", {{"vendor", vendor}, {"selector", selector}});
  if (opened.text.find("\"success\":true") == std::string::npos) {
    std::fprintf(stderr, "open failed: %s\n", opened.text.c_str());
    return 1;
  }
  // The program's lower bound applies to Tolvex devices; their simulated exposure is set apart.
  call(dispatcher, "set_active_integration_time", {{"us", o.exposure_us}});

  DirectRead direct = o.ocean ? direct_ocean() : direct_tolvex();
  if (!direct.read) {
    std::fprintf(stderr, "%s\n", direct.error.c_str());
    return 1;
  }
  asio::thread_pool worker(1);
  std::vector<bench::Measure> measures;
  measures.push_back({"direct read", direct.read, {}});
  measures.push_back({"direct read on a pool worker",
                      [&] {
                        std::promise<bool> done;
                        asio::post(worker, [&] { done.set_value(direct.read()); });
                        return done.get_future().get();
                      },
                      {}});
  measures.push_back(
      {"acquire_active_spectrum",
       [&] {
         auto answer = call(dispatcher, "acquire_active_spectrum", nlohmann::json::object());
         if (answer.text.find(R"("success":true)") > 64) {
           std::fprintf(stderr, "the acquisition failed: %.200s\n", answer.text.c_str());
           return false;
         }
         return true;
       },
       {}});
  const double load_before = bench::load_now();
  const bool ok = bench::run_alternating(measures, o.plan);
  call(dispatcher, "close_active_device", nlohmann::json::object());
  worker.join();
  pool.join();
  if (!ok) return 1;

  std::printf(
      "%d-pixel %s device, simulated exposure %d us, calls %d ms apart, workers linger %lld us, "
      "load %.1f-%.1f\n",
      o.pixels, vendor, o.exposure_us, o.gap_ms, static_cast<long long>(o.linger.count()),
      load_before, bench::load_now());
  for (const auto& m : measures) bench::print_measure(m, o.plan);
  const auto& direct_m = measures[0];
  const auto& worker_m = measures[1];
  const auto& through_m = measures[2];
  using F = bench::BlockFigures;
  // The goal is on the program's own share: what the command costs beyond the same read posted
  // to a pool worker, which any task command pays. Each figure is the median over the rounds of
  // the difference between two blocks of the same round.
  const std::string what = std::to_string(o.pixels) + "-pixel spectrum (" + vendor + ")";
  bench::print_goal(("program's share beyond the bare hand-off per " + what).c_str(),
                    bench::median_difference(through_m, worker_m, &F::wall_us), 60, "us");
  bench::print_figure(("bare hand-off (the read on a pool worker) per " + what).c_str(),
                      bench::median_difference(worker_m, direct_m, &F::wall_us), "us");
  bench::print_figure(("whole overhead over the direct read per " + what).c_str(),
                      bench::median_difference(through_m, direct_m, &F::wall_us), "us");
  std::printf(
      "figure of the whole overhead: CPU %.1f us and %.2f context switches more than the direct "
      "read\n",
      bench::median_difference(through_m, direct_m, &F::cpu_us),
      bench::median_difference(through_m, direct_m, &F::switches));
  return 0;
}
