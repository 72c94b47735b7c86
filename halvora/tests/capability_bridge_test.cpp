// Optional reads with their normalisation, the capability matrix and the diagnostics, against a
// scripted session.
#include <gtest/gtest.h>

#include <limits>

#include "bridge/capability_bridge/capability_matrix.hpp"
#include "bridge/capability_bridge/device_diagnostics.hpp"
#include "bridge/capability_bridge/optional_reads.hpp"
#include "capability_fake.hpp"

namespace halvora::testing {
namespace {

using models::BridgeCommand;
using models::ResponseMeta;
using nlohmann::json;
namespace cb = capability_bridge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CapabilityBridge : public ::testing::Test, public DeviceStateFixture {};

json device_not_open(const std::string& vendor) {
  return {{"vendor", vendor}, {"supported", true},        {"success", false},
          {"data", nullptr},  {"error", "DeviceNotOpen"}, {"meta", nullptr}};
}

TEST(NormalizeOptionalReply, RewritesOnlyAClaimOfSupportThatNamesTheFeatureUnsupported) {
  const ResponseMeta meta{-3, "no such call", "odapi_x", "ocean:7"};
  struct Case {
    Reply<double> in;
    Reply<double> out;
    std::string line;
  };
  const std::string fields_tail =
      ", session_id=Some(\"ocean:7\"), meta=Some(ResponseMeta { vendor_error_code: Some(-3), "
      "vendor_error_message: Some(\"no such call\"), raw_function: Some(\"odapi_x\"), session_id: "
      "Some(\"ocean:7\") })\n";
  const Case cases[] = {
      {{VendorKind::Ocean, false, false, {}, BridgeErrorKind::UnsupportedFeature, meta},
       {VendorKind::Ocean, false, false, {}, BridgeErrorKind::UnsupportedFeature, meta},
       "bridge optional capability unsupported: vendor=Ocean, capability=GetTemperature, "
       "supported=false, success=false, error=Some(UnsupportedFeature)" +
           fields_tail},
      {{VendorKind::Ocean, true, true, 3.5, BridgeErrorKind::UnsupportedFeature, meta},
       {VendorKind::Ocean, false, false, {}, BridgeErrorKind::UnsupportedFeature, meta},
       "bridge optional capability normalized malformed unsupported: vendor=Ocean, "
       "capability=GetTemperature, supported=true, success=true, error=Some(UnsupportedFeature)" +
           fields_tail},
      {{VendorKind::Tolvex, true, false, {}, BridgeErrorKind::Timeout, {}},
       {VendorKind::Tolvex, true, false, {}, BridgeErrorKind::Timeout, {}},
       ""},
      {{VendorKind::Tolvex, false, false, 1.0, {}, {}},
       {VendorKind::Tolvex, false, false, 1.0, {}, {}},
       "bridge optional capability unsupported: vendor=Tolvex, capability=GetTemperature, "
       "supported=false, success=false, error=None, session_id=None, meta=None\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto out = cb::normalize_optional_reply(BridgeCommand::GetTemperature, c.in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(models::to_json_text(out), models::to_json_text(c.out));
  }
}

TEST(NormalizeOptionalReply, QuotesAndControlCharactersOfTheSessionIdAreEscaped) {
  Reply<Unit> reply{VendorKind::Ocean,
                    false,
                    false,
                    {},
                    BridgeErrorKind::UnsupportedFeature,
                    ResponseMeta{{}, {}, {}, "a\"b\nc\\"}};
  ::testing::internal::CaptureStderr();
  cb::normalize_optional_reply(BridgeCommand::SetTecEnabled, reply);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bridge optional capability unsupported: vendor=Ocean, capability=SetTecEnabled, "
            "supported=false, success=false, error=Some(UnsupportedFeature), "
            "session_id=Some(\"a\\\"b\\nc\\\\\"), meta=Some(ResponseMeta { vendor_error_code: "
            "None, vendor_error_message: None, raw_function: None, session_id: "
            "Some(\"a\\\"b\\nc\\\\\") })\n");
}

TEST_F(CapabilityBridge, EachOperationCallsItsAdapterOperationOnceAndLogsItsOwnCapability) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  const auto unsupported = Reply<Unit>::not_offered(VendorKind::Ocean);
  device.pixel_count = unsupported.without_data<std::uint32_t>();
  device.coefficients = unsupported.without_data<std::vector<double>>();
  device.temperature = unsupported.without_data<double>();
  device.write = unsupported;
  device.selected_range = unsupported.without_data<models::SpectrumData>();
  using Op = std::function<void(SharedAppService&)>;
  const std::vector<std::tuple<Op, std::string, std::string>> cases = {
      {[](auto& s) { cb::active_get_pixel_count(s); }, "get_pixel_count", "GetPixelCount"},
      {[](auto& s) { cb::active_get_wavelength_coefficients(s); }, "get_wavelength_coefficients",
       "GetWavelengthCoefficients"},
      {[](auto& s) { cb::active_get_temperature(s); }, "get_temperature", "GetTemperature"},
      {[](auto& s) { cb::active_set_saturation_check_enabled(s, false); },
       "set_saturation_check_enabled(false)", "SetSaturationCheckEnabled"},
      {[](auto& s) { cb::active_set_tec_temperature_setpoint(s, -12.25); },
       "set_tec_temperature_setpoint(-12.25)", "SetTecTemperatureSetpoint"},
      {[](auto& s) { cb::active_set_tec_enabled(s, true); }, "set_tec_enabled(true)",
       "SetTecEnabled"},
      {[](auto& s) { cb::active_selected_range_acquisition(s, 401.5, 402.5); },
       "selected_range_acquisition(401.5,402.5)", "SelectedRangeAcquisition"},
  };
  for (const auto& [op, call, capability] : cases) {
    device.calls.clear();
    ::testing::internal::CaptureStderr();
    op(*shared_app_service().lock());
    std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(device.calls, std::vector<std::string>{call});
    EXPECT_NE(line.find("capability=" + capability + ", "), std::string::npos) << line;
  }
}

TEST_F(CapabilityBridge, SelectedRangeCarriesTheAdaptersVendorAndLosesDataWhenMalformed) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  auto reply = cb::active_selected_range_acquisition(*shared_app_service().lock(), 400, 401);
  ASSERT_TRUE(reply.data);
  EXPECT_EQ(models::to_json_text(*reply.data),
            R"({"vendor":"Ocean","wavelengths_nm":[400.0],"intensities":[5.0,6.0]})");
  device.selected_range.error = BridgeErrorKind::UnsupportedFeature;
  ::testing::internal::CaptureStderr();
  reply = cb::active_selected_range_acquisition(*shared_app_service().lock(), 400, 401);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(reply.data);
  EXPECT_FALSE(reply.supported);
}

TEST_F(CapabilityBridge, WithoutSessionTheReadsAnswerDeviceNotOpenSilently) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(
      json::parse(models::to_json_text(cb::active_get_pixel_count(*shared_app_service().lock()))),
      device_not_open("Tolvex"));
  EXPECT_EQ(call("get_active_device_capabilities"), device_not_open("Tolvex"));
  EXPECT_EQ(call("get_active_device_diagnostics"), device_not_open("Tolvex"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CapabilityBridge, TheCoefficientsCommandPassesTheNormalisation) {
  ScriptedAdapter& device = open_scripted(VendorKind::Tolvex);
  device.coefficients =
      Reply<std::vector<double>>::failure(VendorKind::Tolvex, BridgeErrorKind::UnsupportedFeature);
  ::testing::internal::CaptureStderr();
  json answer = call("get_active_wavelength_coefficients");
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["supported"], false);
  EXPECT_EQ(line.rfind("bridge optional capability normalized malformed unsupported: "
                       "vendor=Tolvex, capability=GetWavelengthCoefficients, supported=true",
                       0),
            0u)
      << line;
}

// ---------------------------------------------------------------------------------------------
// The matrix

const std::vector<std::string> kRowCapabilities = {
    "GetPixelCount",      "GetWavelengthCoefficients",
    "GetTemperature",     "GetSaturationCheckEnabled",
    "GetSaturationState", "GetTecEnabled",
    "GetTecTemperature",  "GetTecStableState"};

TEST(CapabilityMatrix, ThirtyFourEntriesWithTiersAndVendors) {
  const auto& matrix = cb::capability_matrix();
  ASSERT_EQ(matrix.size(), 34u);
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(matrix[i].capability), i);
    auto tier = i < 14   ? models::CapabilityTier::Core
                : i < 28 ? models::CapabilityTier::Optional
                         : models::CapabilityTier::Extension;
    EXPECT_EQ(matrix[i].tier, tier) << i;
  }
  using V = std::vector<VendorKind>;
  const V both{VendorKind::Ocean, VendorKind::Tolvex}, ocean{VendorKind::Ocean},
      tolvex{VendorKind::Tolvex};
  EXPECT_EQ(matrix[0].supported_vendors, both);
  EXPECT_EQ(matrix[14].supported_vendors, ocean);
  // The Tolvex adapter answers the coefficients itself, so the matrix lists it.
  EXPECT_EQ(matrix[15].supported_vendors, both);
  EXPECT_EQ(matrix[16].supported_vendors, ocean);
  EXPECT_EQ(matrix[25].supported_vendors, ocean);
  // No adapter acquires a selected range or keeps settings on the device.
  EXPECT_EQ(matrix[26].supported_vendors, V{});
  EXPECT_EQ(matrix[27].supported_vendors, V{});
  EXPECT_EQ(matrix[28].supported_vendors, tolvex);
  EXPECT_EQ(matrix[32].supported_vendors, tolvex);
  EXPECT_EQ(matrix[33].supported_vendors, ocean);
}

TEST_F(CapabilityBridge, ATolvexSessionIsAskedOnlyForTheCoefficients) {
  ScriptedAdapter& device = open_scripted(VendorKind::Tolvex);
  json answer = call("get_active_device_capabilities");
  ASSERT_EQ(answer["success"], true) << answer;
  EXPECT_EQ(answer["vendor"], "Tolvex");
  ASSERT_EQ(answer["data"].size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const json& row = answer["data"][i];
    EXPECT_EQ(row["capability"], kRowCapabilities[i]);
    EXPECT_EQ(row["tier"], "Optional");
    EXPECT_EQ(row["supported"], i == 1) << row;
  }
  EXPECT_EQ(device.calls, std::vector<std::string>{"get_wavelength_coefficients"});
  std::string text =
      models::to_json_text(cb::active_device_capabilities(*shared_app_service().lock()));
  EXPECT_EQ(
      text.substr(text.find("[{"), text.find("},") + 1 - text.find("[{")),
      R"([{"key":"pixel_count","label":"像素数","capability":"GetPixelCount","tier":"Optional","supported":false,"notes":"像素数为可选能力，不支持时统一返回 UnsupportedFeature"})");
  EXPECT_EQ(answer["data"][1]["notes"],
            "标定系数由 Ocean 与 Tolvex 提供真实 optional 桥接；设备不支持时统一返回 "
            "UnsupportedFeature");
}

TEST_F(CapabilityBridge, AnOceanReadCountsUnlessItDeclines) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  json all = call("get_active_device_capabilities");
  for (const json& row : all["data"]) EXPECT_EQ(row["supported"], true) << row;
  EXPECT_EQ(device.calls.size(), 8u);

  const Reply<bool> cases[] = {
      Reply<bool>::not_offered(VendorKind::Ocean),
      Reply<bool>::failure(VendorKind::Ocean, BridgeErrorKind::UnsupportedFeature),
      Reply<bool>::failure(VendorKind::Ocean, BridgeErrorKind::Timeout),
  };
  const bool expected[] = {false, false, true};
  for (std::size_t i = 0; i < 3; ++i) {
    device.tec_stable = cases[i];
    EXPECT_EQ(call("get_active_device_capabilities")["data"][7]["supported"], expected[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

TEST_F(CapabilityBridge, DiagnosticsShowEveryValueAndNumbersThatAreNotFiniteAsNull) {
  ScriptedAdapter& device = open_scripted(VendorKind::Ocean);
  device.coefficients = device.ok<std::vector<double>>({190.0, kNaN});
  device.tec_temperature = device.ok(std::numeric_limits<double>::infinity());
  EXPECT_EQ(
      models::to_json_text(cb::active_device_diagnostics(*shared_app_service().lock())),
      R"({"vendor":"Ocean","supported":true,"success":true,"data":[{"key":"pixel_count","label":"像素数","state":"value","value":2048,"message":null},)"
      R"({"key":"wavelength_coefficients","label":"波长系数","state":"value","value":[190.0,null],"message":null},)"
      R"({"key":"temperature","label":"设备温度","state":"value","value":21.5,"message":null},)"
      R"({"key":"saturation_check_enabled","label":"饱和检查开关","state":"value","value":true,"message":null},)"
      R"({"key":"saturation_state","label":"当前饱和状态","state":"value","value":false,"message":null},)"
      R"({"key":"tec_enabled","label":"TEC 启用状态","state":"value","value":true,"message":null},)"
      R"({"key":"tec_temperature","label":"TEC 当前温度","state":"value","value":null,"message":null},)"
      R"({"key":"tec_stable_state","label":"TEC 稳定状态","state":"value","value":false,"message":null}],"error":null,"meta":null})");
}

TEST_F(CapabilityBridge, DiagnosticRowsTellFailedFromUnsupported) {
  ScriptedAdapter& device = open_scripted(VendorKind::Tolvex);
  const ResponseMeta with_message{{}, "sensor busy", {}, {}};
  struct Case {
    Reply<double> reply;
    std::string state;
    json message;
  };
  const Case cases[] = {
      {Reply<double>::failure(VendorKind::Tolvex, BridgeErrorKind::Timeout), "failed", "读取失败"},
      {{VendorKind::Tolvex, true, false, {}, {}, {}}, "failed", "读取失败"},
      {Reply<double>::failure(VendorKind::Tolvex, BridgeErrorKind::Timeout, with_message), "failed",
       "sensor busy"},
      {Reply<double>::failure(VendorKind::Tolvex, BridgeErrorKind::UnsupportedFeature,
                              with_message),
       "unsupported", "不支持"},
      {Reply<double>::vendor_function_missing(VendorKind::Tolvex, "quz_get_temperature",
                                              "Tolvex SDK has no matching optional API", "s"),
       "unsupported", "不支持"},
      {{VendorKind::Tolvex, false, true, 3.0, {}, {}}, "value", nullptr},
  };
  for (const auto& c : cases) {
    device.temperature = c.reply;
    json row = call("get_active_device_diagnostics")["data"][2];
    EXPECT_EQ(row["state"], c.state) << row;
    EXPECT_EQ(row["message"], c.message) << row;
    EXPECT_EQ(row["value"], c.state == "value" ? json(3.0) : json(nullptr));
  }
}

}  // namespace
}  // namespace halvora::testing
