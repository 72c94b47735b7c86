#pragma once
// The VISA library, loaded at run time by full path, with the nine functions the engine needs and
// the optional ones it uses where the library has them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "platform/dynamic_library.hpp"

namespace halvora::source_meter {

using ViStatus = std::int32_t;
using ViHandle = std::uint32_t;

struct VisaFunctions {
  ViStatus (*viOpenDefaultRM)(ViHandle* resource_manager) = nullptr;
  ViStatus (*viOpen)(ViHandle resource_manager, const char* resource, std::uint32_t access_mode,
                     std::uint32_t open_timeout, ViHandle* session) = nullptr;
  ViStatus (*viClose)(ViHandle handle) = nullptr;
  ViStatus (*viSetAttribute)(ViHandle session, std::uint32_t attribute,
                             std::uint64_t value) = nullptr;
  ViStatus (*viWrite)(ViHandle session, const unsigned char* bytes, std::uint32_t count,
                      std::uint32_t* written) = nullptr;
  ViStatus (*viRead)(ViHandle session, unsigned char* buffer, std::uint32_t size,
                     std::uint32_t* returned) = nullptr;
  ViStatus (*viFindRsrc)(ViHandle resource_manager, const char* expression, ViHandle* find_list,
                         std::uint32_t* count, char* first_match) = nullptr;
  ViStatus (*viFindNext)(ViHandle find_list, char* next_match) = nullptr;
  ViStatus (*viClear)(ViHandle session) = nullptr;
  // Optional: null when the library lacks it. Drives the remote-enable line and the go-to-local
  // message of GPIB, USB488 and LAN instrument sessions.
  ViStatus (*viGpibControlREN)(ViHandle session, std::uint16_t mode) = nullptr;
};

// Shares one reference to the library among its copies.
class VisaRuntime {
 public:
  VisaRuntime(platform::DynamicLibrary library, VisaFunctions functions)
      : library_(std::make_shared<platform::DynamicLibrary>(std::move(library))), fn_(functions) {}
  const VisaFunctions& fn() const { return fn_; }

 private:
  std::shared_ptr<const platform::DynamicLibrary> library_;
  VisaFunctions fn_;
};

// Linux candidates: the vendor folder variable, the program's folder, then the install folders
// of NI-VISA, Keysight IO Libraries and other vendors.
std::vector<std::string> visa_library_candidates();

// The runtime of the process: searched until one loads, then kept loaded until the program
// exits, as VISA runtimes are meant to be used. A failed search is repeated on the next call.
Result<VisaRuntime> load_visa_library();
// One search of the candidates, loading afresh.
Result<VisaRuntime> load_visa_library_from(const std::vector<std::string>& candidates);

}  // namespace halvora::source_meter
