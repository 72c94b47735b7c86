#pragma once
// What every fuzzer here shares: its checked-in seeds and dictionary join a corpus run without
// the runner naming them, and an invariant that breaks stops the run like a crash does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace halvora::fuzz {

// Called from LLVMFuzzerInitialize, before libFuzzer reads its flags. A run given a corpus
// folder also reads `seeds` (new inputs still go to the first folder named); a run given only
// files replays just those files. The dictionary, when there is one, is used unless the
// command line names another.
inline void add_seeds_and_dictionary(int* argc, char*** argv, const char* seeds,
                                     const char* dictionary) {
  namespace fs = std::filesystem;
  static std::vector<std::string> extra;
  static std::vector<char*> args;
  bool corpus_run = false, own_dictionary = false;
  std::error_code error;
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (arg.rfind("-dict=", 0) == 0) own_dictionary = true;
    if (!arg.empty() && arg[0] != '-' && fs::is_directory(arg, error)) corpus_run = true;
  }
  if (corpus_run && seeds != nullptr && fs::is_directory(seeds, error)) extra.emplace_back(seeds);
  if (!own_dictionary && dictionary != nullptr && fs::is_regular_file(dictionary, error)) {
    extra.push_back(std::string("-dict=") + dictionary);
  }
  if (extra.empty()) return;
  args.assign(*argv, *argv + *argc);
  for (auto& e : extra) args.push_back(e.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace halvora::fuzz

#define HALVORA_FUZZ_CHECK(condition) ((condition) ? (void)0 : ::halvora::fuzz::broken(#condition))
