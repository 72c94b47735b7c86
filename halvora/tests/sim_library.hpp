#pragma once
// One simulator from bin/sim, loaded the way the program loads it (so both share its globals),
// with the folder put in front of the vendor library search.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

namespace halvora::testing {

class SimLibrary {
 public:
  explicit SimLibrary(const std::string& file) {
    std::string dir;
    if (const char* env = std::getenv("HALVORA_SIM_DIR")) {
      dir = env;
    } else if (auto exe = platform::executable_dir()) {
      dir = (*exe / "sim").string();
    }
    if (dir.empty()) return;
    setenv(platform::kVendorLibDirVariable, dir.c_str(), 1);
    auto opened = platform::DynamicLibrary::open(dir + "/" + file);
    if (auto* lib = std::get_if<platform::DynamicLibrary>(&opened)) {
      library_ = std::make_unique<platform::DynamicLibrary>(std::move(*lib));
    }
  }
  bool available() const { return library_ != nullptr; }
  // A control function of the simulator, by its C type.
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(library_->symbol(name).address);
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
};

}  // namespace halvora::testing
