// The device commands through the dispatcher, against fake vendor backends.
#include <gtest/gtest.h>

#include "fake_device.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

class DeviceCommands : public ::testing::Test, public DeviceStateFixture {
 protected:
  void open_tolvex(const std::string& serial) {
    json answer = call("open_device_for_vendor",
                       {{"vendor", "Tolvex"}, {"selector", {{"SerialNumber", serial}}}});
    ASSERT_EQ(answer["success"], true) << answer;
  }
  FakeAdapter& active() {
    return static_cast<FakeAdapter&>(*shared_app_service().lock()->registry.active_adapter());
  }
};

const std::vector<std::pair<std::string, json>> kActiveCommands = {
    {"get_active_integration_time", json::object()},
    {"set_active_integration_time", {{"us", 100}}},
    {"get_active_average_count", json::object()},
    {"set_active_average_count", {{"count", 2}}},
    {"get_active_smoothing_width", json::object()},
    {"set_active_smoothing_width", {{"width", 3}}},
    {"get_active_device_info", json::object()},
    {"get_active_wavelengths", json::object()},
    {"get_active_spectrum_intensities", json::object()},
    {"acquire_active_spectrum", json::object()},
    {"benchmark_active_spectrum_data", {{"iterations", 1}}},
    {"get_active_wavelength_coefficients", json::object()},
    {"close_active_device", json::object()},
};

json device_not_open(const std::string& vendor) {
  return {{"vendor", vendor}, {"supported", true},        {"success", false},
          {"data", nullptr},  {"error", "DeviceNotOpen"}, {"meta", nullptr}};
}

TEST_F(DeviceCommands, WithoutSessionEveryCommandAnswersDeviceNotOpenWithTheSelectedVendor) {
  for (const auto& [name, args] : kActiveCommands) {
    EXPECT_EQ(call(name, args), device_not_open("Tolvex")) << name;
  }
  // A failed Ocean scan still makes Ocean the vendor of later answers.
  load_error = BridgeErrorKind::SdkInternalError;
  json scan = call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  EXPECT_EQ(scan["error"], "SdkInternalError");
  EXPECT_EQ(scan["vendor"], "Ocean");
  for (const auto& [name, args] : kActiveCommands) {
    EXPECT_EQ(call(name, args), device_not_open("Ocean")) << name;
  }
}

TEST_F(DeviceCommands, IntegerArgumentsAreCheckedBeforeTheDeviceAndReachItUnchanged) {
  open_tolvex("S1");
  for (json bad : {json(-1), json(2.5), json(4294967296LL), json("100"), json(nullptr)}) {
    json answer = call("set_active_integration_time", {{"us", bad}});
    EXPECT_TRUE(answer.contains("rejected")) << bad;
  }
  EXPECT_TRUE(call("set_active_integration_time", json::object()).contains("rejected"));
  EXPECT_EQ(call("set_active_integration_time", {{"us", 0}})["data"], nullptr);
  EXPECT_EQ(call("set_active_integration_time", {{"us", 4294967295LL}})["success"], true);
  EXPECT_EQ(tolvex.log->integration_times, (std::vector<std::uint32_t>{0, 4294967295u}));
  EXPECT_EQ(call("get_active_integration_time")["data"], 4294967295LL);
}

TEST_F(DeviceCommands, ScanCleansTheListAndPassesAnUnsupportedAnswerOnUnchanged) {
  tolvex.devices = {entry("A1", "Tolvex A", "A1"),
                    entry("MOCK", "x", {}),
                    entry("A1", "Tolvex A again", "A1"),
                    entry("   ", "blank id", {}),
                    entry("O1", "Ocean one", {}, VendorKind::Ocean),
                    entry("A1", "Tolvex A", {})};
  json scan = call("scan_devices_for_vendor", {{"vendor", "Tolvex"}});
  ASSERT_EQ(scan["success"], true);
  ASSERT_EQ(scan["data"].size(), 2u);
  EXPECT_EQ(
      scan["data"][0],
      json({{"vendor", "Tolvex"}, {"id", "A1"}, {"label", "Tolvex A"}, {"serial_number", "A1"}}));
  EXPECT_EQ(scan["data"][1]["serial_number"], nullptr);
  EXPECT_EQ(tolvex.shutdowns, 1);

  ocean.scan_unsupported = true;
  json unsupported = call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  EXPECT_EQ(unsupported["supported"], false);
  EXPECT_EQ(unsupported["meta"]["raw_function"], "fake_scan");

  ocean.scan_unsupported = false;
  ocean.scan_error = BridgeErrorKind::TransportError;
  EXPECT_EQ(call("scan_devices_for_vendor", {{"vendor", "Ocean"}})["error"], "TransportError");
}

TEST_F(DeviceCommands, ScanOfTheActiveVendorLetsTheSessionResume) {
  open_tolvex("S1");
  call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  EXPECT_EQ(tolvex.log->resumes, 0);
  call("scan_devices_for_vendor", {{"vendor", "Tolvex"}});
  EXPECT_EQ(tolvex.log->resumes, 1);
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);
}

TEST_F(DeviceCommands, UsbIndexCountsPositionsOfTheCleanedList) {
  tolvex.devices = {entry("GHOST-0", "Tolvex ghost", "G0"), entry("FT1", "Tolvex one", "S1"),
                    entry("FT2", "Tolvex two", {})};
  auto open_at = [&](int i) {
    return call("open_device_for_vendor", {{"vendor", "Tolvex"}, {"selector", {{"UsbIndex", i}}}});
  };
  EXPECT_EQ(open_at(0)["data"], "S1");
  EXPECT_EQ(open_at(1)["data"], "FT2");  // no serial number: opened by its id
  EXPECT_EQ(tolvex.opened.back(), models::DeviceSelector(models::SerialNumber{"FT2"}));
  int shutdowns = tolvex.shutdowns;
  json missing = open_at(2);
  EXPECT_EQ(missing["error"], "DeviceNotFound");
  EXPECT_EQ(tolvex.shutdowns, shutdowns + 1);
}

TEST_F(DeviceCommands, TolvexSerialSelectorsSkipTheScanWhileOceanResolvesAgainstIt) {
  open_tolvex("S9");
  EXPECT_EQ(tolvex.scans, 0);
  EXPECT_EQ(tolvex.opened.back(), models::DeviceSelector(models::SerialNumber{"S9"}));

  ocean.devices = {entry("dev-1", "Ocean one", "X", VendorKind::Ocean),
                   entry("dev-2", "Ocean two", "dev-1", VendorKind::Ocean)};
  json opened = call("open_device_for_vendor",
                     {{"vendor", "Ocean"}, {"selector", {{"SerialNumber", "dev-1"}}}});
  EXPECT_EQ(opened["data"], "dev-1");
  EXPECT_EQ(ocean.opened.back(), models::DeviceSelector(models::VendorDeviceId{"dev-1"}));
  // Opening Ocean closed the Tolvex session first.
  EXPECT_EQ(tolvex.log->close_calls, 1);
  EXPECT_EQ(call("get_active_wavelengths")["data"]["vendor"], "Ocean");
}

TEST_F(DeviceCommands, OpenOverASessionThatWillNotCloseKeepsIt) {
  tolvex.prepare_adapter = [](FakeAdapter& a) { a.close_error = BridgeErrorKind::Timeout; };
  open_tolvex("S1");
  ::testing::internal::CaptureStderr();
  json answer =
      call("open_device_for_vendor", {{"vendor", "Ocean"}, {"selector", {{"UsbIndex", 0}}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to close existing Tolvex session before opening Ocean: Some(Timeout)\n");
  EXPECT_EQ(answer, json({{"vendor", "Ocean"},
                          {"supported", true},
                          {"success", false},
                          {"data", nullptr},
                          {"error", "Timeout"},
                          {"meta", nullptr}}));
  EXPECT_EQ(ocean.scans, 0);
  EXPECT_EQ(call("get_active_device_info")["data"]["serial_number"], "S1");

  active().close_error.reset();
  active().close_fails_without_kind = true;
  EXPECT_EQ(call("open_device_for_vendor",
                 {{"vendor", "Tolvex"}, {"selector", {{"SerialNumber", "S2"}}}})["error"],
            "SdkInternalError");
}

// A device that is gone cannot be closed; its session must not hold every later open hostage.
TEST_F(DeviceCommands, ASessionWhoseDeviceIsGoneIsDroppedWhenItsCloseFails) {
  for (auto kind : {BridgeErrorKind::TransportError, BridgeErrorKind::DeviceNotFound,
                    BridgeErrorKind::SdkInternalError}) {
    const std::string name(models::to_string(kind));
    tolvex.prepare_adapter = [kind](FakeAdapter& a) { a.close_error = kind; };
    open_tolvex("S1");
    ::testing::internal::CaptureStderr();
    json answer = call("open_device_for_vendor",
                       {{"vendor", "Tolvex"}, {"selector", {{"SerialNumber", "S2"}}}});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "dropping Tolvex session S1: its close failed with " + name + ", the device is gone\n");
    EXPECT_EQ(answer["data"], "S2") << name;

    // The close command tells the failure, and the session is gone all the same.
    EXPECT_EQ(call("close_active_device")["error"], name);
    EXPECT_EQ(call("close_active_device"), device_not_open("Tolvex")) << name;
  }
}

TEST_F(DeviceCommands, FailedOpenStoresNothingAndCallsShutdown) {
  tolvex.open_error = BridgeErrorKind::DeviceNotFound;
  json answer = call("open_device_for_vendor",
                     {{"vendor", "Tolvex"}, {"selector", {{"VendorDeviceId", "X"}}}});
  EXPECT_EQ(answer["error"], "DeviceNotFound");
  EXPECT_EQ(tolvex.shutdowns, 1);
  EXPECT_EQ(shared_app_service().lock()->registry.size(), 0u);
}

TEST_F(DeviceCommands, AcquireAnswersOnlyCompleteSpectraAsSuccess) {
  open_tolvex("S1");
  EXPECT_EQ(call("acquire_active_spectrum")["data"],
            json({{"wavelengths_nm", {400.0, 500.0}}, {"intensities", {7.0, 8.0}}}));

  active().acquire = [] {
    return BridgeResponse<models::SpectrumData>::ok(VendorKind::Tolvex, {},
                                                    models::ResponseMeta{1, "m", "f", "S1"});
  };
  // An empty pair of lists is still a spectrum: the adapter's answer is passed on.
  EXPECT_EQ(call("acquire_active_spectrum")["success"], true);

  active().acquire = [] {
    return BridgeResponse<models::SpectrumData>{
        VendorKind::Tolvex, true,         true,
        std::nullopt,       std::nullopt, models::ResponseMeta{1, "m", "f", "S1"}};
  };
  EXPECT_EQ(call("acquire_active_spectrum"), json({{"vendor", "Tolvex"},
                                                   {"supported", true},
                                                   {"success", false},
                                                   {"data", nullptr},
                                                   {"error", "SdkInternalError"},
                                                   {"meta", nullptr}}));

  active().acquire = [] {
    return BridgeResponse<models::SpectrumData>::failure(
        VendorKind::Tolvex, BridgeErrorKind::Timeout, models::ResponseMeta{-9, {}, {}, "S1"});
  };
  json timeout = call("acquire_active_spectrum");
  EXPECT_EQ(timeout["error"], "Timeout");
  EXPECT_EQ(timeout["meta"]["vendor_error_code"], -9);
}

TEST_F(DeviceCommands, ListRepliesBecomeVendorSpectraOfTheActiveVendor) {
  open_tolvex("S1");
  EXPECT_EQ(
      call("get_active_wavelengths")["data"],
      json({{"vendor", "Tolvex"}, {"wavelengths_nm", {400.0, 500.0}}, {"intensities", nullptr}}));
  EXPECT_EQ(call("get_active_spectrum_intensities")["data"],
            json({{"vendor", "Tolvex"}, {"wavelengths_nm", nullptr}, {"intensities", {7.0, 8.0}}}));
  // A reply that names the feature unsupported while saying supported is read as unsupported.
  json coefficients = call("get_active_wavelength_coefficients");
  EXPECT_EQ(coefficients["supported"], false);
  EXPECT_EQ(coefficients["error"], "UnsupportedFeature");
}

TEST_F(DeviceCommands, AFailedCloseKeepsTheSessionAndIsTriedAgain) {
  tolvex.prepare_adapter = [](FakeAdapter& a) { a.close_error = BridgeErrorKind::Timeout; };
  open_tolvex("S1");
  EXPECT_EQ(call("close_active_device")["error"], "Timeout");
  EXPECT_EQ(call("close_active_device")["error"], "Timeout");
  EXPECT_EQ(tolvex.log->close_calls, 2);
  active().close_error.reset();
  json closed = call("close_active_device");
  EXPECT_EQ(closed["success"], true);
  EXPECT_EQ(closed["data"], nullptr);
  EXPECT_EQ(call("get_active_device_info"), device_not_open("Tolvex"));
}

TEST_F(DeviceCommands, ExitCloseReportsAFailedCloseAndLeavesTheSession) {
  tolvex.prepare_adapter = [](FakeAdapter& a) { a.close_error = BridgeErrorKind::Timeout; };
  open_tolvex("S1");
  ::testing::internal::CaptureStderr();
  shutdown_active_device();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to close active device during application shutdown: Some(Timeout)\n");
  active().close_error.reset();
  shutdown_active_device();  // the second pass
  EXPECT_EQ(tolvex.log->close_calls, 2);
  EXPECT_FALSE(shared_app_service().lock()->registry.active_session_id());
  shutdown_active_device();  // nothing open: nothing called
  EXPECT_EQ(tolvex.log->close_calls, 2);
}

}  // namespace
}  // namespace halvora::testing
