// The three extension commands through the dispatcher: namespaces, the active session's list,
// and calls routed to whichever vendor's provider the active session offers.
#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "ftdi_sim_fixture.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

// The order matters: the DeviceNotOpen answers are checked before a session exists, then the same
// fixture opens an Ocean device and the commands are repeated against it.
TEST(ExtensionCommands, AnswerWithoutADeviceAndForAnyVendorsSession) {
  DeviceStateFixture fixture;
  const json namespaces = {"tolvex.xenon", "tolvex.trigger", "tolvex.dac",
                           "tolvex.flash", "tolvex.serial",  "ocean.tec"};
  EXPECT_EQ(fixture.call("list_extension_namespaces"), namespaces);
  EXPECT_EQ(fixture.call("list_active_extension_commands")["error"], "DeviceNotOpen");
  // With no session the answer still names Tolvex as vendor and counts the command as supported.
  // The whole object is compared, so an added or dropped field fails too.
  EXPECT_EQ(
      fixture.call("call_active_extension",
                   {{"namespace", "tolvex.dac"}, {"command", "get_voltage"}, {"payload", nullptr}}),
      json::parse(
          R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"DeviceNotOpen","meta":null})"));
  // Leaving payload out gives a rejection, not the vendor answer with an error field seen above.
  EXPECT_TRUE(fixture.call("call_active_extension", {{"namespace", "a"}, {"command", "b"}})
                  .contains("rejected"))
      << "the payload argument is required, null or not";

  // The device has to be in the fake's list before the open call, whose selector looks for the id
  // "dev".
  fixture.ocean.devices = {entry("dev", "Ocean one", {}, VendorKind::Ocean)};
  ASSERT_EQ(
      fixture.call("open_device_for_vendor",
                   {{"vendor", "Ocean"}, {"selector", {{"VendorDeviceId", "dev"}}}})["success"],
      true);
  // The namespace list doesn't depend on the session: it is the same as before the open.
  EXPECT_EQ(fixture.call("list_extension_namespaces"), namespaces);
  json listed = fixture.call("list_active_extension_commands");
  EXPECT_EQ(listed["vendor"], "Ocean");
  // Comparing the dumped text also fixes the key order, which nlohmann::json keeps alphabetical.
  EXPECT_EQ(listed["data"][0].dump(),
            R"({"command":"get_mode","label":"Get lamp mode","namespace":"fake.lamp"})");

  // A listed route hands the payload over as it came, whatever its type.
  for (const json& payload :
       {json(nullptr), json::array({1, 2}), json(7), json{{"b", 1}, {"a", 2}}}) {
    json answer =
        fixture.call("call_active_extension",
                     {{"namespace", "fake.lamp"}, {"command", "set_mode"}, {"payload", payload}});
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["data"]["payload"], payload);
  }
  // Only the capital F differs from the route that worked in the loop, so this shows that
  // namespaces match case-sensitively.
  json wrong_case =
      fixture.call("call_active_extension",
                   {{"namespace", "Fake.lamp"}, {"command", "set_mode"}, {"payload", 1}});
  EXPECT_EQ(wrong_case["error"], "InvalidParameter");
  EXPECT_EQ(wrong_case["vendor"], "Ocean");
  EXPECT_EQ(wrong_case["meta"]["vendor_error_message"],
            "Unknown extension route: namespace=Fake.lamp, command=set_mode");
  EXPECT_EQ(wrong_case["meta"]["session_id"], "dev");
  // The loop's four payloads account for all the calls; the misspelled route never reached the
  // provider's count.
  EXPECT_EQ(fixture.ocean.log->extension_calls, 4);
}

// These tests share one process-wide app service, so each starts by closing the active device and
// resetting that service.
class TolvexExtensionsThroughCommands : public ::testing::Test, public CommandRunner {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so nothing below it runs, but TearDown still does.
    if (!simulator().available()) GTEST_SKIP() << "simulated FTDI driver not built";
    device_bridge::shutdown_active_device();
    *device_bridge::shared_app_service().lock() = device_bridge::SharedAppService{};
    // The three serials differ so that a test can tell which one an answer carries.
    simulator().configure(
        R"({"devices":[{"chip_serial":"TXA001","serial":"QZA","detector_serial":"DET9"}]})");
  }
  void TearDown() override { device_bridge::shutdown_active_device(); }
  // The default payload is sent as an explicit null, since the command rejects a call without that
  // argument.
  json extension(const char* ns, const char* command, json payload = nullptr) {
    return call("call_active_extension",
                {{"namespace", ns}, {"command", command}, {"payload", std::move(payload)}});
  }
};

TEST_F(TolvexExtensionsThroughCommands, ReachTheDeviceAndReadBack) {
  // The selector takes the chip serial, not the "QZA" that get_serial_number returns later.
  ASSERT_EQ(call("open_device_for_vendor",
                 {{"vendor", "Tolvex"}, {"selector", {{"SerialNumber", "TXA001"}}}})["success"],
            true);
  EXPECT_EQ(call("list_active_extension_commands")["data"].size(), 14u);
  EXPECT_EQ(extension("tolvex.serial", "get_serial_number")["data"],
            json({{"serial_number", "QZA"}}));
  EXPECT_EQ(extension("tolvex.serial", "get_detector_serial_number")["data"],
            json({{"detector_serial_number", "DET9"}}));
  EXPECT_EQ(extension("tolvex.dac", "set_voltage", {{"dac_value", 4095}})["success"], true);
  // Depends on the write just before it: 4095 must come back from the device.
  EXPECT_EQ(extension("tolvex.dac", "get_voltage")["data"], json({{"dac_value", 4095}}));
  EXPECT_EQ(extension("tolvex.flash", "enable_write_protect")["data"],
            json({{"writes_open", true}}));
  EXPECT_EQ(extension("tolvex.flash", "get_write_protect")["data"], json({{"writes_open", true}}));
  // Another vendor's namespace, in any spelling, is no route of this session.
  for (const char* ns : {"ocean.tec", "Ocean.tec"}) {
    // ocean.tec is among the names list_extension_namespaces returns, yet being listed there
    // doesn't make it callable: routes come from the active session.
    json refused = extension(ns, "get_temperature");
    EXPECT_EQ(refused["error"], "InvalidParameter");
    EXPECT_EQ(refused["meta"]["session_id"], "TXA001");
  }
}

}  // namespace
}  // namespace halvora::testing
