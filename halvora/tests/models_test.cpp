// Byte-exact JSON of the envelope and its records, and the identifier decoders' refusals.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/capability_records.hpp"
#include "bridge/models/payload_records.hpp"

using namespace halvora::models;
using nlohmann::json;

// Compares the bridge's records with their JSON, character for character, so key order, explicit
// nulls and number forms are all part of the contract. Responses wrapped in the envelope come
// first, then bare records, then the diagnostic text forms. The last tests go the other way, from
// parsed JSON to identifiers, and check the exact refusal message of each rejected input. The
// tests share no state and can run in any order.
TEST(Envelope, GoldenTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Each text is produced while the table below is being built, so an exception from the writer
    // would end the test before the first comparison.
    std::string text;
    const char* expected;
  };
  // The supported and success flags are independent. A device that is not open keeps supported
  // true because the vendor offers the function, while a feature not offered or a missing vendor
  // function sets both to false. Absent values are written as null and their keys are never
  // dropped, so a reader can rely on the same six keys in each of these envelopes.
  const Case cases[] = {
      {"setter success", to_json_text(BridgeResponse<Unit>::ok(VendorKind::Tolvex, Unit{})),
       R"({"vendor":"Tolvex","supported":true,"success":true,"data":null,"error":null,"meta":null})"},
      {"device not open carries the selected vendor",
       to_json_text(BridgeResponse<std::uint32_t>::device_not_open(VendorKind::Ocean)),
       R"({"vendor":"Ocean","supported":true,"success":false,"data":null,"error":"DeviceNotOpen","meta":null})"},
      {"not offered", to_json_text(BridgeResponse<Unit>::not_offered(VendorKind::Ocean)),
       R"({"vendor":"Ocean","supported":false,"success":false,"data":null,"error":"UnsupportedFeature","meta":null})"},
      {"vendor function missing, negative code",
       to_json_text(BridgeResponse<double>::vendor_function_missing(
           VendorKind::Tolvex, "quz_get_temp", "missing \"export\"", "tolvex:1", -7)),
       R"({"vendor":"Tolvex","supported":false,"success":false,"data":null,"error":"UnsupportedFeature","meta":{"vendor_error_code":-7,"vendor_error_message":"missing \"export\"","raw_function":"quz_get_temp","session_id":"tolvex:1"}})"},
      {"unknown extension route",
       to_json_text(BridgeResponse<json>::unknown_extension_route(VendorKind::Tolvex, "a.b", "c",
                                                                   "s1")),
       R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"InvalidParameter","meta":{"vendor_error_code":null,"vendor_error_message":"Unknown extension route: namespace=a.b, command=c","raw_function":null,"session_id":"s1"}})"},
      {"state unavailable", to_json_text(BridgeResponse<Unit>::state_unavailable()),
       R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"SdkInternalError","meta":null})"},
      {"doubles: shortest, whole values keep .0, non-finite as null",
       to_json_text(BridgeResponse<SpectrumData>::ok(
           VendorKind::Tolvex, SpectrumData{{700.0, 0.1, 1e-7, nan}, {inf, -2.5, 123456789.0}})),
       R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"wavelengths_nm":[700.0,0.1,1e-07,null],"intensities":[null,-2.5,123456789.0]},"error":null,"meta":null})"},
      {"vendor stays first before the record's own vendor",
       to_json_text(BridgeResponse<VendorSpectrum>::ok(
           VendorKind::Ocean, VendorSpectrum{VendorKind::Ocean, std::vector<double>{400.5}, {}})),
       R"({"vendor":"Ocean","supported":true,"success":true,"data":{"vendor":"Ocean","wavelengths_nm":[400.5],"intensities":null},"error":null,"meta":null})"},
      {"free JSON data is written with sorted keys",
       to_json_text(BridgeResponse<json>::ok(
           VendorKind::Tolvex, json::parse(R"({"b":1,"a":{"z":true,"y":[{"d":1,"c":2}]}})"))),
       R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"a":{"y":[{"c":2,"d":1}],"z":true},"b":1},"error":null,"meta":null})"},
      {"text escaping", to_json_text(BridgeResponse<std::string>::ok(VendorKind::Tolvex,
                                                                       "C:\\a\"\n\x01光")),
       "{\"vendor\":\"Tolvex\",\"supported\":true,\"success\":true,\"data\":\"C:\\\\a\\\"\\n\\u0001光\",\"error\":null,\"meta\":null}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// The bytes FF and FE occur nowhere in valid UTF-8. Building the response does not check the text,
// so the failure appears only when it is written, and a caller of to_json_text must be ready for
// the exception.
TEST(Envelope, InvalidUtf8IsAWriterFailure) {
  auto response = BridgeResponse<std::string>::ok(VendorKind::Tolvex, "\xff\xfe");
  EXPECT_THROW(to_json_text(response), nlohmann::json::exception);
}

TEST(Records, GoldenTexts) {
  // Values are given by position, so a new field in the middle of the record would shift those
  // after it. Two different causes give null here: the stored settings are empty optionals, while
  // avg_ms is a NaN. The whole number 10.0 keeps its decimal part, but the integer counts have
  // none.
  SpectrumBenchmark bench{5, 2048, 1000, std::nullopt, 2, std::nullopt, std::nullopt,
                          10.0, std::nan(""), 1.5, 3.0};
  // Has a capability and no namespace; the failed row below is the reverse. Both keys are written
  // in either case, one of them as null.
  CapabilityTestDefinition definition{"get_pixel_count", "像素数", BridgeCapabilityLevel::level2,
                                      BridgeCommand::GetPixelCount, std::nullopt,
                                      {VendorKind::Ocean, VendorKind::Tolvex}, "n"};
  CapabilityTestRow failed{"k", "l", BridgeCapabilityLevel::level3, std::nullopt, "tolvex.dac",
                           CapabilityTestState::failed, std::nullopt, "boom", "0"};
  // The unit is given before celsius but comes out after it, because the JSON library keeps object
  // keys sorted. The record's own keys are not sorted: key and label come before state and value.
  DeviceDiagnosticRow diagnostic{"temp", "温度", DiagnosticState::value,
                                 json::parse(R"({"unit":"C","celsius":21.5})"), std::nullopt};
  EXPECT_EQ(to_json_text(DeviceInfo{"TV-1", {}, {}, {}}),
            R"({"model":"TV-1","serial_number":null,"detector_serial_number":null,"firmware_version":null})");
  EXPECT_EQ(to_json_text(bench),
            R"({"iterations":5,"pixel_count":2048,"runtime_integration_time_us":1000,"stored_integration_time_us":null,"runtime_average_count":2,"stored_average_count":null,"stored_smoothing_width":null,"total_ms":10.0,"avg_ms":null,"min_ms":1.5,"max_ms":3.0})");
  EXPECT_EQ(to_json_text(DeviceEntry{VendorKind::Tolvex, "FT1", "Tolvex FT1", {}}),
            R"({"vendor":"Tolvex","id":"FT1","label":"Tolvex FT1","serial_number":null})");
  EXPECT_EQ(to_json_text(InstallStatus{true, "ok", {"a", "b"}}),
            R"({"installed":true,"message":"ok","debug_lines":["a","b"]})");
  EXPECT_EQ(to_json_text(ExtensionCommand{"ocean.tec", "get", "读取"}),
            R"({"namespace":"ocean.tec","command":"get","label":"读取"})");
  // An empty list is written as [] here, unlike the null that VendorSpectrum gives for absent
  // intensities in the envelope test.
  EXPECT_EQ(to_json_text(DeviceSpectrum{"FT1", {}, {}}),
            R"({"id":"FT1","wavelengths_nm":[],"intensities":[]})");
  EXPECT_EQ(to_json_text(definition),
            R"({"key":"get_pixel_count","label":"像素数","level":"level2","capability":"GetPixelCount","namespace":null,"supported_vendors":["Ocean","Tolvex"],"notes":"n"})");
  EXPECT_EQ(to_json_text(failed),
            R"({"key":"k","label":"l","level":"level3","capability":null,"namespace":"tolvex.dac","state":"failed","value":null,"message":"boom","last_tested_at":"0"})");
  EXPECT_EQ(to_json_text(diagnostic),
            R"({"key":"temp","label":"温度","state":"value","value":{"celsius":21.5,"unit":"C"},"message":null})");
  EXPECT_EQ(to_json_text(CapabilityRow{"k", "l", BridgeCommand::OceanTecAdvanced,
                                       CapabilityTier::Extension, true, "n"}),
            R"({"key":"k","label":"l","capability":"OceanTecAdvanced","tier":"Extension","supported":true,"notes":"n"})");
}

TEST(Records, DiagnosticForms) {
  // The diagnostic form is not JSON: field names are unquoted, present values are wrapped in Some
  // and absent ones are None. Quotes inside a text are escaped, so the message keeps clear bounds.
  ResponseMeta meta{-3, "bad \"thing\"", std::nullopt, "s"};
  EXPECT_EQ(diagnostic_text(meta),
            R"(ResponseMeta { vendor_error_code: Some(-3), vendor_error_message: Some("bad \"thing\""), raw_function: None, session_id: Some("s") })");
  EXPECT_EQ(diagnostic_text(std::optional<ResponseMeta>{}), "None");
  EXPECT_EQ(diagnostic_text(DeviceSelector{UsbIndex{3}}), "UsbIndex(3)");
  // The serial number holds one backslash, and the diagnostic text doubles it.
  EXPECT_EQ(diagnostic_text(DeviceSelector{SerialNumber{"a\\b"}}), R"(SerialNumber("a\\b"))");
}

// Shared by the decoder tests. A null refusal means the input must be accepted; otherwise the
// error must equal the refusal in full. The decoded value itself is not compared, and the input is
// printed on failure to tell the table rows apart.
template <class T>
void expect_outcome(const Decoded<T>& decoded, const char* refusal, const char* input) {
  EXPECT_EQ(bool(decoded), refusal == nullptr) << input;
  if (refusal) {
    EXPECT_EQ(decoded.error(), refusal) << input;
  }
}

TEST(Identifiers, Decoders) {
  struct Case {
    const char* input;
    const char* refusal;  // nullptr: accepted
  };
  // A vendor may be a plain string or a map whose single key is the name with null as its value.
  // Names are case-sensitive, so tolvex is refused, and a map with two keys is refused even though
  // both are known.
  const Case vendors[] = {
      {R"("Tolvex")", nullptr},
      {R"({"Ocean":null})", nullptr},
      {R"("tolvex")", "unknown variant `tolvex`, expected `Tolvex` or `Ocean`"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
      {R"({"Ocean":null,"Tolvex":null})", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : vendors) {
    auto decoded = decode_vendor_kind(json::parse(c.input));
    expect_outcome(decoded, c.refusal, c.input);
  }
  const Case levels[] = {
      {R"("level3")", nullptr},
      {R"("Level1")", "unknown variant `Level1`, expected one of `level1`, `level2`, `level3`"},
  };
  for (const auto& c : levels) {
    auto decoded = decode_capability_level(json::parse(c.input));
    expect_outcome(decoded, c.refusal, c.input);
  }
  // A selector needs a payload, so the bare name UsbIndex is refused although it is a known
  // variant. The index must fit 32 unsigned bits: 0 and 4294967295 pass, while -1 and 4294967296
  // are refused as invalid values. The text "0" is not converted to a number and is refused as an
  // invalid type.
  const Case selectors[] = {
      {R"({"UsbIndex":0})", nullptr},
      {R"({"UsbIndex":4294967295})", nullptr},
      {R"({"VendorDeviceId":"FT1"})", nullptr},
      {R"("UsbIndex")", "invalid type: unit variant, expected newtype variant"},
      {R"({"UsbIndex":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"UsbIndex":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"UsbIndex":"0"})", "invalid type: string \"0\", expected u32"},
      {R"({"SerialNumber":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Usb":1})",
       "unknown variant `Usb`, expected one of `UsbIndex`, `SerialNumber`, `VendorDeviceId`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"([1])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : selectors) {
    auto decoded = decode_device_selector(json::parse(c.input));
    expect_outcome(decoded, c.refusal, c.input);
  }
  // The table above checks only acceptance, so this reads one payload back. It also proves which
  // alternative was chosen, since std::get throws when the variant holds another.
  EXPECT_EQ(std::get<UsbIndex>(decode_device_selector(json::parse(R"({"UsbIndex":7})")).value())
                .index,
            7u);
}

TEST(ExtensionDescriptors, SixInTableOrder) {
  std::vector<std::string> names;
  for (const auto& d : builtin_extension_descriptors()) names.push_back(d.namespace_);
  // Comparing whole vectors fixes the order as well as the content, so a moved, added or repeated
  // descriptor fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"tolvex.xenon", "tolvex.trigger", "tolvex.dac",
                                             "tolvex.flash", "tolvex.serial", "ocean.tec"}));
}
