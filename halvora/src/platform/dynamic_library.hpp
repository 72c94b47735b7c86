#pragma once
// A shared library loaded by path, with symbol look-up by name; unloaded on destruction.
#include <memory>
#include <string>
#include <variant>

namespace halvora::platform {

class DynamicLibrary {
 public:
  // The loaded library, or the loader's error text.
  static std::variant<std::unique_ptr<DynamicLibrary>, std::string> open(const std::string& path);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null when the library has none by that name.
  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace halvora::platform
