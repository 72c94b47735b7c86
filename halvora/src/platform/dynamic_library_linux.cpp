#include <dlfcn.h>

#include <utility>

#include "platform/dynamic_library.hpp"

namespace halvora::platform {

std::variant<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::string("dlopen failed: ") + (why ? why : "unknown error");
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::Symbol DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return {nullptr, "dlsym failed: library not open"};
  dlerror();
  void* address = dlsym(handle_, name);
  const char* why = dlerror();
  if (why != nullptr || address == nullptr) {
    return {nullptr, std::string("dlsym failed: ") + (why ? why : "null symbol")};
  }
  return {address, {}};
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace halvora::platform
