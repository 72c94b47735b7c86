// A command that dies while holding the device state poisons it for the life of the process.
#include <gtest/gtest.h>

#include "fake_device.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

TEST(PoisonedDeviceState, EveryCommandAnswersStateUnavailableButTheExitStillCloses) {
  DeviceStateFixture fixture;
  fixture.ocean.devices = {entry("dev", "Ocean one", {}, VendorKind::Ocean)};
  json opened = fixture.call("open_device_for_vendor",
                             {{"vendor", "Ocean"}, {"selector", {{"VendorDeviceId", "dev"}}}});
  ASSERT_EQ(opened["success"], true);
  EXPECT_EQ(fixture.call("list_extension_namespaces").size(), 6u);

  // The fake's driver throws on this value.
  EXPECT_TRUE(fixture.call("set_active_integration_time", {{"us", 666}}).contains("rejected"));

  const json unavailable = {{"vendor", "Tolvex"}, {"supported", true},           {"success", false},
                            {"data", nullptr},    {"error", "SdkInternalError"}, {"meta", nullptr}};
  EXPECT_EQ(fixture.call("get_active_integration_time"), unavailable);
  EXPECT_EQ(fixture.call("acquire_active_spectrum"), unavailable);
  EXPECT_EQ(fixture.call("scan_devices_for_vendor", {{"vendor", "Ocean"}}), unavailable);
  EXPECT_EQ(fixture.call("close_active_device"), unavailable);
  EXPECT_EQ(fixture.call("get_active_device_capabilities"), unavailable);
  EXPECT_EQ(fixture.call("get_active_device_diagnostics"), unavailable);
  EXPECT_EQ(fixture.call("list_capability_theory_rows"), unavailable);
  EXPECT_EQ(fixture.call("get_active_capability_test_row", {{"key", "open_device"}}), unavailable);
  EXPECT_EQ(fixture.call("run_active_capability_test_group", {{"level", "level1"}}), unavailable);
  EXPECT_EQ(fixture.ocean.scans, 1);  // the open's own scan; the level run scanned nothing
  EXPECT_EQ(fixture.call("list_active_extension_commands"), unavailable);
  EXPECT_EQ(
      fixture.call("call_active_extension",
                   {{"namespace", "fake.lamp"}, {"command", "get_mode"}, {"payload", nullptr}}),
      unavailable);
  // Multi-device acquisition stops before any device too.
  EXPECT_EQ(fixture.call("acquire_tolvex_multi_spectrum", {{"devices", {{"TXA001", 0, 0, 0}}}}),
            unavailable);
  EXPECT_EQ(fixture.call("list_extension_namespaces"), json::array());

  shutdown_active_device();
  EXPECT_EQ(fixture.ocean.log->close_calls, 1);
  EXPECT_FALSE(shared_app_service().lock()->registry.active_session_id());
}

}  // namespace
}  // namespace halvora::testing
