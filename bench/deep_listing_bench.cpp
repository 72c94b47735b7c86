// list_files_by_extension over deep trees: a chain of folders one inside the other, and a deep
// tree with 100 files in each of its folders, whose bottom lies deeper than a path can name
// (PATH_MAX). The listing runs on the window's main thread, so its time is time the window does
// not answer. Its work must grow with the length of the paths it answers, not with the square of
// the depth: the verdict is on the time per folder of a chain ten times as deep as another.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio/thread_pool.hpp>

#include "goal_report.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

using namespace halvora;
namespace stdfs = std::filesystem;

namespace {

// Folder names as a person might number them: "d0001" and so on.
std::string level_name(int level) {
  char name[16];
  std::snprintf(name, sizeof name, "d%04d", level);
  return name;
}

void put_file(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// A folder under the temporary folder holding `depth` folders one inside the other, each with
// `files` matching files; made through descriptors, since the bottom lies
// deeper than a path can name.
stdfs::path make_deep_tree(int depth, int files) {
  std::string pattern = (stdfs::temp_directory_path() / "halvora-deep-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  int at = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; at >= 0 && level <= depth; ++level) {
    const std::string name = level_name(level);
    ::mkdirat(at, name.c_str(), 0700);
    const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = inner;
    for (int i = 0; i < files; ++i) put_file(at, "s" + std::to_string(i) + ".csv");
  }
  if (at < 0) return {};
  ::close(at);
  return pattern;
}

// Removes what make_deep_tree made: down to the bottom, then up through "..", emptying each
// folder on the way (no path names the bottom).
void remove_deep_tree(const stdfs::path& root) {
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  while (at >= 0) {
    const int inner =
        ::openat(at, level_name(depth + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inner < 0) break;
    ::close(at);
    at = inner;
    ++depth;
  }
  for (; at >= 0 && depth > 0; --depth) {
    if (DIR* dir = ::fdopendir(::dup(at))) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
      ::closedir(dir);
      for (const auto& name : names) ::unlinkat(at, name.c_str(), 0);
    }
    const int outer = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = outer;
    if (at >= 0) ::unlinkat(at, level_name(depth).c_str(), AT_REMOVEDIR);
  }
  if (at >= 0) ::close(at);
  std::error_code ignored;
  stdfs::remove_all(root, ignored);
}

bool listed(const lib::Dispatcher& dispatcher, const stdfs::path& root) {
  const lib::CommandCall call{"list_files_by_extension",
                              {{"rootPath", root.string()}, {"extension", "csv"}},
                              false,
                              "main",
                              lib::Responder({})};
  const auto answer = dispatcher.run_now(call);
  return answer.resolved && answer.text.find("\"success\":true") != std::string::npos;
}

// Arguments: depth, files in each folder.
void BM_DeepListing(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const stdfs::path root = make_deep_tree(depth, static_cast<int>(state.range(1)));
  if (root.empty()) {
    state.SkipWithError("the tree could not be made");
    return;
  }
  asio::thread_pool pool(1);
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  for (auto _ : state) {
    if (!listed(dispatcher, root)) {
      state.SkipWithError("the listing failed");
      break;
    }
  }
  pool.join();
  remove_deep_tree(root);
}
BENCHMARK(BM_DeepListing)
    ->Args({300, 0})
    ->Args({3000, 0})
    ->Args({832, 100})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto& report = bench::run_benchmarks(argc, argv);
  const double short_chain_us = report.us("BM_DeepListing/300/0/iterations:3");
  const double long_chain_us = report.us("BM_DeepListing/3000/0/iterations:3");
  const double tree_us = report.us("BM_DeepListing/832/100/iterations:3");
  bench::print_figure("listing a chain of 3,000 folders", long_chain_us / 1000, "ms");
  bench::print_figure("listing a tree 832 folders deep with 83,200 matching files", tree_us / 1000,
                      "ms");
  // Linear work gives the same time per folder at both depths (a ratio of 1); work that grows
  // with the square of the depth gives 10.
  bench::print_goal("time per folder, a chain of 3,000 against one of 300",
                    (long_chain_us / 3000) / (short_chain_us / 300), 2, "x");
  return 0;
}
