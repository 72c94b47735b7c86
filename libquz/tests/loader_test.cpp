// Loads copies of libquz.so the way the program does and checks where each copy finds the
// D2XX driver, and that separate copies drive separate devices at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftsim.h"
#include "quz.h"

namespace fs = std::filesystem;

namespace {

struct Quz {
  void* lib = nullptr;
  template <typename Fn>
  Fn fn(const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
  }
  int scan() { return fn<int (*)()>("quz_scan_devices")(); }
  int open_serial(const char* s) {
    return fn<int (*)(const char*)>("quz_open_device_by_chip_serial")(s);
  }
  int serial(char* b, int n) { return fn<int (*)(char*, int)>("quz_get_serial_number")(b, n); }
  int spectrum(uint16_t* v, int n) {
    return fn<int (*)(uint16_t*, int)>("quz_get_full_spectrum_data")(v, n);
  }
  void close() { fn<void (*)()>("quz_close_device")(); }
};

class Loader : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quz-loader-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    unsetenv("HALVORA_VENDOR_LIB_DIR");
  }
  void TearDown() override { fs::remove_all(dir); }

  // A private copy of the library in its own folder, loaded by full path.
  Quz copy(const std::string& name) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    fs::copy_file(QUZ_LIBRARY_PATH, folder / "libquz.so");
    Quz q;
    q.lib = dlopen((folder / "libquz.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(q.lib, nullptr) << dlerror();
    return q;
  }
};

TEST_F(Loader, FindsTheDriverInItsOwnFolder) {
  Quz q = copy("a");
  fs::copy_file(FTSIM_LIBRARY_PATH, dir / "a" / "libftd2xx.so");
  testing::internal::CaptureStdout();
  EXPECT_EQ(q.scan(), 1);
  testing::internal::GetCapturedStdout();
}

// Whether the process has `path` mapped, that is loaded as a module.
bool mapped(const fs::path& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.string().size() &&
        line.compare(line.size() - path.string().size(), std::string::npos, path.string()) == 0) {
      return true;
    }
  }
  return false;
}

TEST_F(Loader, ACopyBindsTheDriverBesideItBeforeTheVendorFolder) {
  setenv("HALVORA_VENDOR_LIB_DIR", fs::path(FTSIM_LIBRARY_PATH).parent_path().c_str(), 1);
  Quz q = copy("a");
  fs::copy_file(FTSIM_LIBRARY_PATH, dir / "a" / "libftd2xx.so");
  testing::internal::CaptureStdout();
  EXPECT_EQ(q.scan(), 1);
  testing::internal::GetCapturedStdout();
  // Its own driver module, not the one every other copy would share.
  EXPECT_TRUE(mapped(dir / "a" / "libftd2xx.so"));
  unsetenv("HALVORA_VENDOR_LIB_DIR");
}

TEST_F(Loader, NeverLooksInTheWorkingDirectory) {
  fs::copy_file(FTSIM_LIBRARY_PATH, dir / "libftd2xx.so");
  Quz q = copy("lib");
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(q.scan(), 0);
  EXPECT_EQ(q.open_serial("TX000001"), -2);
  fs::current_path(old);
}

// A driver of the same name that the process already holds (another copy's, a simulator) is not
// the installed driver: a copy without a driver of its own must not bind to it.
TEST_F(Loader, DoesNotBorrowADriverTheProcessAlreadyHolds) {
  void* held = dlopen(FTSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr) << dlerror();
  Quz q = copy("bare");
  testing::internal::CaptureStdout();
  EXPECT_EQ(q.scan(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.open_serial("TX000001"), -2);
  dlclose(held);
}

TEST_F(Loader, SeparateCopiesDriveSeparateDevicesAtOnce) {
  setenv("HALVORA_VENDOR_LIB_DIR", fs::path(FTSIM_LIBRARY_PATH).parent_path().c_str(), 1);
  void* sim = dlopen(FTSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(sim, nullptr);
  auto configure = reinterpret_cast<int (*)(const char*)>(dlsym(sim, "ftsim_configure"));
  ASSERT_EQ(configure(R"({"devices":[{"chip_serial":"FTA","serial":"QZA000000001"},
                                     {"chip_serial":"FTB","serial":"QZB000000002"}]})"),
            0);
  Quz a = copy("a"), b = copy("b");
  ASSERT_EQ(a.open_serial("FTA"), 0);
  ASSERT_EQ(b.open_serial("FTB"), 0);
  char sa[32], sb[32];
  ASSERT_EQ(a.serial(sa, 32), 0);
  ASSERT_EQ(b.serial(sb, 32), 0);
  EXPECT_STREQ(sa, "QZA000000001");
  EXPECT_STREQ(sb, "QZB000000002");
  std::vector<uint16_t> va(2048), vb(2048);
  EXPECT_EQ(a.spectrum(va.data(), 2048), 0);
  EXPECT_EQ(b.spectrum(vb.data(), 2048), 0);
  a.close();
  b.close();
  // The simulated bus outlives this test in the process: give the next test its default device.
  configure(nullptr);
  dlclose(sim);
}

}  // namespace
