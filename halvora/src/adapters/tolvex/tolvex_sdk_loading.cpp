/*
 * Builds an ordered list of places where the device library may stand and loads the first one
 * present as an SDK binding. Search and loading are separate steps, so the multi-device
 * acquisition can hand its own copies straight to the loader. Both steps report failure with the
 * same error kind, so a caller cannot tell an absent library from one that did not load.
 */
#include <system_error>

#include "adapters/tolvex/tolvex_sdk.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

namespace halvora::tolvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryFile = "libquz.so";

class LoadedLibrary : public ExportTable {
 public:
  explicit LoadedLibrary(platform::DynamicLibrary library) : library_(std::move(library)) {}
  void* find(const char* name) const override { return library_.symbol(name).address; }

 private:
  platform::DynamicLibrary library_;
};

}  // namespace

// List order is search priority: the override folder, then the places around the executable, then
// the development tree. A source that yields nothing adds no entries, so the list can be empty.
std::vector<fs::path> device_library_candidates() {
  std::vector<fs::path> candidates;
  if (auto dir = platform::vendor_lib_dir_override()) candidates.push_back(*dir / kLibraryFile);
  if (auto exe = platform::executable_dir()) {
    candidates.push_back(*exe / "bin" / "tolvex" / kLibraryFile);
    candidates.push_back(*exe / "resources" / "bin" / "tolvex" / kLibraryFile);
    candidates.push_back(*exe / kLibraryFile);
  }
  if (auto tree = platform::development_source_tree()) {
    const fs::path& root = tree->project_root;
    candidates.push_back(root / "sdk" / "TolvexDirect_User_SDK" / kLibraryFile);
    candidates.push_back(root / "sdk" / "TolvexDirect SDK" / "sdk" / "delivery" / "QUZ_SDK" /
                         "bin" / kLibraryFile);
    candidates.push_back(tree->source_dir / "resources" / "bin" / "tolvex" / kLibraryFile);
  }
  // A relative path would be looked up in the working directory, which is never searched.
  std::erase_if(candidates, [](const fs::path& p) { return !p.is_absolute(); });
  return candidates;
}

SdkResult<TolvexSdk> load_library_at(const fs::path& path) {
  auto opened = platform::DynamicLibrary::open(path.string());
  if (auto* library = std::get_if<platform::DynamicLibrary>(&opened)) {
    // The binding shares ownership of the export table, which in turn holds the opened library.
    return TolvexSdk{path, std::make_shared<LoadedLibrary>(std::move(*library))};
  }
  return BridgeErrorKind::SdkInternalError;
}

SdkResult<TolvexSdk> load_device_library() {
  for (const auto& candidate : device_library_candidates()) {
    std::error_code error;
    // Presence alone decides: symlink_status does not follow links, so even a dangling link is
    // chosen. The load result is returned at once, and a file that fails to load does not make the
    // search go on to later candidates.
    if (fs::exists(fs::symlink_status(candidate, error))) return load_library_at(candidate);
  }
  return BridgeErrorKind::SdkInternalError;
}

}  // namespace halvora::tolvex
