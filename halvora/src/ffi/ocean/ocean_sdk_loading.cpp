#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/models/response_meta.hpp"
#include "ffi/ocean/ocean_sdk.hpp"
#include "platform/library_search.hpp"

namespace halvora::ocean {

namespace {

// Where the vendor's Linux installer and distribution packages put the library.
constexpr std::array<std::string_view, 4> kInstallDirs = {
    "/usr/local/lib",
    "/usr/lib/x86_64-linux-gnu",
    "/usr/lib64",
    "/usr/lib",
};

std::string quoted_list(const std::vector<std::string>& paths) {
  std::string text = "[";
  for (const auto& path : paths) {
    if (text.size() > 1) text += ", ";
    text += models::debug_quoted(path);
  }
  return text + "]";
}

}  // namespace

std::vector<std::string> ocean_sdk_candidates() {
  // The program's own copies beside it come before the system's.
  std::vector<std::string> folders;
  if (auto exe = platform::executable_dir()) {
    folders.push_back((*exe / "bin" / "ocean").string());
    folders.push_back((*exe / "resources" / "bin" / "ocean").string());
  }
  std::vector<std::string_view> extra(folders.begin(), folders.end());
  extra.insert(extra.end(), kInstallDirs.begin(), kInstallDirs.end());
  return platform::vendor_library_candidates(kOceanLibraryFile, extra);
}

KindResult<OceanSdkApi> load_ocean_sdk_from(const std::vector<std::string>& candidates) {
  std::optional<std::pair<std::string, std::string>> last_failure;
  for (const auto& path : candidates) {
    auto opened = platform::DynamicLibrary::open(path);
    if (auto* why = std::get_if<std::string>(&opened)) {
      last_failure = {path, *why};
      continue;
    }
    auto library = std::move(std::get<platform::DynamicLibrary>(opened));
    OceanSdkFunctions functions{};
    std::string lookup_error;
    const char* missing = bind_ocean_functions(functions, [&](const char* name) {
      auto symbol = library.symbol(name);
      lookup_error = symbol.error;
      return symbol.address;
    });
    if (missing != nullptr) {
      std::fprintf(stderr, "symbol %s not found: %s\n", missing, lookup_error.c_str());
      return BridgeErrorKind::SdkInternalError;
    }
    const auto optional = bind_optional_ocean_functions(
        [&](const char* name) { return library.symbol(name).address; });
    OceanSdkApi api(std::move(library), functions);
    api.set_optional_functions(optional);
    return api;
  }
  std::string last = last_failure ? "Some((" + models::debug_quoted(last_failure->first) + ", " +
                                        models::debug_quoted(last_failure->second) + "))"
                                  : std::string("None");
  std::fprintf(stderr, "failed to load ocean sdk from candidates: %s, last error: %s\n",
               quoted_list(candidates).c_str(), last.c_str());
  return BridgeErrorKind::SdkInternalError;
}

KindResult<OceanSdkApi> load_ocean_sdk() { return load_ocean_sdk_from(ocean_sdk_candidates()); }

}  // namespace halvora::ocean
