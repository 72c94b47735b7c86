// Whole device commands against the simulated OceanDirect, loaded through the real library
// search: scan, open, settings, spectra, the TEC through the extension routing, and the
// library's life across scans and sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>

#include <asio/thread_pool.hpp>

#include "bridge/device_bridge/extension_routing.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "catalogue_agreement.hpp"
#include "command_runner.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "sim_library.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

// The first device leaves "tec" out and still answers TEC commands; the second switches it off.
// The negative id checks that the sign survives from scan to session id.
const char* kDevices = R"({"devices":[
  {"id":42,"type":"OSIM-3648","serial":"OS3648B0042","pixels":3648,
   "coefficients":[200.0,0.25,-1e-6]},
  {"id":-3,"type":"OSIM-512","serial":"OS512C0003","pixels":512,"tec":false}
]})";

// One instance for the process, so the simulator's devices, settings and counters outlive a test
// and have to be set up again by the fixture.
SimLibrary& ocean_sim() {
  static SimLibrary instance("libOceanDirect.so");
  return instance;
}

// Takes the full exported name with its "odapi_" prefix. Tests compare exact totals, so the
// counters have to be at zero when a test body starts.
int sim_calls(const char* function) {
  return ocean_sim().get<int (*)(const char*)>("oceansim_call_count")(function);
}

// Runs each test through the same command entry points as the application, on shared process state
// that is put back to its starting point around every test. Without the simulated library the
// tests skip rather than fail.
class OceanThroughCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ocean_sim().available()) GTEST_SKIP() << "simulated OceanDirect not built";
    // A session left over is closed first, while the shared state that holds it still exists; the
    // next line replaces that state with a fresh one.
    device_bridge::shutdown_active_device();
    *device_bridge::shared_app_service().lock() = device_bridge::SharedAppService{};
    ocean_sim().get<int (*)(const char*)>("oceansim_configure")(kDevices);
  }
  // Runs after a failed ASSERT as well, so a test that stops halfway does not leave its device
  // open for the next one.
  void TearDown() override { device_bridge::shutdown_active_device(); }

  json call(const std::string& name, json args = json::object()) {
    return runner_.call(name, std::move(args));
  }
  // The id travels as text, so "-3" goes through the same parsing as a user's selector.
  json open(const std::string& id) {
    return call("open_device_for_vendor",
                {{"vendor", "Ocean"}, {"selector", {{"VendorDeviceId", id}}}});
  }
  // Skips the command runner and calls the routing directly, holding the shared state only until
  // the reply has been turned into text. Parsing that text back lets the tests compare the JSON a
  // client would get.
  json tec(const std::string& command, json payload = nullptr) {
    auto state = device_bridge::shared_app_service().lock();
    return json::parse(models::to_json_text(
        device_bridge::dispatch_extension_route(*state, "ocean.tec", command, std::move(payload))));
  }
  // Average intensity of one new spectrum. The check is an EXPECT because ASSERT cannot be used in
  // a function that returns a value; with no intensities the result is 0.0 rather than a division
  // by zero.
  double mean_counts() {
    json spectrum = call("acquire_active_spectrum");
    EXPECT_EQ(spectrum["success"], true) << spectrum;
    const auto& counts = spectrum["data"]["intensities"];
    double sum =
        std::accumulate(counts.begin(), counts.end(), 0.0,
                        [](double total, const json& v) { return total + v.get<double>(); });
    return counts.empty() ? 0.0 : sum / double(counts.size());
  }

  CommandRunner runner_;
};

TEST_F(OceanThroughCommands, ScanListsEveryDeviceWithTypeAndSerial) {
  json scan = call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  ASSERT_EQ(scan["success"], true) << scan;
  ASSERT_EQ(scan["data"].size(), 2u) << scan;
  // Compares the whole entry, so an extra or missing field fails as well as a wrong value.
  EXPECT_EQ(scan["data"][0], (json{{"vendor", "Ocean"},
                                   {"id", "42"},
                                   {"label", "OSIM-3648"},
                                   {"serial_number", "OS3648B0042"}}));
  EXPECT_EQ(scan["data"][1]["id"], "-3");

  // The library lists two devices but writes one id: no phantom device 0.
  ocean_sim().get<void (*)(int)>("oceansim_set_id_fill")(1);
  json short_list = call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  ASSERT_EQ(short_list["data"].size(), 1u) << short_list;
  EXPECT_EQ(short_list["data"][0]["id"], "42");
}

TEST_F(OceanThroughCommands, AnOpenDeviceTakesSettingsAndItsSpectraFollowThem) {
  // The reply to an open is the session id, made of the vendor prefix and the device id.
  ASSERT_EQ(open("42")["data"], "ocean:42");
  EXPECT_EQ(call("get_active_device_info")["data"]["model"], "OSIM-3648");
  json axis = call("get_active_wavelengths");
  ASSERT_EQ(axis["data"]["wavelengths_nm"].size(), 3648u);
  // At pixel 0 the higher coefficients drop out: 200.0 + 0.25 * 0 - 1e-6 * 0 = 200.0.
  EXPECT_DOUBLE_EQ(axis["data"]["wavelengths_nm"][0].get<double>(), 200.0);

  // Until this session has set a time there is none to report, and the reply is unsupported rather
  // than a guessed default.
  EXPECT_EQ(call("get_active_integration_time")["supported"], false);
  ASSERT_EQ(call("set_active_integration_time", {{"us", 5000}})["success"], true);
  EXPECT_EQ(call("get_active_integration_time")["data"], 5000);
  const double short_exposure = mean_counts();
  ASSERT_EQ(call("set_active_integration_time", {{"us", 20000}})["success"], true);
  const double long_exposure = mean_counts();
  // The exposure is four times as long, but the brightest line clips at 20 ms, so the mean grows
  // by less than 4; a factor of 1.5 is enough to show that the setting reached the device.
  EXPECT_GT(long_exposure, short_exposure * 1.5);

  // The simulated device refuses an integration time below its minimum.
  json refused = call("set_active_integration_time", {{"us", 10}});
  EXPECT_EQ(refused["error"], "InvalidParameter");
  // The refused 10 must not replace the last accepted value.
  EXPECT_EQ(call("get_active_integration_time")["data"], 20000);

  ASSERT_EQ(call("set_active_average_count", {{"count", 4}})["success"], true);
  EXPECT_EQ(call("get_active_average_count")["data"], 4);
  ASSERT_EQ(call("set_active_smoothing_width", {{"width", 3}})["success"], true);
  EXPECT_EQ(call("get_active_smoothing_width")["data"], 3);

  // Makes the simulated read fail with code 3, which has to come out as a transport error.
  ocean_sim().get<int (*)(const char*, int)>("oceansim_set_error")("odapi_get_spectrum", 3);
  EXPECT_EQ(call("acquire_active_spectrum")["error"], "TransportError");
}

// The device's own limits, as the library reports them, bound what reaches it; a value outside
// them is refused without a call, with the range in the message.
TEST_F(OceanThroughCommands, IntegrationTimeHoldsToTheDevicesOwnRange) {
  // Replaces the fixture's devices before anything is opened, so the session meets a device with
  // its own declared limits.
  ocean_sim().get<int (*)(const char*)>("oceansim_configure")(R"({"devices":[
    {"id":7,"type":"OSIM-2048","serial":"OS7","pixels":2048,
     "min_integration_us":1000,"max_integration_us":65000000}]})");
  ASSERT_EQ(open("7")["success"], true);
  // Both ends of the range are allowed values.
  for (std::uint32_t us : {1000u, 65'000'000u}) {
    EXPECT_EQ(call("set_active_integration_time", {{"us", us}})["success"], true) << us;
    EXPECT_EQ(call("get_active_integration_time")["data"], us);
  }

  // A value that is neither limit, so a refused request that was clamped to the range would show
  // up in the read-back below.
  ASSERT_EQ(call("set_active_integration_time", {{"us", 10000}})["success"], true);
  // Taken after the last accepted set; the total must be the same once the refused values have
  // been tried.
  const int sets = sim_calls("odapi_set_integration_time_micros");
  // One below the minimum, one above the maximum, and the two ends of the unsigned 32-bit range.
  for (std::uint32_t us : {0u, 999u, 65'000'001u, 4'294'967'295u}) {
    json refused = call("set_active_integration_time", {{"us", us}});
    ASSERT_EQ(refused["error"], "InvalidParameter") << us << " " << refused;
    const json meta = refused["meta"];
    // Reading a key with a default throws on anything but an object, so a null meta becomes an
    // empty text and fails at the check below instead.
    const std::string message = meta.is_object() ? meta.value("vendor_error_message", "") : "";
    // The message is in Chinese; the text sought reads "1000 to 65000000".
    EXPECT_NE(message.find("1000 至 65000000"), std::string::npos) << refused;
    EXPECT_EQ(call("get_active_integration_time")["data"], 10000) << us;
  }
  EXPECT_EQ(sim_calls("odapi_set_integration_time_micros"), sets) << "refused before the device";

  // At the 10 ms still in force these three commands finish well within the bound. An exposure of
  // 65 seconds left in the device would not.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);
  EXPECT_EQ(call("get_active_average_count")["success"], true);
  EXPECT_EQ(call("close_active_device")["success"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(OceanThroughCommands, ASaturatedSpectrumIsReportedOnlyWithTheCheckOn) {
  ASSERT_EQ(open("42")["success"], true);
  // Takes the shared state afresh and lets it go on return, so it can be called between commands.
  const auto saturated = [] {
    auto state = device_bridge::shared_app_service().lock();
    return state->registry.active_adapter()->get_saturation_state().data;
  };
  // The brightest line clips at 20 ms and stays below full scale at 5 ms.
  ASSERT_EQ(call("set_active_integration_time", {{"us", 20000}})["success"], true);
  call("acquire_active_spectrum");
  EXPECT_EQ(saturated(), false) << "no check, no report";
  {
    // The inner block ends the hold on the shared state before the next command runs.
    auto state = device_bridge::shared_app_service().lock();
    ASSERT_TRUE(state->registry.active_adapter()->set_saturation_check_enabled(true).success);
  }
  // Same exposure as before; only the check has changed, so the different answer comes from it
  // alone.
  call("acquire_active_spectrum");
  EXPECT_EQ(saturated(), true);
  ASSERT_EQ(call("set_active_integration_time", {{"us", 5000}})["success"], true);
  call("acquire_active_spectrum");
  // The state follows the latest spectrum and does not stay set after an earlier clipped one.
  EXPECT_EQ(saturated(), false);
}

TEST_F(OceanThroughCommands, TecCommandsReachTheDeviceThroughTheExtensionRouting) {
  ASSERT_EQ(open("42")["success"], true);
  // Has more digits than a float can hold, so any step that narrows it to float changes the value
  // and fails an exact comparison.
  const double setpoint = -12.345678901234567;
  json set = tec("set_setpoint", {{"temperature_celsius", setpoint}});
  ASSERT_EQ(set["success"], true) << set;
  EXPECT_EQ(set["data"]["temperature_celsius"].get<double>(), setpoint);
  double received = 0;
  ASSERT_EQ(ocean_sim().get<int (*)(long long, double*)>("oceansim_last_setpoint")(42, &received),
            0);
  // Exact equality: the setter passes the full double down to the device.
  EXPECT_EQ(received, setpoint);
  // The library's getter answers in float, so the value read back is the setpoint rounded to float
  // and widened again, not the one sent.
  EXPECT_EQ(tec("get_setpoint")["data"]["temperature_celsius"].get<double>(),
            static_cast<double>(static_cast<float>(setpoint)));

  // Asked before the TEC is switched on, so that the later true can only come from enabling it and
  // letting time pass.
  EXPECT_EQ(tec("get_stable")["data"]["stable"], false);
  ASSERT_EQ(tec("set_enabled", {{"enabled", true}})["data"]["enabled"], true);
  EXPECT_EQ(tec("get_enabled")["data"]["enabled"], true);
  // Moves the simulator's clock by two minutes, so the cooling is tested without waiting for it.
  ocean_sim().get<void (*)(double)>("oceansim_advance_seconds")(120.0);
  EXPECT_NEAR(tec("get_temperature")["data"]["temperature_celsius"].get<double>(), setpoint, 0.2);
  EXPECT_EQ(tec("get_stable")["data"]["stable"], true);

  // A route the session does not list is refused by the routing itself.
  EXPECT_EQ(tec("get_temp")["error"], "InvalidParameter");

  // A device without a TEC: the library answers code 5 and the command is unsupported.
  ASSERT_EQ(open("-3")["data"], "ocean:-3");
  json none = tec("get_temperature");
  EXPECT_EQ(none["supported"], false);
  EXPECT_EQ(none["error"], "UnsupportedFeature");
}

TEST_F(OceanThroughCommands, AScanDuringASessionLeavesItWorking) {
  ASSERT_EQ(open("42")["success"], true);
  ASSERT_EQ(call("set_active_integration_time", {{"us", 2000}})["success"], true);
  json scan = call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  ASSERT_EQ(scan["success"], true);
  // The scan uses the same library as the session, and a shutdown at its end would take the open
  // device away.
  EXPECT_EQ(sim_calls("odapi_shutdown"), 0);
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);
  EXPECT_EQ(call("get_active_device_info")["success"], true);
}

// An Ocean session, as the page leaves it: its integration time is known once it has set one.
TEST_F(OceanThroughCommands, WorkbenchFindsWhatTheCatalogueNamesOceanFor) {
  ASSERT_EQ(open("42")["success"], true);
  ASSERT_EQ(call("set_active_integration_time", {{"us", 2000}})["success"], true);
  expect_workbench_finds_what_the_catalogue_names(runner_, "Ocean");
}

// An unplugged device cannot be closed. Its session goes all the same, so another device, the
// same one plugged back in, and the two-device acquisition can all be opened afterwards.
TEST_F(OceanThroughCommands, AnUnpluggedDeviceDoesNotLockLaterOpens) {
  // Second argument 1 for attached, 0 for unplugged; the call itself returns 0 when it worked.
  auto plug = ocean_sim().get<int (*)(long long, int)>("oceansim_set_attached");
  ASSERT_EQ(open("42")["success"], true);
  ASSERT_EQ(plug(42, 0), 0);
  ::testing::internal::CaptureStderr();
  // The open first has to close the session on 42, which fails because the device is gone; the log
  // line below is the trace of that failure.
  json other = open("-3");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(other["data"], "ocean:-3") << other;
  EXPECT_NE(log.find("dropping Ocean session ocean:42: its close failed with DeviceNotFound"),
            std::string::npos)
      << log;
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);

  ASSERT_EQ(plug(42, 1), 0);
  // Plugged back in, the same device opens again under the same session id.
  ASSERT_EQ(open("42")["data"], "ocean:42");
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);

  // The library's own failure codes for a lost transport or an internal fault go the same way.
  ocean_sim().get<int (*)(const char*, int)>("oceansim_set_error")("odapi_close_device", 3);
  // The additional braces make "devices" a list with one object in it.
  json acquisition = call("acquire_tolvex_multi_spectrum", {{"devices",
                                                             {{{"id", "NOPE"},
                                                               {"integrationTimeUs", 1000},
                                                               {"averageCount", 1},
                                                               {"smoothingWidth", 1}}}}});
  // It went on to look for its own device, which is not attached.
  EXPECT_EQ(acquisition["vendor"], "Tolvex") << acquisition;
  EXPECT_EQ(acquisition["error"], "DeviceNotFound") << acquisition;
  // The failed close still removed the Ocean session, and the acquisition opened nothing in its
  // place.
  EXPECT_EQ(call("get_active_device_info")["error"], "DeviceNotOpen");

  ocean_sim().get<int (*)(const char*, int)>("oceansim_set_error")("odapi_close_device", 1);
  // Nothing is open at this point, so the close error set above first bites when the next line
  // switches devices.
  ASSERT_EQ(open("42")["success"], true);
  EXPECT_EQ(open("-3")["data"], "ocean:-3");
  // Clears the injected error so that the close in TearDown can succeed.
  ocean_sim().get<int (*)(const char*, int)>("oceansim_set_error")("odapi_close_device", 0);
}

// A configuration file the simulator refuses offers no device at all and says why in one line;
// with the variable unset the default device stays.
TEST_F(OceanThroughCommands, ARefusedConfigurationFileOffersNoDevice) {
  const std::string path = ::testing::TempDir() + "oceansim_refused.json";
  // Pairs of file text and a part of the reason expected for it: broken JSON, a wrong type for the
  // list, then wrong values inside a device and a repeated id.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"devices":[{"id":1})", "not JSON: "},
      {R"({"devices":5})", R"(no "devices" list)"},
      {R"({"devices":[{"id":1},{"id":2,"tec":"yes"}]})", "device 2: type must be boolean"},
      {R"({"devices":[{"id":1,"pixels":0}]})", "device 1: pixels must be 1 to 100000"},
      {R"({"devices":[{"id":1,"coefficients":[]}]})", "device 1: coefficients must hold 1 to 8"},
      {R"({"devices":[{"id":7,"serial":"A"},{"id":7,"serial":"B"}]})", "two devices with id 7"},
  };
  auto configure = ocean_sim().get<int (*)(const char*)>("oceansim_configure");
  // Points the variable at the file, overwriting an earlier value, and has the simulator configure
  // itself from it; returns what it wrote to stderr meanwhile.
  const auto configure_from = [&](const std::string& file) {
    setenv("HALVORA_OCEANDIRECT_SIM_CONFIG", file.c_str(), 1);
    ::testing::internal::CaptureStderr();
    configure(nullptr);
    return ::testing::internal::GetCapturedStderr();
  };
  const auto scanned = [&] { return call("scan_devices_for_vendor", {{"vendor", "Ocean"}}); };
  const std::string said_start =
      "[oceandirect-sim] HALVORA_OCEANDIRECT_SIM_CONFIG=" + path + " refused, no devices offered: ";
  for (const auto& [text, why] : refused) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // simulator reads it.
    std::ofstream(path, std::ios::trunc) << text;
    const std::string said = configure_from(path);
    // An empty list, not an error: the scan itself succeeds and finds no device.
    EXPECT_EQ(scanned()["data"], json::array()) << text;
    // Searching backwards from position 0 only matches at the very start, so this tests the
    // prefix.
    EXPECT_EQ(said.rfind(said_start, 0), 0u) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  std::remove(path.c_str());
  // The file is gone while the variable still names it, and that is refused too, with the full
  // line known in advance.
  EXPECT_EQ(configure_from(path), said_start + "cannot be read\n");
  EXPECT_EQ(scanned()["data"], json::array());

  EXPECT_EQ(configure_from(""), "");  // unset
  // Removed from the environment so that later tests in this process do not pick it up.
  unsetenv("HALVORA_OCEANDIRECT_SIM_CONFIG");
  EXPECT_EQ(scanned()["data"][0]["label"], "OSIM-2048");
}

TEST_F(OceanThroughCommands, TheLastUserShutsTheLibraryDown) {
  // Tells whether the library is initialised at this moment, whereas the call counts below give
  // totals over the test.
  auto initialized = ocean_sim().get<int (*)()>("oceansim_initialized");
  call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  EXPECT_EQ(initialized(), 0);
  // A scan with no session open is the only user of the library, so its end shuts it down.
  EXPECT_EQ(sim_calls("odapi_shutdown"), 1);

  ASSERT_EQ(open("42")["success"], true);
  EXPECT_EQ(initialized(), 1);
  // Opening another device closes and releases the first session before the library is
  // initialised again for the new one.
  ASSERT_EQ(open("-3")["success"], true);
  EXPECT_EQ(initialized(), 1);
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);

  ASSERT_EQ(call("close_active_device")["success"], true);
  EXPECT_EQ(initialized(), 0);
  // One round each for the scan, the session on 42 and the session on -3: three initialisations
  // and three shutdowns, with no user left over.
  EXPECT_EQ(sim_calls("odapi_shutdown"), 3);
  EXPECT_EQ(sim_calls("odapi_initialize"), 3);
}

}  // namespace
}  // namespace halvora::testing
