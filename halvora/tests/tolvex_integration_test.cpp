// Whole device commands through the dispatcher, with the real libquz loaded through the real
// library search and the simulated FTDI driver standing in for the USB devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "catalogue_agreement.hpp"
#include "ftdi_sim_fixture.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

constexpr int kNoReplyFault = 1;
using Entry = std::pair<std::string, std::string>;

const char* kDevices = R"({"devices":[
  {"chip_serial":"TXA001","serial":"QZA","model":"QUZ-UV2048"},
  {"chip_serial":"FT999","usb_id":67330069},
  {"chip_serial":"TXB002","serial":"txb002","model":"QUZ-UV1024","pixels":1024},
  {"chip_serial":"TXN003","family":"nir"}
]})";

class TolvexThroughCommands : public ::testing::Test, public CommandRunner {
 protected:
  void SetUp() override {
    if (!simulator().available()) GTEST_SKIP() << "simulated FTDI driver not built";
    device_bridge::shutdown_active_device();
    *device_bridge::shared_app_service().lock() = device_bridge::SharedAppService{};
    simulator().configure(kDevices);
  }
  void TearDown() override { device_bridge::shutdown_active_device(); }

  json open(const json& selector) {
    return call("open_device_for_vendor", {{"vendor", "Tolvex"}, {"selector", selector}});
  }
  double acquired_sum() {
    json spectrum = call("acquire_active_spectrum");
    EXPECT_EQ(spectrum["success"], true) << spectrum;
    const auto& counts = spectrum["data"]["intensities"];
    return std::accumulate(counts.begin(), counts.end(), 0.0,
                           [](double sum, const json& v) { return sum + v.get<double>(); });
  }
};

TEST_F(TolvexThroughCommands, ScanListsTheMakersDevicesLabelledByTheirSerials) {
  ::testing::internal::CaptureStderr();
  json scan = call("scan_devices_for_vendor", {{"vendor", "Tolvex"}});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(scan["success"], true) << scan;
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& e : scan["data"]) found.emplace_back(e["id"], e["label"]);
  ASSERT_EQ(found.size(), 3u) << scan;
  EXPECT_EQ(found[0], (Entry{"TXA001", "Tolvex QUZ-UV2048 QZA"}));
  // A serial equal to the chip serial, or the NIR family's fixed "NIR", names the chip instead.
  EXPECT_EQ(found[1], (Entry{"TXB002", "Tolvex QUZ-UV1024 (TXB002)"}));
  EXPECT_EQ(found[2].first, "TXN003");
  EXPECT_TRUE(found[2].second.ends_with(" (TXN003)")) << found[2].second;
  EXPECT_NE(log.find("skip non-Tolvex FTDI device index=1 chip_serial=FT999"), std::string::npos)
      << log;

  // Without the driver's list the library's own discovery finds the same devices.
  simulator().set_list_failure(true);
  json fallback = call("scan_devices_for_vendor", {{"vendor", "Tolvex"}});
  simulator().set_list_failure(false);
  EXPECT_EQ(fallback["success"], true);
  EXPECT_EQ(fallback["data"].size(), 0u) << "an empty driver list is no devices, not a fallback";
}

TEST_F(TolvexThroughCommands, OpensByEachSelector) {
  EXPECT_EQ(open({{"SerialNumber", "TXA001"}})["data"], "TXA001");
  EXPECT_EQ(call("get_active_device_info")["data"]["serial_number"], "QZA");
  EXPECT_EQ(open({{"VendorDeviceId", "TXB002"}})["data"], "TXB002");
  EXPECT_EQ(call("get_active_wavelengths")["data"]["wavelengths_nm"].size(), 1024u);
  // Position 1 of the cleaned scan is the second maker device: the other chip is not listed.
  EXPECT_EQ(open({{"UsbIndex", 1}})["data"], "TXB002");
  EXPECT_EQ(open({{"SerialNumber", "NOPE"}})["error"], "DeviceNotFound");
  EXPECT_EQ(call("get_active_device_info")["error"], "DeviceNotOpen");
}

TEST_F(TolvexThroughCommands, ParametersReadBackAndSpectraScaleWithIntegrationTime) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  EXPECT_EQ(call("set_active_integration_time", {{"us", 59}})["success"], true);
  EXPECT_EQ(call("get_active_integration_time")["data"], 60);
  EXPECT_EQ(call("set_active_average_count", {{"count", 3}})["success"], true);
  EXPECT_EQ(call("get_active_average_count")["data"], 3);
  EXPECT_EQ(call("set_active_average_count", {{"count", 256}})["error"], "InvalidParameter");
  EXPECT_EQ(call("set_active_smoothing_width", {{"width", 5}})["success"], true);
  EXPECT_EQ(call("get_active_smoothing_width")["data"], 5);

  // Signal grows in proportion to the exposure over a fixed dark level.
  call("set_active_average_count", {{"count", 1}});
  std::vector<double> sums;
  for (int us : {5000, 10000, 15000}) {
    call("set_active_integration_time", {{"us", us}});
    sums.push_back(acquired_sum());
  }
  const double first_step = sums[1] - sums[0];
  ASSERT_GT(first_step, 0.05 * sums[0]);
  EXPECT_NEAR((sums[2] - sums[1]) / first_step, 1.0, 0.2);

  EXPECT_EQ(call("get_active_wavelength_coefficients")["data"].size(), 4u);
  json bench = call("benchmark_active_spectrum_data", {{"iterations", 0}});
  EXPECT_EQ(bench["data"]["iterations"], 1);
  EXPECT_EQ(bench["data"]["pixel_count"], 2048);
  EXPECT_EQ(call("benchmark_active_spectrum_data", {{"iterations", 100000}})["error"],
            "InvalidParameter");
}

// Below the device's shortest exposure a value is raised to it; past the longest the next
// acquisition would hold the device (and every device command) for minutes, so it is refused
// and the device keeps what it had.
TEST_F(TolvexThroughCommands, IntegrationTimeHoldsToTheDevicesRange) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  const struct {
    std::uint32_t us;
    std::uint32_t device_has;
  } taken[] = {{0, 60}, {59, 60}, {60, 60}, {60'000'000, 60'000'000}};
  for (const auto& c : taken) {
    json answer = call("set_active_integration_time", {{"us", c.us}});
    EXPECT_EQ(answer["success"], true) << c.us << " " << answer;
    EXPECT_EQ(call("get_active_integration_time")["data"], c.device_has) << c.us;
  }

  ASSERT_EQ(call("set_active_integration_time", {{"us", 10000}})["success"], true);
  for (std::uint32_t us : {60'000'001u, 4'294'967'295u}) {
    json refused = call("set_active_integration_time", {{"us", us}});
    ASSERT_EQ(refused["error"], "InvalidParameter") << us << " " << refused;
    const json meta = refused["meta"];
    const std::string message = meta.is_object() ? meta.value("vendor_error_message", "") : "";
    EXPECT_NE(message.find(std::to_string(us)), std::string::npos) << refused;
    EXPECT_NE(message.find("60 至 60000000"), std::string::npos) << refused;
    EXPECT_EQ(call("get_active_integration_time")["data"], 10000) << us;
  }

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);
  EXPECT_EQ(call("get_active_average_count")["success"], true);
  EXPECT_EQ(call("close_active_device")["success"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A device that answers nothing is not a connected spectrometer, and one that has gone away has
// no identity to report: both are failures, never a success with an empty model.
TEST_F(TolvexThroughCommands, SilentOrUnpluggedDevicesAreFailuresNotEmptySuccesses) {
  simulator().set_fault(0, kNoReplyFault);
  EXPECT_EQ(open({{"SerialNumber", "TXA001"}})["error"], "Timeout");
  EXPECT_EQ(call("get_active_device_info")["error"], "DeviceNotOpen");

  simulator().set_fault(0, 0);
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  simulator().set_fault(0, kUnpluggedFault);
  json info = call("get_active_device_info");
  EXPECT_EQ(info["success"], false) << info;
  EXPECT_EQ(info["error"], "TransportError");
  EXPECT_EQ(info["data"], nullptr);
}

// The NIR family's library keeps a fixed serial and a family model name of its own: neither may
// pass for an answer of a device that has gone quiet or away.
TEST_F(TolvexThroughCommands, SilentOrUnpluggedNirDeviceIsNotIdentified) {
  ASSERT_EQ(open({{"SerialNumber", "TXN003"}})["success"], true);
  EXPECT_EQ(call("get_active_device_info")["success"], true);
  const json serial_route = {{"namespace", "tolvex.serial"},
                             {"command", "get_serial_number"},
                             {"payload", json::object()}};
  EXPECT_EQ(call("call_active_extension", serial_route)["data"], (json{{"serial_number", "NIR"}}));
  for (const auto& [fault, kind] :
       {std::pair{kNoReplyFault, "Timeout"}, std::pair{kUnpluggedFault, "TransportError"}}) {
    simulator().set_fault(3, fault);
    json info = call("get_active_device_info");
    EXPECT_EQ(info["success"], false) << info;
    EXPECT_EQ(info["error"], kind) << info;
    EXPECT_EQ(info["data"], nullptr);
    json serial = call("call_active_extension", serial_route);
    EXPECT_EQ(serial["success"], false) << serial;
    EXPECT_EQ(serial["error"], kind) << serial;
    json tested = call("get_active_capability_test_row", {{"key", "tolvex_serial_number"}});
    EXPECT_EQ(tested["data"]["state"], "failed") << tested;
  }
}

// A reply whose CRC does not hold, or one the device sends to refuse a request, is the same
// failure whichever command met it.
TEST_F(TolvexThroughCommands, AFaultyReplyFailsEveryCommandAlike) {
  const json serial_route = {{"namespace", "tolvex.serial"},
                             {"command", "get_serial_number"},
                             {"payload", json::object()}};
  const struct {
    const char* chip;
    int index, fault, reply_code;
    const char* kind;
  } cases[] = {
      {"TXA001", 0, kBadCrcFault, 0, "SdkInternalError"},
      {"TXA001", 0, kReplyCodeFault, 0xE1, "SdkInternalError"},  // the device saw a bad CRC
      {"TXA001", 0, kReplyCodeFault, 0xE2, "TransportError"},    // an invalid command to it
      {"TXN003", 3, kBadCrcFault, 0, "SdkInternalError"},
      {"TXN003", 3, kReplyCodeFault, 0x15, "TransportError"},  // no acknowledge
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open({{"SerialNumber", c.chip}})["success"], true) << c.chip;
    simulator().set_fault(c.index, c.fault, c.reply_code);
    for (const auto& [command, args] : {std::pair{"get_active_device_info", json::object()},
                                        std::pair{"get_active_integration_time", json::object()},
                                        std::pair{"call_active_extension", serial_route}}) {
      json answer = call(command, args);
      EXPECT_EQ(answer["error"], c.kind)
          << c.chip << " fault " << c.fault << "/" << c.reply_code << " " << command << answer;
    }
    simulator().set_fault(c.index, kNoFault);
  }
}

TEST_F(TolvexThroughCommands, NirDeviceWithoutStoredSmoothingReadsWidthOne) {
  ASSERT_EQ(open({{"SerialNumber", "TXN003"}})["success"], true);
  EXPECT_EQ(call("get_active_smoothing_width")["data"], 1);
  EXPECT_EQ(call("acquire_active_spectrum")["data"]["intensities"].size(), 512u);
}

// The capability view asks the device; the workbench catalogue must name the same vendor for
// every reading the device offers.
TEST_F(TolvexThroughCommands, CatalogueNamesTolvexForEveryReadingItsDeviceOffers) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  ASSERT_EQ(call("get_active_wavelength_coefficients")["data"].size(), 4u);
  json capabilities = call("get_active_device_capabilities");
  ASSERT_EQ(capabilities["success"], true) << capabilities;
  json catalogue = call("list_capability_theory_rows")["data"];
  int offered = 0;
  for (const auto& row : capabilities["data"]) {
    if (row["supported"] != true) continue;
    ++offered;
    auto listed = std::find_if(catalogue.begin(), catalogue.end(), [&](const json& test) {
      return test["capability"] == row["capability"];
    });
    ASSERT_NE(listed, catalogue.end()) << row;
    const auto& vendors = (*listed)["supported_vendors"];
    EXPECT_NE(std::find(vendors.begin(), vendors.end(), "Tolvex"), vendors.end()) << *listed;
  }
  EXPECT_GE(offered, 1) << capabilities;
}

TEST_F(TolvexThroughCommands, WorkbenchFindsWhatTheCatalogueNamesTolvexFor) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  expect_workbench_finds_what_the_catalogue_names(*this, "Tolvex");
}

TEST_F(TolvexThroughCommands, AcquisitionTimeOutIsRetriedOnceThenReported) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  ASSERT_EQ(call("get_active_wavelengths")["success"], true);  // the table is kept from here on
  simulator().set_fault(0, kNoReplyFault);
  ::testing::internal::CaptureStderr();
  json answer = call("acquire_active_spectrum");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["error"], "Timeout");
  EXPECT_EQ(answer["data"], nullptr);
  EXPECT_NE(log.find("tolvex acquire_once timeout: session_id=TXA001, integration_time_us=10000, "
                     "average_count=1, retry_delay_ms=250"),
            std::string::npos)
      << log;

  simulator().set_fault(0, 0);
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);
}

TEST_F(TolvexThroughCommands, AScanLeavesTheActiveSessionWorking) {
  ASSERT_EQ(open({{"SerialNumber", "TXB002"}})["success"], true);
  ASSERT_EQ(call("scan_devices_for_vendor", {{"vendor", "Tolvex"}})["success"], true);
  json spectrum = call("acquire_active_spectrum");
  EXPECT_EQ(spectrum["success"], true) << spectrum;
  EXPECT_EQ(spectrum["data"]["intensities"].size(), 1024u);
}

TEST_F(TolvexThroughCommands, CloseAndExitCloseEndTheSession) {
  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  EXPECT_EQ(call("close_active_device")["success"], true);
  EXPECT_EQ(call("acquire_active_spectrum")["error"], "DeviceNotOpen");

  ASSERT_EQ(open({{"SerialNumber", "TXA001"}})["success"], true);
  device_bridge::shutdown_active_device();
  EXPECT_FALSE(device_bridge::shared_app_service().lock()->registry.active_session_id());
  EXPECT_EQ(call("get_active_integration_time")["error"], "DeviceNotOpen");
}

}  // namespace
}  // namespace halvora::testing
