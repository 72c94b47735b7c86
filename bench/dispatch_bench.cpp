// The program's own cost around a command: one trivial task command from call to answer, cold
// and warm, and the envelope of a 4096-point spectrum, streamed and, for comparison, through a
// tree.
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <future>

#include <benchmark/benchmark.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "alternating_blocks.hpp"
#include "bridge/models/bridge_response.hpp"
#include "bridge/models/payload_records.hpp"
#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "platform/heap_tuning.hpp"

using namespace halvora;

namespace {

// A trivial task command from call to answer (arguments decoded, the body run on the worker pool,
// the envelope written and handed back) as a caller that blocks for it sees it: back to back,
// where a worker is still awake from the call before, and 16 ms apart as the page's calls come,
// where every call wakes a sleeping worker. The measures run in alternating blocks, beside the
// bare pool hand-off: nothing but a no-op posted to the same pool and its end waited for, which
// pays the kernel's wake-ups and no dispatcher. It is a reference measured alongside, not a
// floor: the command's blocks come out below it in some rounds.
void trivial_command_figures(std::chrono::microseconds linger) {
  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool, linger);
  dispatcher.register_body(
      "set_active_integration_time", [](const lib::CommandArgs& args, const lib::CallContext&) {
        benchmark::DoNotOptimize(args.u32("us"));
        return lib::answer_json(
            models::BridgeResponse<models::Unit>::ok(models::VendorKind::Tolvex, models::Unit{}));
      });
  const auto args = nlohmann::json::parse(R"({"us":100000})");
  auto watched = [&] {
    return dispatcher
        .call_and_wait({"set_active_integration_time", args, false, "main", lib::Responder({})})
        .resolved;
  };
  // A caller asleep on a promise from the start pays its own wake-up on top.
  auto asleep = [&] {
    std::promise<bool> answered;
    lib::Responder responder([&](bool resolved, std::string) { answered.set_value(resolved); });
    dispatcher.dispatch_app_command(
        {"set_active_integration_time", args, false, "main", responder});
    return answered.get_future().get();
  };
  // Outlives every call: the worker's wake of the caller may come after the caller has seen the
  // flag and gone on to its next call, which then only wakes early and waits again.
  std::atomic<bool> done{false};
  auto bare = [&] {
    done.store(false, std::memory_order_relaxed);
    asio::post(pool, [&] {
      done.store(true, std::memory_order_release);
      done.notify_one();
    });
    done.wait(false, std::memory_order_acquire);
    return true;
  };
  using std::chrono::microseconds;
  std::vector<bench::Measure> measures;
  measures.push_back({"back to back", watched, {}, microseconds(0)});
  measures.push_back({"16 ms apart", watched, {}, microseconds(16000)});
  measures.push_back({"back to back, caller asleep at once", asleep, {}, microseconds(0)});
  measures.push_back({"16 ms apart, caller asleep at once", asleep, {}, microseconds(16000)});
  measures.push_back({"bare pool hand-off, back to back", bare, {}, microseconds(0)});
  measures.push_back({"bare pool hand-off, 16 ms apart", bare, {}, microseconds(16000)});
  bench::BlockPlan plan;
  plan.blocks = 11;  // odd: a median ratio and a median difference agree on their side
  plan.calls_per_block = 50;
  const double load_before = bench::load_now();
  const bool ok = bench::run_alternating(measures, plan);
  pool.join();
  if (!ok) return;
  std::printf("trivial task command, workers linger %lld us, load %.1f-%.1f\n",
              static_cast<long long>(linger.count()), load_before, bench::load_now());
  for (const auto& m : measures) bench::print_measure(m, plan);
  using F = bench::BlockFigures;
  const auto& cold = measures[1];
  const auto& bare_cold = measures[5];
  bench::print_goal("trivial task command, calls 16 ms apart", bench::median_of(cold, &F::wall_us),
                    20, "us");
  bench::print_figure("bare pool hand-off, calls 16 ms apart",
                      bench::median_of(bare_cold, &F::wall_us), "us");
  // From the blocks of the same round, so that the load of the moment falls on both.
  bench::print_ratio_goal(
      "trivial task command, calls 16 ms apart, over the bare pool hand-off of the same round",
      cold, bare_cold, 2);
  bench::print_goal("trivial task command, back to back",
                    bench::median_of(measures[0], &F::wall_us), 20, "us");
  bench::print_figure("bare pool hand-off, back to back",
                      bench::median_of(measures[4], &F::wall_us), "us");
}

// `--linger-us N` sets how long the dispatcher's workers stay awake after a task (the program's
// own setting otherwise); it is taken out of the arguments Google Benchmark reads.
std::chrono::microseconds take_linger(int& argc, char** argv) {
  auto linger = lib::Dispatcher::kWorkerLinger;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--linger-us") != 0) continue;
    linger = std::chrono::microseconds(std::atoll(argv[i + 1]));
    for (int k = i; k + 2 <= argc; ++k) argv[k] = argv[k + 2];
    argc -= 2;
    break;
  }
  return linger;
}

// Frames of live acquisition: one device's wavelength grid (full-precision values, as a
// calibration polynomial gives them) with new intensities in every frame. The intensities are
// averaged counts, fractional, so that none of them takes the whole-number path.
constexpr int kFrames = 16;

std::vector<double> wavelength_grid(int variant) {
  std::vector<double> grid(4096);
  for (int i = 0; i < 4096; ++i) grid[i] = 200.0 + variant * 1e-3 + i * 0.2137 - i * i * 1.3e-6;
  return grid;
}

models::BridgeResponse<models::SpectrumData> spectrum_envelope(std::vector<double> grid,
                                                               int frame) {
  models::SpectrumData spectrum;
  spectrum.wavelengths_nm = std::move(grid);
  for (int i = 0; i < 4096; ++i) {
    spectrum.intensities.push_back(1000.0 + ((i + frame * 131) * 7919 % 6000) * 0.731);
  }
  return models::BridgeResponse<models::SpectrumData>::ok(models::VendorKind::Tolvex, spectrum);
}

// Bytes the numbers need in their shortest round-trip text, one separator each.
double shortest_bytes(const models::SpectrumData& spectrum) {
  double bytes = 0;
  char buf[32];
  for (const auto* values : {&spectrum.wavelengths_nm, &spectrum.intensities}) {
    for (double v : *values) bytes += std::to_chars(buf, buf + sizeof buf, v).ptr - buf + 1;
  }
  return bytes;
}

void serialise_frames(benchmark::State& state, bool new_grid_each_frame) {
  std::vector<models::BridgeResponse<models::SpectrumData>> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(spectrum_envelope(wavelength_grid(new_grid_each_frame ? f : 0), f));
  }
  std::size_t size = 0;
  int f = 0;
  for (auto _ : state) {
    std::string text = models::to_json_text(frames[f]);
    f = (f + 1) % kFrames;
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["bytes_per_shortest"] =
      static_cast<double>(size) / shortest_bytes(*frames[0].data);
}

void BM_SerialiseSpectrum4096(benchmark::State& state) { serialise_frames(state, false); }
BENCHMARK(BM_SerialiseSpectrum4096)->Unit(benchmark::kMicrosecond);

// A grid seen for the first time (after a calibration change, or more devices than the writer
// keeps grids for): every number is formatted.
void BM_SerialiseSpectrum4096NewGrid(benchmark::State& state) { serialise_frames(state, true); }
BENCHMARK(BM_SerialiseSpectrum4096NewGrid)->Unit(benchmark::kMicrosecond);

// The document tree that envelopes used to be built through, for the ratio.
void BM_SerialiseSpectrum4096ThroughTree(benchmark::State& state) {
  const auto response = spectrum_envelope(wavelength_grid(0), 0);
  for (auto _ : state) {
    models::OrderedJson j = models::OrderedJson::object();
    j["vendor"] = "Tolvex";
    j["supported"] = true;
    j["success"] = true;
    j["data"] = {{"wavelengths_nm", response.data->wavelengths_nm},
                 {"intensities", response.data->intensities}};
    j["error"] = nullptr;
    j["meta"] = nullptr;
    benchmark::DoNotOptimize(j.dump());
  }
}
BENCHMARK(BM_SerialiseSpectrum4096ThroughTree)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The heap behaves as in the program, which sets this at start-up.
  platform::keep_freed_memory_for_reuse();
  bench::tight_timer_slack();
  trivial_command_figures(take_linger(argc, argv));
  const auto& report = bench::run_benchmarks(argc, argv);
  bench::print_goal("4096-point envelope", report.us("BM_SerialiseSpectrum4096"), 150, "us");
  const double ratio = report.counter("BM_SerialiseSpectrum4096", "bytes_per_shortest");
  std::printf("figure 4096-point envelope size: %.2fx the shortest number text (goal <= 1.3x) %s\n",
              ratio, ratio > 0 && ratio <= 1.3 ? "met" : "NOT met");
  const double new_grid = report.us("BM_SerialiseSpectrum4096NewGrid");
  if (new_grid > 0) {
    std::printf("figure 4096-point envelope, grid not seen before: %.1f us (report)\n", new_grid);
  }
  const double tree = report.us("BM_SerialiseSpectrum4096ThroughTree");
  const double streamed = report.us("BM_SerialiseSpectrum4096NewGrid");
  if (tree > 0 && streamed > 0) {
    std::printf("figure envelope through a tree / streamed: %.1fx\n", tree / streamed);
  }
  return 0;
}
