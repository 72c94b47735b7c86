#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace halvora::platform {

std::variant<std::unique_ptr<DynamicLibrary>, std::string> DynamicLibrary::open(
    const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    return std::string(error != nullptr ? error : "cannot load " + path);
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace halvora::platform
