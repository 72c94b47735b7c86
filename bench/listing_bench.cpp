// list_files_by_extension over 10,000 matching files among 10,000 others in 100 folders. It runs
// on the window's main thread, so its time is time the window does not answer.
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

void BM_ListFilesByExtension(benchmark::State& state) {
  const stdfs::path root = make_tree();
  if (root.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  asio::thread_pool pool(1);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  const lib::CommandCall call{"list_files_by_extension",
                              {{"rootPath", root.string()}, {"extension", "csv"}},
                              false,
                              "main",
                              lib::Responder({})};
  for (auto _ : state) {
    const auto answer = dispatcher.run_now(call);
    if (!answer.resolved || answer.text.find("\"success\":true") == std::string::npos) {
      state.SkipWithError("the listing failed");
      break;
    }
  }
  pool.join();
  stdfs::remove_all(root);
}
BENCHMARK(BM_ListFilesByExtension)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto& report = bench::run_benchmarks(argc, argv);
  const double us = report.us("BM_ListFilesByExtension");
  bench::print_goal("listing 10,000 of 20,000 files", us < 0 ? -1.0 : us / 1000, 20, "ms");
  return 0;
}
