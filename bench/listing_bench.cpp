// list_files_by_extension over 10,000 matching files among 10,000 others in 100 folders. It runs
// on the window's main thread, so its time is time the window does not answer. The operator's
// first listing of a folder is the one that waits; repeated listings of the same tree find every
// folder and file already known to the program and the kernel, so both are measured: the first
// listing of a tree made afresh for each sample, and the same tree listed again and again.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <asio/thread_pool.hpp>

#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

using namespace halvora;
namespace stdfs = std::filesystem;

namespace {

stdfs::path make_tree() {
  std::string pattern = (stdfs::temp_directory_path() / "halvora-listing-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const stdfs::path root = pattern;
  for (int folder = 0; folder < 100; ++folder) {
    const stdfs::path dir = root / ("run" + std::to_string(folder));
    stdfs::create_directories(dir);
    for (int i = 0; i < 100; ++i) {
      std::ofstream(dir / ("s" + std::to_string(i) + ".csv"));
      std::ofstream(dir / ("s" + std::to_string(i) + ".sraw"));
    }
  }
  return root;
}

lib::CommandCall listing_call(const stdfs::path& root) {
  return {"list_files_by_extension",
          {{"rootPath", root.string()}, {"extension", "csv"}},
          false,
          "main",
          lib::Responder({})};
}

bool listed(const lib::Dispatcher& dispatcher, const lib::CommandCall& call) {
  const auto answer = dispatcher.run_now(call);
  return answer.resolved && answer.text.find("\"success\":true") != std::string::npos;
}

void BM_ListFilesByExtension(benchmark::State& state) {
  const stdfs::path root = make_tree();
  if (root.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  asio::thread_pool pool(1);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  const auto call = listing_call(root);
  for (auto _ : state) {
    if (!listed(dispatcher, call)) {
      state.SkipWithError("the listing failed");
      break;
    }
  }
  pool.join();
  stdfs::remove_all(root);
}

// The kernel still holds what it learnt while making the tree (a cold disk is slower still); the
// program has never seen it.
void BM_ListFilesByExtensionFirstTime(benchmark::State& state) {
  asio::thread_pool pool(1);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  for (auto _ : state) {
    state.PauseTiming();
    const stdfs::path root = make_tree();
    if (root.empty()) {
      state.SkipWithError("no temporary folder");
      break;
    }
    const auto call = listing_call(root);
    state.ResumeTiming();
    const bool ok = listed(dispatcher, call);
    state.PauseTiming();
    stdfs::remove_all(root);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the listing failed");
      break;
    }
  }
  pool.join();
}
BENCHMARK(BM_ListFilesByExtensionFirstTime)->Iterations(8)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ListFilesByExtension)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto& report = bench::run_benchmarks(argc, argv);
  const double first_us = report.us("BM_ListFilesByExtensionFirstTime/iterations:8");
  const double us = report.us("BM_ListFilesByExtension");
  bench::print_goal("listing 10,000 of 20,000 files, a tree listed for the first time",
                    first_us / 1000, 20, "ms");
  bench::print_goal("listing 10,000 of 20,000 files, the same tree again", us / 1000, 20, "ms");
  return 0;
}
