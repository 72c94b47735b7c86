#pragma once
// Who is using one loaded OceanDirect. The same file loaded twice is one module with one set of
// globals, so a scan's shutdown would close the devices of an open session: the library is
// initialised by its first user and shut down by its last, whichever backend or session that is.
#include "ffi/ocean/ocean_sdk_functions.hpp"

namespace halvora::ocean {

class OceanLibraryUse {
 public:
  OceanLibraryUse() = default;
  // Counts a new user; the first one calls odapi_initialize.
  static OceanLibraryUse begin(const OceanSdkFunctions& functions);

  OceanLibraryUse(OceanLibraryUse&& other) noexcept;
  OceanLibraryUse& operator=(OceanLibraryUse&& other) noexcept;
  OceanLibraryUse(const OceanLibraryUse&) = delete;
  OceanLibraryUse& operator=(const OceanLibraryUse&) = delete;
  // Ends the use; the last one calls odapi_shutdown. The library must still be loaded.
  ~OceanLibraryUse() { end(); }

  void end();
  bool active() const { return initialize_ != nullptr; }

  // Users of the module whose odapi_initialize is `initialize` (for tests and diagnostics).
  static int users_of(void (*initialize)());

 private:
  void (*initialize_)() = nullptr;  // identifies the module
  void (*shutdown_)() = nullptr;
};

}  // namespace halvora::ocean
