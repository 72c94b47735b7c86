#pragma once
// A shared library loaded by full path, released when the object goes. The only place that
// speaks to the system loader; vendor layers resolve their C functions through it.
#include <string>
#include <variant>

namespace halvora::platform {

class DynamicLibrary {
 public:
  // The library, or the loader's description of why it could not be loaded.
  static std::variant<DynamicLibrary, std::string> open(const std::string& path);

  struct Symbol {
    void* address = nullptr;
    std::string error;  // set when the look-up failed
  };
  Symbol symbol(const char* name) const;

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace halvora::platform
