// Multi-device acquisition: private library copies staged per device, each loaded as its own
// module with its own copy of the FTDI driver, against the simulated driver's shared bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "bridge/acquisition_bridge/multi_spectrum.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "ftdi_sim_fixture.hpp"
#include "lib/exit_passes.hpp"
#include "platform/private_files.hpp"

namespace halvora::testing {
namespace {

namespace fs = std::filesystem;
namespace ab = acquisition_bridge;
using nlohmann::json;

// Every folder the tests stage into, removed afterwards.
fs::path scratch_folder(const std::string& name) {
  // The process id keeps two runs of the tests at the same time out of each other's folders, and
  // the name does the same for tests within one run.
  fs::path dir =
      fs::temp_directory_path() / ("halvora-multi-" + std::to_string(::getpid()) + "-" + name);
  // A process id can come round again, so leftovers of an earlier run are cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // New folders get their mode through the umask, so owner-only access is set outright rather than
  // assumed.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller stages or inspects it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tells whether a path still names the same file: copying afresh into a new file changes the
// number even when path and bytes stay equal. lstat looks at the entry itself and does not follow
// a link.
ino_t inode(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

TEST(PrivateLibraryCopy, SanitizesIdsIntoOneComponent) {
  // One underscore replaces a whole character, not a byte: the two bytes C3 84 become one, and the
  // three-byte character plus the slash become two. Dots are replaced as well, so ".." cannot
  // climb out of the folder. The literal before "1" is split because a hex escape would otherwise
  // swallow the digit.
  const std::vector<std::pair<std::string, std::string>> cases = {{"FT5X:A/1", "FT5X_A_1"},
                                                                  {"\xC3\x84"
                                                                   "1",
                                                                   "_1"},
                                                                  {"", ""},
                                                                  {"..", "__"},
                                                                  {"A.1", "A_1"},
                                                                  {"A_1", "A_1"},
                                                                  {"ok-9Z", "ok-9Z"},
                                                                  {"\xE2\x82\xAC/", "__"}};
  for (const auto& [id, clean] : cases) EXPECT_EQ(ab::sanitize_path_component(id), clean) << id;
  // Two devices must never share one loaded copy, so ids that sanitize alike get apart.
  EXPECT_EQ(ab::device_folder_name("TXA001"), "TXA001");
  // Both ids sanitize to A_1. The id that had to be changed gets a suffix after "A_1-", while one
  // that was clean already keeps its plain name.
  EXPECT_NE(ab::device_folder_name("A.1"), ab::device_folder_name("A_1"));
  EXPECT_TRUE(ab::device_folder_name("A.1").starts_with("A_1-"));
}

// Stages plain text files in place of the library and its driver, which is enough here because
// these tests copy the files and do not load them. The sources lie in src and the copies go below
// private, so a test can change one side without touching the other.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "src");
    source = dir / "src" / "libquz.so";
    write_file(source, "library v1");
    write_file(dir / "src" / "libftd2xx.so", "driver");
    root = dir / "private";
    // The call gives something that tests true on failure. A fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_FALSE(platform::ensure_private_folder(root));
  }
  void TearDown() override { fs::remove_all(dir); }
  // A refusal is reported as a failed expectation and gives an empty path, so the test goes on
  // instead of ending in an exception from std::get.
  fs::path stage(const std::string& id = "TXA001") {
    auto staged = ab::stage_library_copy(source, root, id);
    EXPECT_TRUE(std::holds_alternative<fs::path>(staged));
    return std::holds_alternative<fs::path>(staged) ? std::get<fs::path>(staged) : fs::path{};
  }
  fs::path dir, source, root;
};

// A copy lies at root, then the device's folder, then a folder for this state of the source, then
// the file. The driver is copied beside the library.
TEST_F(Staging, CopiesOnceIntoPrivateFoldersAndReusesOnlyAnExactCopy) {
  const fs::path copy = stage();
  EXPECT_EQ(copy.parent_path().parent_path(), root / "TXA001");
  EXPECT_EQ(read_file(copy), "library v1");
  EXPECT_EQ(read_file(copy.parent_path() / "libftd2xx.so"), "driver");
  // The folder of this copy and the device folder above it must both be closed to other users.
  for (const fs::path& folder : {copy.parent_path(), copy.parent_path().parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }

  const ino_t first = inode(copy);
  EXPECT_EQ(stage(), copy);
  EXPECT_EQ(inode(copy), first) << "an exact copy is reused, nothing is copied";

  // A copy cut short (a crash mid-copy, a full disk) is never taken for the library.
  fs::resize_file(copy, 3);
  // The source has not changed, so the folder is the same and the three bytes left there are
  // replaced by all ten.
  EXPECT_EQ(stage(), copy);
  EXPECT_EQ(read_file(copy), "library v1");
  // Shows that the folder is not empty, since the loop below would pass over an empty one without
  // checking a thing.
  EXPECT_TRUE(fs::directory_iterator(copy.parent_path()) != fs::directory_iterator());
  for (const auto& entry : fs::directory_iterator(copy.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "temporary file left";
  }

  write_file(source, "library version 2");
  const fs::path newer = stage();
  EXPECT_NE(newer.parent_path(), copy.parent_path()) << "a changed source gets its own folder";
  EXPECT_EQ(read_file(newer), "library version 2");
  // The earlier copy is left in place, so a module already loaded from it keeps its file.
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(Staging, RefusesFoldersOthersCouldReach) {
  // A link planted where the device folder goes, and a folder left open to other users.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root / "TXA001");
  fs::create_directories(root / "TXB002");
  // The mode is replaced after creation because the umask could have taken the rights of others
  // away, and the folder would then not be open at all.
  fs::permissions(root / "TXB002", fs::perms::owner_all | fs::perms::others_all,
                  fs::perm_options::replace);
  // std::get throws if staging returned a path, so an accepted folder fails the test here too.
  for (const char* id : {"TXA001", "TXB002"}) {
    EXPECT_EQ(std::get<models::BridgeErrorKind>(ab::stage_library_copy(source, root, id)),
              models::BridgeErrorKind::SdkInternalError);
  }
  // Nothing was written through the link before it was refused.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // A source that does not exist gives the same error kind, here for a device whose folder nobody
  // prepared.
  EXPECT_EQ(std::get<models::BridgeErrorKind>(
                ab::stage_library_copy(dir / "src" / "missing.so", root, "TXC003")),
            models::BridgeErrorKind::SdkInternalError);
}

// An array gives id, integration time, average count and smoothing width in that order. An object
// gives them by name, and an unknown key such as "extra" is ignored.
TEST(MultiSpectrumRequests, DecodeObjectsAndFourElementArrays) {
  auto ok = ab::decode_multi_spectrum_requests(json::parse(
      R"([{"id":"A","integrationTimeUs":5,"averageCount":2,"smoothingWidth":3,"extra":1},["B",1,0,4294967295]])"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok.value().size(), 2u);
  EXPECT_EQ(ok.value()[0].id, "A");
  EXPECT_EQ(ok.value()[0].smoothingWidth, 3u);
  // The largest value of 32 bits is kept whole.
  EXPECT_EQ(ok.value()[1].smoothingWidth, 4294967295u);

  // Each reason is looked for inside the message, so text around it may change. 4294967296 is one
  // past the 32-bit range and -1 is below it; for these two the message need only name the type.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"id":"A"})", "invalid type: map, expected a sequence"},
      {R"([["A",1,2]])",
       "invalid length 3, expected struct TolvexMultiSpectrumRequest with 4 elements"},
      {R"([["A",1,2,3,4]])", "invalid length 5, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct TolvexMultiSpectrumRequest"},
      {R"([{"id":"A","integrationTimeUs":1,"averageCount":2}])", "missing field `smoothingWidth`"},
      {R"([["A",4294967296,1,1]])", "u32"},
      {R"([["A",-1,1,1]])", "u32"},
  };
  for (const auto& [text, reason] : refused) {
    auto decoded = ab::decode_multi_spectrum_requests(json::parse(text));
    ASSERT_FALSE(decoded) << text;
    EXPECT_NE(decoded.error().find(reason), std::string::npos) << text << ": " << decoded.error();
  }
}

// The pixel counts and wavelength ranges differ, so spectra swapped between the two devices would
// show.
const char* kTwoDevices = R"({"devices":[
  {"chip_serial":"TXA001","serial":"QZA","pixels":1024,"wavelength_min_nm":200,"wavelength_max_nm":800},
  {"chip_serial":"TXB002","serial":"QZB","pixels":512,"wavelength_min_nm":900,"wavelength_max_nm":1100}
]})";

ab::TolvexMultiSpectrumRequest request(std::string id, std::uint32_t us = 1000,
                                       std::uint32_t average = 1, std::uint32_t smoothing = 1) {
  return {std::move(id), us, average, smoothing};
}

// The files of this process's memory map under `folder`.
std::multiset<std::string> mapped_below(const fs::path& folder) {
  std::ifstream maps("/proc/self/maps");
  // A loaded file has several lines in the map, one for each mapped part. The set reduces them to
  // one entry per path.
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    // The path starts at the first slash of a line; anonymous mappings have none and are passed
    // over.
    auto slash = line.find('/');
    if (slash != std::string::npos &&
        line.compare(slash, folder.string().size(), folder.string()) == 0) {
      files.insert(line.substr(slash));
    }
  }
  // Folders are dropped from the names but repeats are kept, so two different copies of libquz.so
  // loaded below one device folder would count as two.
  std::multiset<std::string> names;
  for (const auto& f : files) names.insert(fs::path(f).filename().string());
  return names;
}

// Direct calls go through acquire and the fixture's own cache, while commands run by name use the
// cache shared by the whole process. Both hold devices open between calls, so both have to be
// emptied after each test.
class MultiSpectrum : public ::testing::Test, public CommandRunner {
 protected:
  void SetUp() override {
    if (!simulator().available()) GTEST_SKIP() << "simulated FTDI driver not built";
    tmp = scratch_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The library copies are staged below the temporary folder, so this must be set before the
    // first acquisition.
    setenv("TMPDIR", tmp.c_str(), 1);
    device_bridge::shutdown_active_device();
    *device_bridge::shared_app_service().lock() = device_bridge::SharedAppService{};
    simulator().configure(kTwoDevices);
  }
  // Devices are closed before the folder that holds their loaded libraries is removed. The
  // simulator variable is set by one test alone but cleared after each, so it cannot reach the
  // next one.
  void TearDown() override {
    ab::close_cached_tolvex_devices(cache);
    ab::close_cached_tolvex_devices();
    device_bridge::shutdown_active_device();
    unsetenv("TMPDIR");
    unsetenv("HALVORA_FTD2XX_SIM_CONFIG");
    fs::remove_all(tmp);
  }
  models::BridgeResponse<std::vector<models::DeviceSpectrum>> acquire(
      const std::vector<ab::TolvexMultiSpectrumRequest>& requests,
      const ab::MultiSpectrumEnvironment& environment = {}) {
    return ab::acquire_tolvex_multi_spectrum(requests, cache, environment);
  }
  // The lock is let go when this returns, so the reference is good only while nothing else changes
  // the cache. An id that was never acquired throws.
  ab::CachedTolvexDevice& cached(const std::string& id) { return cache.lock()->entries.at(id); }

  fs::path tmp;
  ab::TolvexMultiDeviceCacheLock cache;
};

TEST_F(MultiSpectrum, TwoCopiesReadTwoDevicesInOneCall) {
  auto reply = acquire({request("TXA001"), request("TXB002")});
  ASSERT_TRUE(reply.success) << models::to_json_text(reply);
  // The results come in the order of the requests.
  ASSERT_EQ(reply.data->size(), 2u);
  const auto& a = (*reply.data)[0];
  const auto& b = (*reply.data)[1];
  EXPECT_EQ(a.id, "TXA001");
  EXPECT_EQ(a.wavelengths_nm.size(), 1024u);
  EXPECT_EQ(a.intensities.size(), 1024u);
  EXPECT_DOUBLE_EQ(a.wavelengths_nm.front(), 200.0);
  EXPECT_EQ(b.id, "TXB002");
  EXPECT_EQ(b.intensities.size(), 512u);
  EXPECT_DOUBLE_EQ(b.wavelengths_nm.front(), 900.0);
  // Both devices stay open after the call, ready for the next one.
  EXPECT_TRUE(simulator().is_open(0));
  EXPECT_TRUE(simulator().is_open(1));

  // Each device has its own library module and its own driver module, from its own folder.
  const fs::path root = tmp / ("kestrune3-tolvex-multi-" + std::to_string(::geteuid()));
  EXPECT_EQ(mapped_below(root / "TXA001"),
            (std::multiset<std::string>{"libftd2xx.so", "libquz.so"}));
  EXPECT_EQ(mapped_below(root / "TXB002"),
            (std::multiset<std::string>{"libftd2xx.so", "libquz.so"}));
  // Separate modules have separate exports; a shared table would mean both devices were driven
  // through one library.
  EXPECT_NE(cached("TXA001").binding.exports, cached("TXB002").binding.exports);
}

TEST_F(MultiSpectrum, ParametersReachTheDeviceOnceAndOnlyIntensitiesAreReadAgain) {
  // Zeros are raised to the lowest values the device takes: 60 microseconds, an average of 1 and a
  // smoothing width of 1.
  ASSERT_TRUE(acquire({request("TXA001", 0, 0, 0)}).success);
  // Used to the end of the test, so it relies on the cache keeping this entry and its binding
  // across the later acquisitions.
  const tolvex::TolvexSdk& sdk = cached("TXA001").binding;
  EXPECT_EQ(tolvex::tolvex_sdk_get_integration_time(sdk).value(), 60u);
  EXPECT_EQ(tolvex::tolvex_sdk_get_average_number(sdk).value(), 1u);
  EXPECT_EQ(tolvex::tolvex_sdk_get_stored_smoothing_width(sdk).value(), 1u);

  // The cost of one intensity read is measured, not written down as a number, so the comparisons
  // below hold however many requests a read takes.
  int before = simulator().request_count(0);
  ASSERT_TRUE(tolvex::tolvex_sdk_read_intensities(sdk, 1024).ok());
  const int one_read = simulator().request_count(0) - before;

  before = simulator().request_count(0);
  ASSERT_TRUE(acquire({request("TXA001", 59, 0, 0)}).success);  // the same values once raised
  // Exactly one read: no opening, no settings and no wavelength table went out again. The 59 was
  // raised to 60 before it was compared with what was last sent.
  EXPECT_EQ(simulator().request_count(0) - before, one_read);

  // The same id twice: the second entry is read without opening or configuring again.
  before = simulator().request_count(0);
  auto twice = acquire({request("TXA001", 60, 1, 1), request("TXA001", 60, 1, 1)});
  ASSERT_TRUE(twice.success);
  EXPECT_EQ(twice.data->size(), 2u);
  EXPECT_EQ(simulator().request_count(0) - before, 2 * one_read);

  before = simulator().request_count(0);
  ASSERT_TRUE(acquire({request("TXA001", 2000, 1, 1)}).success);
  // A changed exposure has to be sent, which costs requests beyond the read itself.
  EXPECT_GT(simulator().request_count(0) - before, one_read);
  EXPECT_EQ(tolvex::tolvex_sdk_get_integration_time(sdk).value(), 2000u);

  // A count the device cannot hold is refused after the integration time went out; the device
  // stays open, and the earlier values are sent again rather than taken as still set.
  EXPECT_EQ(acquire({request("TXA001", 3000, 300, 1)}).error,
            models::BridgeErrorKind::InvalidParameter);
  EXPECT_TRUE(cached("TXA001").opened);
  // If 2000 were still taken as set, nothing would be sent here and the device would stay at the
  // 3000 of the refused request.
  ASSERT_TRUE(acquire({request("TXA001", 2000, 1, 1)}).success);
  EXPECT_EQ(tolvex::tolvex_sdk_get_integration_time(sdk).value(), 2000u);

  // An exposure past the longest the device can finish in time never reaches it.
  EXPECT_EQ(acquire({request("TXA001", 4294967295u, 1, 1)}).error,
            models::BridgeErrorKind::InvalidParameter);
  EXPECT_EQ(tolvex::tolvex_sdk_get_integration_time(sdk).value(), 2000u);
}

// One failing device leaves the whole call without data, even though the other could be read. The
// meta names the device that failed, so a caller can tell which one it was.
TEST_F(MultiSpectrum, AFailingDeviceFailsTheCallAndIsReopenedLater) {
  auto missing = acquire({request("TXA001"), request("NOPE")});
  EXPECT_EQ(
      models::to_json_text(missing),
      R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"DeviceNotFound","meta":{"vendor_error_code":null,"vendor_error_message":"光谱仪 NOPE","raw_function":null,"session_id":"NOPE"}})");
  EXPECT_TRUE(cached("TXA001").opened) << "the first device stays open";
  // Measures a repeat on a device that is open and configured, as the yardstick for the reopening
  // further down.
  const int before = simulator().request_count(0);
  ASSERT_TRUE(acquire({request("TXA001")}).success);
  const int repeat = simulator().request_count(0) - before;

  // Unplugged and plugged back in: the old handle is dead, so the device must be reopened.
  simulator().set_fault(0, kUnpluggedFault);
  auto gone = acquire({request("TXA001")});
  EXPECT_FALSE(gone.success);
  // The failed read clears the flag, and the next acquisition opens the device again because of
  // it.
  EXPECT_FALSE(cached("TXA001").opened);
  simulator().set_fault(0, kNoFault);
  const int replugged = simulator().request_count(0);
  auto back = acquire({request("TXA001")});
  ASSERT_TRUE(back.success) << models::to_json_text(back);
  EXPECT_GT(simulator().request_count(0) - replugged, repeat) << "opened and configured afresh";
}

// The second of two devices unplugged the way a running program meets it: its configuration
// entry switched to "unplugged" while the first stays. Every failing answer names the second.
TEST_F(MultiSpectrum, AnUnpluggedSecondDeviceIsTheOneTheAnswerNames) {
  const fs::path config = tmp / "devices.json";
  // Rewrites the whole file with only the second device's fault changed, so the first looks the
  // same to the driver before and after.
  auto plug = [&](const std::string& second_fault) {
    write_file(config, R"({"devices":[
      {"chip_serial":"TXA001","serial":"QZA","pixels":64},
      {"chip_serial":"TXB002","serial":"QZB","pixels":64,"fault":")" +
                           second_fault + R"("}]})");
  };
  plug("none");
  setenv("HALVORA_FTD2XX_SIM_CONFIG", config.c_str(), 1);
  simulator().configure(nullptr);
  ASSERT_TRUE(acquire({request("TXA001"), request("TXB002")}).success);

  plug("unplugged");
  std::vector<models::BridgeResponse<std::vector<models::DeviceSpectrum>>> failures;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The change in the file may be noticed some calls later, so successes are passed over until two
  // failures are in hand. The deadline keeps the loop from running on if none come.
  while (failures.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    auto reply = acquire({request("TXA001"), request("TXB002")});
    if (!reply.success) failures.push_back(std::move(reply));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(failures.size(), 2u) << "the unplug was never seen";
  // The handle held open fails first; the device is then looked for and not found.
  EXPECT_EQ(failures[1].error, models::BridgeErrorKind::DeviceNotFound);
  for (const auto& failure : failures) {
    // Fatal, because the next two lines read through meta.
    ASSERT_TRUE(failure.meta) << models::to_json_text(failure);
    EXPECT_EQ(failure.meta->session_id, "TXB002");
    EXPECT_EQ(failure.meta->vendor_error_message, "光谱仪 TXB002");
  }
  EXPECT_TRUE(cached("TXA001").opened) << "the device still plugged in is not taken for gone";
}

TEST_F(MultiSpectrum, SlowLineOnlyAboveFiveHundredMilliseconds) {
  // Exactly 500 milliseconds is not slow yet; a tenth of a millisecond more is.
  for (const auto& [elapsed, written] : std::vector<std::pair<std::chrono::nanoseconds, bool>>{
           {std::chrono::microseconds(500000), false}, {std::chrono::microseconds(500100), true}}) {
    // Counts clock readings and starts again for each case, so the first reading of each
    // acquisition is its start.
    int reads = 0;
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    ab::MultiSpectrumEnvironment environment;
    // The first reading starts the call; every later one is the given time after it.
    environment.now = [&, elapsed = elapsed] { return reads++ == 0 ? start : start + elapsed; };
    environment.slow_line = [&](const std::string& line) { lines.push_back(line); };
    ASSERT_TRUE(acquire({request("TXA001"), request("TXB002")}, environment).success);
    ASSERT_EQ(lines.size(), written ? 1u : 0u) << elapsed.count();
    if (written) {
      // The total is 500.1 while each stage shows 0.0, because all readings after the first give
      // the same instant and the differences between them are zero.
      EXPECT_TRUE(
          lines[0].starts_with("[tolvex_multi:slow] total=500.1ms TXA001 open=0.0 set=0.0 "
                               "wl=0.0 spec=0.0 count=1024 | TXB002 open=0.0"))
          << lines[0];
    }
  }
}

TEST_F(MultiSpectrum, TheCommandFreesTheRegistryAndIsFreedByOpensAndExit) {
  EXPECT_EQ(call("open_device_for_vendor",
                 {{"vendor", "Tolvex"}, {"selector", {{"SerialNumber", "TXA001"}}}})["success"],
            true);
  // The empty list is refused before the single session is given up, as the next check shows.
  EXPECT_EQ(call("acquire_tolvex_multi_spectrum", {{"devices", json::array()}})["error"],
            "InvalidParameter");
  EXPECT_EQ(call("get_active_device_info")["success"], true) << "an empty list closes nothing";

  // One request is given as an array and the other as an object, which one list may mix.
  json both = call("acquire_tolvex_multi_spectrum", {{"devices",
                                                      {{"TXA001", 0, 0, 0},
                                                       {{"id", "TXB002"},
                                                        {"integrationTimeUs", 100},
                                                        {"averageCount", 1},
                                                        {"smoothingWidth", 1}}}}});
  ASSERT_EQ(both["success"], true) << both.dump().substr(0, 300);
  EXPECT_EQ(both["data"][1]["id"], "TXB002");
  // The acquisition took the chip over from the single-device session, so no active device is
  // left.
  EXPECT_EQ(call("get_active_device_info")["error"], "DeviceNotOpen");

  // A chip held by the multi-device cache is released for a single-device open.
  json single = call("open_device_for_vendor",
                     {{"vendor", "Tolvex"}, {"selector", {{"VendorDeviceId", "TXA001"}}}});
  EXPECT_EQ(single["success"], true) << single;
  // Only the chip being opened is released; the other stays open in the cache.
  EXPECT_TRUE(simulator().is_open(1));
  // At this point one device is held by the session and the other by the cache, so the exit has to
  // close through both.
  lib::run_exit_passes();
  EXPECT_FALSE(simulator().is_open(0));
  EXPECT_FALSE(simulator().is_open(1)) << "the exit closes the cached devices too";
}

// What the multi-device acquisition holds open is still attached: a scan lists it, and a close
// lets go of it, so switching vendor away and back finds both devices again.
TEST_F(MultiSpectrum, ScansAndClosesFreeTheDevicesItHolds) {
  // Returns a value, so it uses EXPECT: a fatal check can only stand in a function that returns
  // nothing.
  auto scanned_ids = [&] {
    json answer = call("scan_devices_for_vendor", {{"vendor", "Tolvex"}});
    EXPECT_EQ(answer["success"], true) << answer;
    json ids = json::array();
    for (const auto& entry : answer["data"]) ids.push_back(entry["id"]);
    return ids;
  };
  // Returns nothing, so fatal checks may stand here, though a failing one leaves just this lambda
  // and the test carries on.
  auto acquire_both = [&] {
    json answer = call("acquire_tolvex_multi_spectrum",
                       {{"devices", {{"TXA001", 0, 0, 0}, {"TXB002", 0, 0, 0}}}});
    ASSERT_EQ(answer["success"], true) << answer.dump().substr(0, 300);
    ASSERT_TRUE(simulator().is_open(0) && simulator().is_open(1));
  };
  // Two plain strings in braces make a JSON array, not a key with its value, so this compares with
  // the list of ids in scan order.
  const json both = {"TXA001", "TXB002"};
  ASSERT_EQ(scanned_ids(), both);
  ASSERT_EQ(call("open_device_for_vendor",
                 {{"vendor", "Tolvex"}, {"selector", {{"VendorDeviceId", "TXA001"}}}})["success"],
            true);
  acquire_both();
  // The acquisition has already ended the single session, so what this close lets go of is the
  // pair held in the cache.
  call("close_active_device");
  EXPECT_FALSE(simulator().is_open(0));
  EXPECT_FALSE(simulator().is_open(1));
  EXPECT_EQ(scanned_ids(), both);

  // A scan alone frees them too, so a position in its list opens the device listed there.
  acquire_both();
  EXPECT_EQ(scanned_ids(), both);
  json opened =
      call("open_device_for_vendor", {{"vendor", "Tolvex"}, {"selector", {{"UsbIndex", 1}}}});
  ASSERT_EQ(opened["success"], true) << opened;
  // Position 1 is TXB002. The first device stays closed because the scan released it and nothing
  // opened it again.
  EXPECT_FALSE(simulator().is_open(0));
  EXPECT_TRUE(simulator().is_open(1));
  // Here the second device is open in a single session, and the acquisition takes it over from
  // there.
  acquire_both();

  // The workbench's scan test counts what is attached the same way, alone or in its level,
  // while one device is open on its own and the other still held from a two-device acquisition.
  auto open_first_beside_held_second = [&] {
    // Taking both and then opening the first alone leaves TXA001 in the session and TXB002 in the
    // cache. A count from just one of the two places would give 1.
    acquire_both();
    ASSERT_EQ(call("open_device_for_vendor",
                   {{"vendor", "Tolvex"}, {"selector", {{"VendorDeviceId", "TXA001"}}}})["success"],
              true);
  };
  open_first_beside_held_second();
  json row = call("get_active_capability_test_row", {{"key", "scan_devices"}});
  EXPECT_EQ(row["data"]["value"], (json{{"device_count", 2}})) << row;
  // Set up again so the level run meets the same mixed state, whatever the test row before it
  // released.
  open_first_beside_held_second();
  json level = call("run_active_capability_test_group", {{"level", "level1"}});
  ASSERT_EQ(level["success"], true) << level.dump().substr(0, 300);
  // The scan is expected as the first row of this level.
  EXPECT_EQ(level["data"][0]["value"], (json{{"device_count", 2}})) << level["data"][0];
}

// A request that gives a field twice is refused rather than read at its last value. Keys the
// request ignores may repeat, and the command's own arguments keep their last value as every
// command's do.
TEST_F(MultiSpectrum, ARequestGivingAFieldTwiceIsRefused) {
  const std::string refused =
      "invalid args `devices` for command `acquire_tolvex_multi_spectrum`: ";
  // The arguments are raw text because a JSON object built in code keeps one value for each key,
  // so a repeated field would be lost before the command saw it. An empty rejection marks a case
  // that must succeed: a repeated "note" is ignored, and of the two "devices" the later list
  // counts and the 5 is dropped.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"devices":[{"id":"TXA001","id":"TXB002","integrationTimeUs":100,"averageCount":1,"smoothingWidth":1}]})",
       refused + "duplicate field `id`"},
      {R"({"devices":[["TXA001",0,0,0],{"id":"TXB002","integrationTimeUs":100,"averageCount":1,"smoothingWidth":1,"integrationTimeUs":5}]})",
       refused + "duplicate field `integrationTimeUs`"},
      {R"({"devices":[{"id":"TXA001","note":1,"integrationTimeUs":100,"averageCount":1,"smoothingWidth":1,"note":2}]})",
       ""},
      {R"({"devices":5,"devices":[["TXA001",0,0,0]]})", ""},
  };
  for (const auto& [text, rejection] : cases) {
    // The accepted cases run a real acquisition of TXA001, so an empty outcome also shows that the
    // request was carried out.
    json answer = call_text("acquire_tolvex_multi_spectrum", text);
    // Nothing for an answered success, the rejection otherwise.
    const std::string outcome = answer.contains("rejected") ? answer["rejected"].get<std::string>()
                                : answer["success"] == true ? ""
                                                            : answer.dump().substr(0, 300);
    EXPECT_EQ(outcome, rejection) << text;
  }
}

}  // namespace
}  // namespace halvora::testing
