// The session registry, extension routing and scan-list cleaning.
#include <gtest/gtest.h>

#include "bridge/device_bridge/extension_routing.hpp"
#include "bridge/device_bridge/scan_filter.hpp"
#include "fake_device.hpp"

namespace halvora::testing {
namespace {

using nlohmann::json;

TEST(SessionRegistry, InsertUnderAnExistingIdReplacesWithoutClosing) {
  auto log = std::make_shared<FakeLog>();
  SessionRegistry registry;
  registry.insert_session(std::make_unique<FakeAdapter>("A", VendorKind::Tolvex, log),
                          VendorKind::Tolvex);
  registry.insert_session(std::make_unique<FakeAdapter>("B", VendorKind::Ocean, log),
                          VendorKind::Ocean);
  EXPECT_EQ(registry.active_vendor(), VendorKind::Ocean);
  EXPECT_EQ(registry.insert_session(std::make_unique<FakeAdapter>("A", VendorKind::Ocean, log),
                                    VendorKind::Ocean),
            "A");
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(log->close_calls, 0);
  auto taken = registry.take_active();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->adapter->session_id(), "A");
  EXPECT_FALSE(registry.active_vendor());
  EXPECT_FALSE(registry.take_active());
}

class ExtensionRouting : public ::testing::Test {
 protected:
  ExtensionRouting() {
    service.registry.insert_session(std::make_unique<FakeAdapter>("S7", VendorKind::Ocean, log),
                                    VendorKind::Ocean);
  }
  FakeAdapter& adapter() { return static_cast<FakeAdapter&>(*service.registry.active_adapter()); }
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  SharedAppService service;
};

TEST_F(ExtensionRouting, OnlyListedRoutesReachTheProvider) {
  auto found = dispatch_extension_route(service, "fake.lamp", "set_mode", json{{"mode", 2}});
  EXPECT_TRUE(found.success);
  EXPECT_EQ((*found.data)["payload"]["mode"], 2);

  auto unknown = dispatch_extension_route(service, "fake.lamp", "SET_MODE", json{});
  EXPECT_EQ(
      models::to_json_text(unknown),
      R"({"vendor":"Ocean","supported":true,"success":false,"data":null,"error":"InvalidParameter",)"
      R"("meta":{"vendor_error_code":null,"vendor_error_message":"Unknown extension route: namespace=fake.lamp, command=SET_MODE","raw_function":null,"session_id":"S7"}})");
  EXPECT_EQ(log->extension_calls, 1);
  EXPECT_EQ(list_active_extensions(service).data->size(), 2u);
}

TEST_F(ExtensionRouting, ASessionWithoutExtensionsAnswersUnsupported) {
  adapter().offers_extensions = false;
  for (auto reply :
       {dispatch_extension_route(service, "fake.lamp", "get_mode", json{}).without_data<int>(),
        list_active_extensions(service).without_data<int>()}) {
    EXPECT_FALSE(reply.supported);
    EXPECT_EQ(reply.error, BridgeErrorKind::UnsupportedFeature);
    EXPECT_EQ(reply.vendor, VendorKind::Ocean);
    EXPECT_FALSE(reply.meta);
  }
  SharedAppService empty;
  empty.selected_vendor = VendorKind::Ocean;
  auto closed = dispatch_extension_route(empty, "fake.lamp", "get_mode", json{});
  EXPECT_EQ(closed.error, BridgeErrorKind::DeviceNotOpen);
  EXPECT_EQ(closed.vendor, VendorKind::Ocean);
}

TEST(ScanFilter, DropsFakesBlanksAndRepeats) {
  struct Case {
    DeviceEntry entry;
    bool kept;
  };
  const std::vector<Case> cases = {
      {entry("FT1", "Tolvex UV", "FT1"), true},
      {entry("FT1", "Tolvex UV copy", "FT1"), false},  // same (id, serial)
      {entry("FT1", "Tolvex UV", "FT9"), true},        // other serial
      {entry("FT1", "Tolvex UV", {}), true},           // absent serial is its own value
      {entry("FT2", "   ", {}), false},                // blank label
      {entry("FT3", "\xE3\x80\x80", {}), false},       // ideographic space only
      {entry("FT4", "Tolvex", "   "), true},           // blank serial is fine
      {entry("FT5", "Tolvex PlaceHolder", {}), false},
      {entry("xMoCkx", "Tolvex", {}), false},
      {entry("FT6", "Tolvex", "HardCoded-1"), false},
      {entry("FT7", "Ocean", {}, VendorKind::Ocean), false},  // other vendor
      {entry("FT8", "Tolvex \xFF", {}), true},                // malformed bytes are not blank
  };
  std::vector<DeviceEntry> list;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    list.push_back(c.entry);
    if (c.kept) expected.push_back(c.entry.label + "|" + c.entry.serial_number.value_or("-"));
  }
  filter_scanned_devices(list, VendorKind::Tolvex);
  std::vector<std::string> kept;
  for (const auto& e : list) kept.push_back(e.label + "|" + e.serial_number.value_or("-"));
  EXPECT_EQ(kept, expected);
}

TEST(ScanFilter, SelectorsMatchTheFirstEntryInListOrder) {
  std::vector<DeviceEntry> list = {entry("s", "one", "X"), entry("two", "two", "s"),
                                   entry("three", "3", {})};
  EXPECT_EQ(resolve_device_selector(models::SerialNumber{"s"}, list)->label, "one");
  EXPECT_EQ(resolve_device_selector(models::VendorDeviceId{"X"}, list)->label, "one");
  EXPECT_EQ(resolve_device_selector(models::VendorDeviceId{"three"}, list)->label, "3");
  EXPECT_EQ(resolve_device_selector(models::UsbIndex{2}, list)->label, "3");
  EXPECT_FALSE(resolve_device_selector(models::UsbIndex{3}, list));
  EXPECT_FALSE(resolve_device_selector(models::SerialNumber{"S"}, list));
}

}  // namespace
}  // namespace halvora::testing
