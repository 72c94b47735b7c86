/*
 * Keeps one process-wide count of users per module, keyed by the address of its initialise
 * function. begin and end change the count and call the library under the same mutex, so a second
 * user cannot get its handle before the first initialise call has returned.
 */
#include "ffi/ocean/ocean_library_use.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace halvora::ocean {

namespace {

struct Users {
  std::mutex mutex;
  // A module's functions have one address however often it is loaded; its initialise function
  // stands for the module.
  std::map<void (*)(), int> count;
};

Users& users() {
  static Users instance;
  return instance;
}

}  // namespace

OceanLibraryUse OceanLibraryUse::begin(const OceanSdkFunctions& functions) {
  Users& all = users();
  std::lock_guard lock(all.mutex);
  // A new key starts at 0: the first begin raises it to 1 and initialises, the second raises it to
  // 2 and does not.
  if (all.count[functions.initialize]++ == 0) functions.initialize();
  OceanLibraryUse use;
  use.initialize_ = functions.initialize;
  use.shutdown_ = functions.shutdown;
  return use;
}

// The source is left with null pointers, so its destructor ends nothing and the count stays the
// same.
OceanLibraryUse::OceanLibraryUse(OceanLibraryUse&& other) noexcept
    : initialize_(std::exchange(other.initialize_, nullptr)),
      shutdown_(std::exchange(other.shutdown_, nullptr)) {}

OceanLibraryUse& OceanLibraryUse::operator=(OceanLibraryUse&& other) noexcept {
  if (this != &other) {
    // The use held so far must be given up first, or its count would never fall.
    end();
    initialize_ = std::exchange(other.initialize_, nullptr);
    shutdown_ = std::exchange(other.shutdown_, nullptr);
  }
  return *this;
}

void OceanLibraryUse::end() {
  // Makes a repeated end, such as the destructor after an explicit call, do nothing.
  if (initialize_ == nullptr) return;
  Users& all = users();
  std::lock_guard lock(all.mutex);
  auto found = all.count.find(initialize_);
  if (found != all.count.end() && --found->second <= 0) {
    all.count.erase(found);
    shutdown_();
  }
  initialize_ = nullptr;
  shutdown_ = nullptr;
}

int OceanLibraryUse::users_of(void (*initialize)()) {
  Users& all = users();
  std::lock_guard lock(all.mutex);
  auto found = all.count.find(initialize);
  return found == all.count.end() ? 0 : found->second;
}

}  // namespace halvora::ocean
