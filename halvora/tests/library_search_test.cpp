// Where the program looks for the device library in a build made for installation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/tolvex/tolvex_sdk.hpp"
#include "platform/library_search.hpp"

namespace halvora::tolvex {
namespace {

namespace fs = std::filesystem;

// Checks which paths are tried for the device library, and in what order: the folder named by the
// environment variable first when it is set, then three places under the executable's folder. A
// development build skips the test.
TEST(DeviceLibrarySearch, OnlyTheOverrideAndTheExecutablesFoldersOutsideDevelopmentBuilds) {
  if (platform::development_source_tree()) GTEST_SKIP() << "a development build";
  auto exe = platform::executable_dir();
  ASSERT_TRUE(exe);
  const char* kept = std::getenv(platform::kVendorLibDirVariable);
  // Copied because the changes to the environment below may invalidate the text getenv returned;
  // afterwards kept is only tested for null.
  const std::string saved = kept ? kept : "";

  unsetenv(platform::kVendorLibDirVariable);
  const std::vector<fs::path> installed = {*exe / "bin" / "tolvex" / "libquz.so",
                                           *exe / "resources" / "bin" / "tolvex" / "libquz.so",
                                           *exe / "libquz.so"};
  EXPECT_EQ(device_library_candidates(), installed);

  setenv(platform::kVendorLibDirVariable, "/opt/vendor", 1);
  std::vector<fs::path> overridden = {"/opt/vendor/libquz.so"};
  overridden.insert(overridden.end(), installed.begin(), installed.end());
  EXPECT_EQ(device_library_candidates(), overridden);

  // A variable that was absent is removed again, since an empty value is not the same as none.
  if (kept) {
    setenv(platform::kVendorLibDirVariable, saved.c_str(), 1);
  } else {
    unsetenv(platform::kVendorLibDirVariable);
  }
}

}  // namespace
}  // namespace halvora::tolvex
