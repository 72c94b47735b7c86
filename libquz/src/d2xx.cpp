#include "d2xx.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace quz {
namespace {

constexpr const char* kDriverFile = "libftd2xx.so";

template <typename Fn>
bool bind(void* lib, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(lib, name));
  return slot != nullptr;
}

std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&d2xx), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  // A path without a folder would resolve against the working directory; never use it.
  if (slash == std::string::npos || path[0] != '/') return {};
  return path.substr(0, slash);
}

// Where the vendor's installer puts the driver. Each is opened by its full path: a bare name
// would let the loader hand back whichever copy of that name the process already holds (another
// library's private driver, a simulator), not the installed one.
constexpr const char* kInstallFolders[] = {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu",
                                           "/usr/lib64", "/usr/lib"};

// The library's own folder first: a private copy staged with its own driver beside it must bind
// that driver, or every copy would share one driver module. Then the documented vendor folder
// (tests and the demo), then the install folders. Relative folders are refused: they would mean
// the working directory.
void* open_driver() {
  const int flags = RTLD_NOW | RTLD_LOCAL;
  std::vector<std::string> folders;
  if (std::string dir = own_folder(); !dir.empty()) folders.push_back(std::move(dir));
  if (const char* dir = std::getenv("HALVORA_VENDOR_LIB_DIR"); dir != nullptr && dir[0] == '/') {
    folders.emplace_back(dir);
  }
  folders.insert(folders.end(), std::begin(kInstallFolders), std::end(kInstallFolders));
  for (const std::string& folder : folders) {
    if (void* lib = dlopen((folder + "/" + kDriverFile).c_str(), flags)) return lib;
  }
  return nullptr;
}

D2xx load() {
  D2xx t;
  void* lib = open_driver();
  if (lib == nullptr) return t;
  const bool ok = bind(lib, "FT_CreateDeviceInfoList", t.CreateDeviceInfoList) &&
                  bind(lib, "FT_GetDeviceInfoList", t.GetDeviceInfoList) &&
                  bind(lib, "FT_Open", t.Open) && bind(lib, "FT_Close", t.Close) &&
                  bind(lib, "FT_ResetDevice", t.ResetDevice) &&
                  bind(lib, "FT_SetLatencyTimer", t.SetLatencyTimer) &&
                  bind(lib, "FT_SetUSBParameters", t.SetUSBParameters) &&
                  bind(lib, "FT_SetTimeouts", t.SetTimeouts) && bind(lib, "FT_Purge", t.Purge) &&
                  bind(lib, "FT_Write", t.Write) && bind(lib, "FT_Read", t.Read);
  if (!ok) {
    dlclose(lib);
    return D2xx{};
  }
  // The driver stays loaded for the life of this copy: open handles point into it.
  return t;
}

}  // namespace

const D2xx* d2xx() {
  static const D2xx table = load();
  return table.Open != nullptr ? &table : nullptr;
}

}  // namespace quz
