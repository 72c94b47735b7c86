// The capability test catalogue, its result rows and the runner, against a scripted session.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "bridge/capability_workbench_bridge/test_catalogue.hpp"
#include "bridge/capability_workbench_bridge/test_rows.hpp"
#include "bridge/capability_workbench_bridge/test_runner.hpp"
#include "capability_fake.hpp"

namespace halvora::testing {
namespace {

using models::ResponseMeta;
using nlohmann::json;
namespace wb = capability_workbench_bridge;

// row() takes the command path and hands back parsed JSON, for checks on single fields. row_text()
// goes straight to the runner and keeps the raw text, for checks on field order and number format.
class Workbench : public ::testing::Test, public DeviceStateFixture {
 protected:
  // One test's row, through the command.
  json row(const std::string& key) {
    // These checks are EXPECT because ASSERT needs a function returning void; after a failure the
    // caller still gets whatever data there is.
    json answer = call("get_active_capability_test_row", {{"key", key}});
    EXPECT_EQ(answer["success"], true) << answer;
    json data = answer["data"];
    EXPECT_TRUE(data["last_tested_at"].is_string());
    return data;
  }
  // Runs the test on the service as it stands and writes the row as it travels.
  static std::string row_text(const std::string& key) {
    // The lock is a temporary that lasts to the end of this statement, so the whole test run
    // happens under it and the conversion to text does not.
    auto reply = wb::run_capability_test_by_key(*shared_app_service().lock(), key);
    std::string text = models::to_json_text(reply);
    // The time stamp is the one part that changes from run to run.
    auto at = text.find(R"("last_tested_at":")");
    // 18 is the length of the searched text including the opening quote of the value, so the
    // search for the closing quote starts at the first character of the stamp.
    auto end = text.find('"', at + 18);
    return text.replace(at + 18, end - at - 18, "T");
  }
};

// The envelope expected when no session is open: supported stays true and the refusal shows in
// success and error alone.
json device_not_open(const std::string& vendor) {
  return {{"vendor", vendor}, {"supported", true},        {"success", false},
          {"data", nullptr},  {"error", "DeviceNotOpen"}, {"meta", nullptr}};
}

// Returns a copy, so a test may change the key or the vendors without touching the catalogue. An
// unknown key throws, which stops a mistyped test instead of letting it go on with an empty
// definition.
models::CapabilityTestDefinition definition(const std::string& key) {
  for (auto& d : wb::capability_test_definitions()) {
    if (d.key == key) return d;
  }
  throw std::logic_error("no such test: " + key);
}

// ---------------------------------------------------------------------------------------------
// Catalogue

TEST_F(Workbench, TheCatalogueListsAllThirtyTwoTestsWhateverIsOpen) {
  json answer = call("list_capability_theory_rows");
  EXPECT_EQ(answer["vendor"], "Tolvex");
  EXPECT_EQ(answer["success"], true);
  const json& rows = answer["data"];
  ASSERT_EQ(rows.size(), 32u);
  // Compared as text because parsed JSON objects sort their keys; only the text shows the order of
  // the fields and that an absent namespace is written as null.
  EXPECT_EQ(
      models::to_json_text(wb::capability_test_definitions().front()),
      R"({"key":"scan_devices","label":"扫描设备","level":"level1","capability":"ScanDevices","namespace":null,"supported_vendors":["Ocean","Tolvex"],"notes":"必选共性能力"})");
  std::set<std::string> keys;
  std::map<std::string, int> levels;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys.insert(rows[i]["key"].get<std::string>());
    ++levels[rows[i]["level"].get<std::string>()];
    // Levels 1 and 2 fill rows 0 to 23 (14 + 10), so a namespace belongs to the level 3 rows and
    // no others.
    EXPECT_EQ(rows[i]["namespace"].is_string(), i >= 24) << i;
    // Both vendors' sessions read the wavelength coefficients (row 15); no session acquires a
    // selected range, keeps settings on the device or reads the advanced spectrum state (rows
    // 22, 23 and 31).
    json vendors = i < 14 || i == 15                 ? json{"Ocean", "Tolvex"}
                   : (i == 22 || i == 23 || i == 31) ? json::array()
                   : (i >= 24 && i < 30)             ? json{"Tolvex"}
                                                     : json{"Ocean"};
    // A braced list of strings makes a JSON array, even with a single vendor. The empty case needs
    // json::array(), since empty braces would give null and not match an empty list.
    EXPECT_EQ(rows[i]["supported_vendors"], vendors) << i;
  }
  // 32 distinct keys in 32 rows means that no key occurs twice, which lookup by key depends on.
  EXPECT_EQ(keys.size(), 32u);
  EXPECT_EQ(levels, (std::map<std::string, int>{{"level1", 14}, {"level2", 10}, {"level3", 8}}));
  EXPECT_EQ(rows[6]["notes"], "必选共性能力，按安全同值写回测试");  // full-width comma
  EXPECT_EQ(rows[30]["label"], "Ocean TEC 细粒度控制");
  EXPECT_EQ(rows[31]["notes"], "厂商专有能力，当前桥接未提供独立运行时入口");

  // A scan for Ocean devices names Ocean; an open Ocean session does even when Tolvex is selected.
  call("scan_devices_for_vendor", {{"vendor", "Ocean"}});
  EXPECT_EQ(call("list_capability_theory_rows")["vendor"], "Ocean");
  open_scripted(VendorKind::Ocean);
  // Selecting the other vendor after opening makes the two sources disagree, so the Ocean answer
  // below can only come from the open session.
  shared_app_service().lock()->selected_vendor = VendorKind::Tolvex;
  EXPECT_EQ(call("list_capability_theory_rows")["vendor"], "Ocean");
  EXPECT_EQ(call("list_capability_theory_rows")["data"].size(), 32u);
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST(TestRows, OutcomeOfAReply) {
  const ResponseMeta message{{}, "lamp cold", {}, {}};
  // The third field holds text that must not reach the row: the case using this meta expects the
  // error name, Timeout.
  const ResponseMeta no_message{{}, {}, "quz_x", {}};
  using R = Reply<double>;
  struct Case {
    R reply;
    const char* state;
    json message;
  };
  // The fields run vendor, supported, success, data, error, meta. Success is decided first: the
  // last case is supported although its supported flag is false. Among failures, a false flag or
  // UnsupportedFeature gives the fixed text and hides "lamp cold". Otherwise the meta message
  // wins, even when empty, then the error name, then a general read failure text.
  const Case cases[] = {
      {R::failure(VendorKind::Ocean, BridgeErrorKind::Timeout, message), "failed", "lamp cold"},
      {R::failure(VendorKind::Ocean, BridgeErrorKind::Timeout), "failed", "Timeout"},
      {R::failure(VendorKind::Ocean, BridgeErrorKind::Timeout, no_message), "failed", "Timeout"},
      {R::failure(VendorKind::Ocean, BridgeErrorKind::Timeout, ResponseMeta{{}, "", {}, {}}),
       "failed", ""},
      {{VendorKind::Ocean, true, false, {}, {}, {}}, "failed", "读取失败"},
      {R::failure(VendorKind::Ocean, BridgeErrorKind::UnsupportedFeature, message), "unsupported",
       "当前设备不存在相关功能"},
      {{VendorKind::Ocean, false, false, {}, BridgeErrorKind::Timeout, {}},
       "unsupported",
       "当前设备不存在相关功能"},
      {{VendorKind::Ocean, false, true, 21.5, {}, {}}, "supported", nullptr},
  };
  for (const auto& c : cases) {
    json row = json::parse(
        models::to_json_text(wb::record_temperature_read(definition("get_temperature"), c.reply)));
    EXPECT_EQ(row["state"], c.state) << row;
    EXPECT_EQ(row["message"], c.message) << row;
    // A row carries a value in the supported state and null in the other two.
    EXPECT_EQ(row["value"].is_null(), std::string(c.state) != "supported") << row;
  }
}

TEST(TestRows, ValuesAreWrittenWithSortedKeysAndFloatsAsJsonNumbers) {
  // Cuts the value out of the raw text, since parsed numbers would compare 700 and 700.0 as equal.
  // It relies on message following value directly; 8 is the length of the searched key with its
  // colon.
  auto text = [](const models::CapabilityTestRow& row) {
    std::string all = models::to_json_text(row);
    auto at = all.find(R"("value":)") + 8;
    return all.substr(at, all.find(R"(,"message":)") - at);
  };
  // The wavelengths stay empty in these spectra, so the points in the row have to be counted from
  // the intensities: 300 below, and 0 when there are none at all.
  auto range = [](std::optional<std::vector<double>> intensities) {
    return Reply<models::VendorSpectrum>::ok(VendorKind::Ocean,
                                             {VendorKind::Ocean, {}, std::move(intensities)});
  };
  auto d = definition("selected_range_acquisition");
  EXPECT_EQ(
      text(wb::record_selected_range_acquisition(d, range(std::vector<double>(300)), 400, 700)),
      R"({"end_nm":700.0,"points":300,"start_nm":400.0})");
  EXPECT_EQ(text(wb::record_selected_range_acquisition(d, range(std::nullopt), 400, 700)),
            R"({"end_nm":700.0,"points":0,"start_nm":400.0})");
  auto t = definition("get_temperature");
  EXPECT_EQ(text(wb::record_temperature_read(t, Reply<double>::ok(VendorKind::Ocean, 21.5))),
            R"({"temperature_celsius":21.5})");
  // JSON has no NaN, so the number turns into null inside the object. The value itself is still an
  // object, unlike the bare null of the next check.
  EXPECT_EQ(text(wb::record_temperature_read(
                t, Reply<double>::ok(VendorKind::Ocean, std::numeric_limits<double>::quiet_NaN()))),
            R"({"temperature_celsius":null})");
  // The reply succeeded with 7, but the definition is that of the temperature test, for which a
  // whole-number reply yields no value.
  EXPECT_EQ(text(wb::record_u32_reply(t, Reply<std::uint32_t>::ok(VendorKind::Ocean, 7))), "null");
  // A write that succeeded without confirming the write carries no value.
  Reply<Unit> unconfirmed{VendorKind::Ocean, true, true, {}, {}, {}};
  EXPECT_EQ(text(wb::record_enabled_write(t, unconfirmed, true)), "null");
  // A Unit reply holds no setting, so the value in the row comes from the last argument: false
  // here and 20.0 below.
  EXPECT_EQ(text(wb::record_enabled_write(t, Reply<Unit>::ok(VendorKind::Ocean, {}), false)),
            R"({"enabled":false})");
  EXPECT_EQ(text(wb::record_tec_setpoint_write(t, Reply<Unit>::ok(VendorKind::Ocean, {}), 20.0)),
            R"({"temperature_celsius":20.0})");
}

TEST(TestRows, TheTimeStampIsWholeSecondsSince1970AndZeroBefore) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(wb::last_tested_text(epoch - seconds(5)), "0");
  // One millisecond before the epoch must not become -1, as rounding down would make it. After the
  // epoch the fraction is cut, not rounded: 1999 ms gives 1.
  EXPECT_EQ(wb::last_tested_text(epoch - milliseconds(1)), "0");
  EXPECT_EQ(wb::last_tested_text(epoch), "0");
  EXPECT_EQ(wb::last_tested_text(epoch + milliseconds(1999)), "1");
  EXPECT_EQ(wb::last_tested_text(epoch + seconds(1765929600)), "1765929600");
}

// ---------------------------------------------------------------------------------------------
// Runner

TEST_F(Workbench, WithoutSessionNothingRunsAndTheSelectedVendorAnswers) {
  EXPECT_EQ(call("get_active_capability_test_row", {{"key", "scan_devices"}}),
            device_not_open("Tolvex"));
  EXPECT_EQ(call("run_active_capability_test_group", {{"level", "level1"}}),
            device_not_open("Tolvex"));
  // Scanning is one of the level 1 tests and would not need an open device by itself, yet the
  // missing session stops the run before it gets that far.
  EXPECT_EQ(tolvex.scans, 0);
  // An unknown level and a missing key are turned down as bad arguments, so the answer holds
  // "rejected" instead of the DeviceNotOpen envelope.
  EXPECT_TRUE(call("run_active_capability_test_group", {{"level", "level4"}}).contains("rejected"));
  EXPECT_TRUE(call("get_active_capability_test_row", json::object()).contains("rejected"));
}

TEST_F(Workbench, AKeyOutsideTheCatalogueIsAnInvalidParameter) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  // Keys match exactly: a capital letter, a space at either end or an empty key is not found, and
  // none is trimmed or folded.
  for (const char* key : {"Scan_devices", " scan_devices", "scan_devices ", "", "nope"}) {
    json answer = call("get_active_capability_test_row", {{"key", key}});
    EXPECT_EQ(answer, (json{{"vendor", "Ocean"},
                            {"supported", true},
                            {"success", false},
                            {"data", nullptr},
                            {"error", "InvalidParameter"},
                            {"meta", nullptr}}))
        << key;
  }
  EXPECT_TRUE(device.calls.empty());
  // Straight to the runner, a definition it has no procedure for fails without a device call.
  auto mystery = definition("get_pixel_count");
  // Only the key differs from a catalogue entry, so the failure below comes from choosing the
  // procedure by key. The state is failed, not unsupported.
  mystery.key = "mystery";
  auto row = wb::run_capability_test(*shared_app_service().lock(), mystery);
  EXPECT_EQ(row.state, models::CapabilityTestState::failed);
  EXPECT_EQ(row.message, "未知能力项");
  EXPECT_TRUE(device.calls.empty());
}

TEST_F(Workbench, AReadIsAnsweredInTheEnvelopeOfTheActiveVendor) {
  open_scripted(VendorKind::Ocean);
  // The scripted session does not override the integration time, so the 10000 comes from
  // FakeAdapter. Comparing the text also fixes the field order of the envelope and the row.
  EXPECT_EQ(
      row_text("get_integration_time"),
      R"({"vendor":"Ocean","supported":true,"success":true,"data":{"key":"get_integration_time","label":"获取积分时间","level":"level1","capability":"GetIntegrationTime","namespace":null,"state":"supported","value":{"integration_time_us":10000},"message":null,"last_tested_at":"T"},"error":null,"meta":null})");
}

TEST_F(Workbench, OpenAndCloseOnlyReportTheSession) {
  open_scripted(VendorKind::Tolvex, "S-9");
  EXPECT_EQ(row("open_device")["value"], (json{{"active", true}, {"session_id", "S-9"}}));
  EXPECT_EQ(row("close_device")["value"], (json{{"closable", true}, {"session_id", "S-9"}}));
  // The close_device test has run by now. A working read and the unchanged session id show that it
  // reported on the session without closing it.
  EXPECT_EQ(call("get_active_integration_time")["success"], true);
  EXPECT_EQ(shared_app_service().lock()->registry.active_session_id(), "S-9");
}

TEST_F(Workbench, SettingsAreWrittenBackExactlyAsReadAndOnlyAfterAGoodRead) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  json setpoint = row("tec_setpoint");
  // One list holds reads and writes in order, so this checks that the read came first and that the
  // very number read, 20.5, was written.
  EXPECT_EQ(device.calls, (std::vector<std::string>{"get_tec_temperature_setpoint",
                                                    "set_tec_temperature_setpoint(20.5)"}));
  EXPECT_EQ(setpoint["state"], "supported");
  EXPECT_EQ(setpoint["value"], (json{{"temperature_celsius", 20.5}}));

  device.calls.clear();
  // A failed read writes nothing back, even when it carries a number.
  device.average_count = {VendorKind::Ocean,
                          true,
                          false,
                          4,
                          BridgeErrorKind::Timeout,
                          ResponseMeta{{}, "no answer", {}, {}}};
  json failed = row("set_average_count");
  EXPECT_EQ(device.calls, std::vector<std::string>{"get_average_count"});
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["message"], "no answer");

  device.calls.clear();
  // Successful but without data: there is nothing to write back, yet the row still counts as
  // supported, with a null value.
  device.average_count = {VendorKind::Ocean, true, true, {}, {}, {}};
  json valueless = row("set_average_count");
  EXPECT_EQ(device.calls, std::vector<std::string>{"get_average_count"});
  EXPECT_EQ(valueless["state"], "supported");
  EXPECT_EQ(valueless["value"], nullptr);

  // A switch that reads as malformed unsupported is normalised before anything is written.
  device.calls.clear();
  device.tec_enabled = Reply<bool>::failure(VendorKind::Ocean, BridgeErrorKind::UnsupportedFeature);
  ::testing::internal::CaptureStderr();
  json tec = row("tec_enabled");
  // Normalising leaves a line on stderr that names the capability; the capture has to start before
  // the row is run to catch it.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("capability=GetTecEnabled"),
            std::string::npos);
  EXPECT_EQ(device.calls, std::vector<std::string>{"get_tec_enabled"});
  EXPECT_EQ(tec["state"], "unsupported");

  device.calls.clear();
  // The read still succeeds with true, so the Busy in the row can only be the error of the write
  // that follows it.
  device.write = Reply<Unit>::failure(VendorKind::Ocean, BridgeErrorKind::Busy);
  json refused = row("saturation_check_enabled");
  EXPECT_EQ(device.calls, (std::vector<std::string>{"get_saturation_check_enabled",
                                                    "set_saturation_check_enabled(true)"}));
  EXPECT_EQ(refused["message"], "Busy");
}

// No vendor offers the acquisition yet; the probe runs for one the catalogue would name.
TEST_F(Workbench, TheRangeProbeSpansTheFirstSixteenWavelengthsAtMost) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  auto offered = definition("selected_range_acquisition");
  // The catalogue lists no vendor for this test, and with an empty list the runner would answer
  // unsupported before asking for wavelengths.
  offered.supported_vendors = {VendorKind::Ocean};
  std::vector<double> table(2048);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = 200.0 + 0.5 * static_cast<double>(i);
  struct Case {
    Reply<std::vector<double>> wavelengths;
    std::string acquisition;  // empty: none made
  };
  // The range runs from the first wavelength to the sixteenth, or to the last if there are fewer.
  // In the table the sixteenth is 200 + 0.5 * 15 = 207.5; the list of five ends at 304.25. One
  // wavelength, none or a failed read gives no range, so no acquisition is made.
  const Case cases[] = {
      {device.ok(table), "selected_range_acquisition(200,207.5)"},
      {device.ok<std::vector<double>>({300, 301, 302, 303, 304.25}),
       "selected_range_acquisition(300,304.25)"},
      {device.ok<std::vector<double>>({300}), ""},
      {device.ok<std::vector<double>>({}), ""},
      {Reply<std::vector<double>>::failure(VendorKind::Ocean, BridgeErrorKind::Timeout), ""},
  };
  for (const auto& c : cases) {
    device.wavelengths = c.wavelengths;
    device.calls.clear();
    json result = json::parse(
        models::to_json_text(wb::run_capability_test(*shared_app_service().lock(), offered)));
    std::vector<std::string> expected{"get_wavelengths"};
    if (!c.acquisition.empty()) expected.push_back(c.acquisition);
    EXPECT_EQ(device.calls, expected);
    if (c.acquisition.empty()) {
      EXPECT_EQ(result["state"], "failed");
      EXPECT_EQ(result["message"], "无法从当前设备获取有效波长范围");
    } else {
      EXPECT_EQ(result["state"], "supported") << result;
      // The two points are the intensities of the scripted reply, whatever range was asked for.
      EXPECT_EQ(result["value"]["points"], 2);
    }
  }
}

TEST_F(Workbench, ExtensionProbesReadThroughTheSessionsOwnRoutes) {
  ScriptedAdapter& device = open_scripted(VendorKind::Tolvex);
  json level3 = call("run_active_capability_test_group", {{"level", "level3"}});
  ASSERT_EQ(level3["data"].size(), 8u);
  // Seven routes for eight rows, in catalogue order; the last row has no vendor and is checked
  // apart. The ocean.tec route is tried on this Tolvex session too and fails as unknown, so a
  // vendor list naming only the other vendor does not stop a test.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"tolvex.xenon", "get_pulse"},         {"tolvex.xenon", "get_mode"},
      {"tolvex.trigger", "get_config"},      {"tolvex.dac", "get_voltage"},
      {"tolvex.flash", "get_write_protect"}, {"tolvex.serial", "get_serial_number"},
      {"ocean.tec", "get_setpoint"}};
  // The scripted session lists none of these routes.
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const json& r = level3["data"][i];
    EXPECT_EQ(r["state"], "failed");
    EXPECT_EQ(r["message"], "Unknown extension route: namespace=" + routes[i].first +
                                ", command=" + routes[i].second);
  }
  // What no vendor offers is unsupported on every session, without a word to the device.
  EXPECT_EQ(level3["data"][7]["state"], "unsupported");
  EXPECT_EQ(level3["data"][7]["message"], "当前设备不存在相关功能");

  // A listed route answers with its data; a session without extensions is unsupported.
  auto listed = wb::run_extension_read_test(*shared_app_service().lock(), definition("tolvex_dac"),
                                            "fake.lamp", "get_mode", json::object());
  EXPECT_EQ(listed.state, models::CapabilityTestState::supported);
  EXPECT_EQ(*listed.value, (json{{"command", "get_mode"}, {"payload", json::object()}}));
  // The same test failed with an unknown route above; without any extensions on the session its
  // state changes to unsupported.
  device.offers_extensions = false;
  EXPECT_EQ(row("tolvex_dac")["state"], "unsupported");
}

TEST_F(Workbench, EachLevelRunsItsTestsInCatalogueOrder) {
  ocean.devices = {entry("d1", "Ocean one", {}, VendorKind::Ocean),
                   entry("d2", "Ocean two", {}, VendorKind::Ocean)};
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  shared_app_service().lock()->selected_vendor = VendorKind::Tolvex;
  // A std::map iterates in key order, level1 to level3, which is also the catalogue order. The
  // running offset depends on that: it is 0, 14 and then 24.
  const std::map<std::string, std::size_t> sizes{{"level1", 14}, {"level2", 10}, {"level3", 8}};
  auto catalogue = wb::capability_test_definitions();
  std::size_t offset = 0;
  for (const auto& [level, size] : sizes) {
    json answer = call("run_active_capability_test_group", {{"level", level}});
    EXPECT_EQ(answer["vendor"], "Ocean");
    ASSERT_EQ(answer["data"].size(), size) << level;
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(answer["data"][i]["key"], catalogue[offset + i].key);
      // Idle would mean that a row came back without its test having been run.
      EXPECT_NE(answer["data"][i]["state"], "idle");
    }
    if (level == "level1") {
      // The scan is Ocean's although Tolvex was selected; the session stays open and usable.
      EXPECT_EQ(answer["data"][0]["value"], (json{{"device_count", 2}}));
      EXPECT_EQ(ocean.scans, 1);
      EXPECT_EQ(tolvex.scans, 0);
      EXPECT_EQ(device.log().resumes, 1);
      // Row 13 is the last of level 1, so the device still answers after the scan and the open and
      // close tests.
      EXPECT_EQ(answer["data"][13]["state"], "supported");
    }
    if (level == "level2") {
      for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(answer["data"][i]["state"], "supported");
      // What no vendor offers is unsupported without a word to the device.
      for (std::size_t i : {8, 9}) {
        EXPECT_EQ(answer["data"][i]["state"], "unsupported") << answer["data"][i];
        EXPECT_EQ(answer["data"][i]["message"], "当前设备不存在相关功能");
      }
      // The list is not cleared between levels, so this covers the calls of level 1 as well as
      // level 2.
      for (const auto& made : device.calls)
        EXPECT_FALSE(made.starts_with("selected_range")) << made;
    }
    offset += size;
  }
  auto state = shared_app_service().lock();
  // Tolvex was selected before the runs, so the runs themselves have moved the selection to the
  // vendor of the open session.
  EXPECT_EQ(state->selected_vendor, VendorKind::Ocean);
  EXPECT_EQ(state->registry.active_session_id(), "dev-1");
}

}  // namespace
}  // namespace halvora::testing
