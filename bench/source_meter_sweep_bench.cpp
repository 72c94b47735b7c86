// One I-V sweep of 100 points through the dispatcher against the simulated 2450 (TSP, cached
// session), as the workbench runs it: one source_meter_sweep_point task per point. Reports the
// time per point split into the program's own share and the simulator's (time inside vi*).
// Only points that answered a reading are timed: a point, or a step before the sweep, that
// fails stops the benchmark with its message and the process ends with status 1.
// Run from the build tree: bin/source_meter_sweep_bench (the simulator is found in bin/sim).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/source_meter/visa_session.hpp"
#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

using namespace halvora;
using nlohmann::json;

namespace {

constexpr const char* kResource = "USB0::0x05E6::0x2450::04512345::INSTR";
constexpr int kPoints = 100;

json target() {
  return {{"modelId", "keithley2450"}, {"protocolId", "keithley2450-tsp"},
          {"commType", "usb"},         {"resource", kResource},
          {"channel", "smua"},         {"sourceMode", "voltage"}};
}

// Why a command did not succeed, or empty when it did: a rejected call, an answer that is not
// an envelope, or an envelope with `success` false.
std::string dispatch(lib::Dispatcher& dispatcher, const char* name, const json& request) {
  std::promise<std::pair<bool, std::string>> answered;
  lib::Responder responder([&](bool resolved, std::string text) {
    answered.set_value({resolved, std::move(text)});
  });
  json args = json::object();
  if (!request.is_null()) args["request"] = request;
  dispatcher.dispatch_app_command({name, args, false, "main", responder});
  auto [resolved, text] = answered.get_future().get();
  const json answer = json::parse(text, nullptr, false);
  if (resolved && answer.is_object() && answer.value("success", false) == true) return {};
  std::string why = std::string(name) + " failed: ";
  const json* error = answer.is_object() && answer.contains("error") ? &answer["error"] : nullptr;
  if (error != nullptr && error->is_object() && error->value("message", "") != "") {
    why += error->value("code", "") + " " + error->value("message", "");
  } else {
    why += text.substr(0, 200);
  }
  return why;
}

}  // namespace

static void BM_SourceMeterSweep100Points(benchmark::State& state) {
  std::string sim_dir;
  if (const char* dir = std::getenv("HALVORA_SIM_DIR")) {
    sim_dir = dir;
  } else if (auto exe = platform::executable_dir()) {
    sim_dir = (*exe / "sim").string();
  }
  setenv("HALVORA_VENDOR_LIB_DIR", sim_dir.c_str(), 1);
  setenv(
      "HALVORA_VISA_SIM",
      // Instrument time nearly stopped: the integration time of every reading would otherwise
      // hide what the program spends per point.
      R"({"timeScale":1e-6,"instruments":[{"resource":"USB0::0x05E6::0x2450::04512345::INSTR","model":"2450","language":"TSP"}]})",
      1);
  auto opened = platform::DynamicLibrary::open(sim_dir + "/libvisa.so");
  if (!std::holds_alternative<platform::DynamicLibrary>(opened)) {
    state.SkipWithError("VISA simulator not found; set HALVORA_SIM_DIR");
    return;
  }
  auto& sim = std::get<platform::DynamicLibrary>(opened);
  auto busy_ns = reinterpret_cast<std::uint64_t (*)()>(sim.symbol("visa_sim_busy_ns").address);

  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  auto apply = target();
  apply.update({{"sourceLevel", 0}, {"compliance", 100}});
  auto output = target();
  output["enabled"] = true;
  std::string failed = dispatch(dispatcher, "source_meter_connect", target());
  if (failed.empty()) failed = dispatch(dispatcher, "source_meter_apply_source", apply);
  if (failed.empty()) failed = dispatch(dispatcher, "source_meter_set_output", output);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    dispatch(dispatcher, "source_meter_disconnect", nullptr);
    pool.join();
    return;
  }

  std::vector<json> points;
  for (int i = 0; i < kPoints; ++i) {
    auto point = target();
    point.update({{"sourceLevel", 0.05 * i}, {"compliance", 100}, {"measureFunction", "vi"}});
    points.push_back(point);
  }

  double total_ns = 0, sim_ns = 0;
  for (auto _ : state) {
    auto sim_before = busy_ns();
    auto start = std::chrono::steady_clock::now();
    for (const auto& point : points) {
      failed = dispatch(dispatcher, "source_meter_sweep_point", point);
      if (!failed.empty()) break;
    }
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    total_ns +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    sim_ns += static_cast<double>(busy_ns() - sim_before);
  }
  double per_point = static_cast<double>(state.iterations()) * kPoints * 1000;
  state.counters["program_us_per_point"] = (total_ns - sim_ns) / per_point;
  state.counters["simulator_us_per_point"] = sim_ns / per_point;
  dispatch(dispatcher, "source_meter_disconnect", nullptr);
  pool.join();
}
BENCHMARK(BM_SourceMeterSweep100Points)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const auto& report = bench::run_benchmarks(argc, argv);
  const std::string run = "BM_SourceMeterSweep100Points/real_time";
  const double per_point = report.us(run) / kPoints;
  bench::print_figure("I-V sweep point on the simulated 2450 (TSP), call to answer", per_point,
                      "us");
  bench::print_figure("I-V sweep point, the program's share (all but the time inside vi*)",
                      report.counter(run, "program_us_per_point"), "us");
  bench::print_figure("I-V sweep point, the simulator's share (the time inside vi*)",
                      report.counter(run, "simulator_us_per_point"), "us");
  if (report.failed()) {
    std::fprintf(stderr, "a sweep point or a step before the sweep failed; nothing was timed\n");
    return 1;
  }
  return 0;
}
