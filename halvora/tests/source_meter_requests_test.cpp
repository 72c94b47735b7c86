// Request decoding: the object and array forms and the exact refusal texts the page shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/source_meter/requests.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;

namespace {

// Folds a decode result into one string so that accepted and refused inputs fit the same table.
// The text must be well-formed JSON: json::parse throws on a syntax error before decode runs, so
// the tables hold only inputs that parse.
template <class F>
std::string error_of(F decode, const char* text) {
  auto d = decode(json::parse(text));
  return d ? std::string("decoded") : d.error();
}

// Both members are bare pointers, which is enough because the tables fill them with string
// literals that live as long as the program.
struct Case {
  const char* json;
  const char* expected;  // "decoded" or the refusal text
};

}  // namespace

TEST(SourceMeterRequests, ConnectRequestForms) {
  // An absent and a null baudRate both decode. 9600.0 is refused despite its whole value because
  // the parser stores it as floating point, and 4294967296 is one past the largest u32. In array
  // form the fifth element, the baud rate, may be left off the end, while three elements stop at
  // the required resource. Keys match by case, so ModelId counts as an unknown key and modelId as
  // absent.
  const Case cases[] = {
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r"})", "decoded"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","baudRate":null})", "decoded"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","baudRate":115200})", "decoded"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","baudRate":9600.0})",
       "invalid type: floating point `9600.0`, expected u32"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","baudRate":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","baudRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["m","p","visa","r"])", "decoded"},
      {R"(["m","p","visa"])",
       "invalid length 3, expected struct SourceMeterConnectRequest with 5 elements"},
      {R"(["m","p","visa","r",9600,1])", "invalid length 6, expected fewer elements in array"},
      {R"({})", "missing field `modelId`"},
      {R"({"ModelId":"m","protocolId":"p","commType":"visa","resource":"r"})", "missing field `modelId`"},
      {R"("text")", "invalid type: string \"text\", expected struct SourceMeterConnectRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(sm::decode_connect_request, c.json), c.expected) << c.json;

  // error_of drops the decoded value, so the four-element array is decoded again to show that the
  // omitted baud rate stays empty and does not turn into 0.
  auto d = sm::decode_connect_request(json::parse(R"(["m","p","visa","r"])"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d.value().baud_rate.has_value());
}

TEST(SourceMeterRequests, OptionalBeforeRequiredAndFieldOrder) {
  // The length in the refusal is the position where decoding stopped, not the array's own size.
  // With four elements, the optional fifth is passed over as absent and the required sixth fails,
  // so the text says 5. A null holds the optional place when a later element is needed.
  const Case output[] = {
      {R"(["m","p","visa","r"])", "invalid length 5, expected struct SourceMeterOutputRequest with 6 elements"},
      {R"(["m","p","visa","r","smua"])", "invalid length 5, expected struct SourceMeterOutputRequest with 6 elements"},
      {R"(["m","p","visa","r",null,true])", "decoded"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","enabled":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"modelId":"m","protocolId":"p","commType":"visa","resource":"r","enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : output) EXPECT_EQ(error_of(sm::decode_output_request, c.json), c.expected) << c.json;

  // Eight of nine elements decode because the last is optional. Four elements report 5, since
  // index 4 may be absent and index 5 may not; seven elements report 7 because index 7 is
  // required.
  const Case apply[] = {
      {R"(["m","p","visa","r",null,"voltage",1,10])", "decoded"},
      {R"(["m","p","visa","r"])", "invalid length 5, expected struct SourceMeterApplySourceRequest with 9 elements"},
      {R"(["m","p","visa","r",null,"voltage",1])",
       "invalid length 7, expected struct SourceMeterApplySourceRequest with 9 elements"},
  };
  for (const auto& c : apply) EXPECT_EQ(error_of(sm::decode_apply_source_request, c.json), c.expected) << c.json;

  // A wrong type is reported ahead of an absent field: the second row lacks modelId, yet the text
  // names the string given for sourceLevel. Where several fields are absent, as in the first row,
  // channel is named first. An empty modelId and the unknown key x both decode, so a check on
  // content has to come after decoding.
  const Case read[] = {
      {R"({"modelId":"m","protocolId":"p","commType":"c","resource":"r"})", "missing field `channel`"},
      {R"({"protocolId":"p","commType":"c","resource":"r","channel":"a","sourceMode":"v","sourceLevel":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"modelId":"m","protocolId":"p","commType":"c","resource":"r","channel":5,"sourceMode":"v","sourceLevel":"1"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"modelId":"","protocolId":"p","commType":"c","resource":"r","channel":"a","sourceMode":"v","sourceLevel":1,"x":{"y":[]}})",
       "decoded"},
      {"null", "invalid type: null, expected struct SourceMeterReadRequest"},
  };
  for (const auto& c : read) EXPECT_EQ(error_of(sm::decode_read_request, c.json), c.expected) << c.json;

  // The integer 1 is accepted for an f64 field, unlike the string "1" above. The table checks
  // messages alone, so the converted value is checked here.
  auto level = sm::decode_read_request(json::parse(R"(["m","p","c","r","a","voltage",1])"));
  ASSERT_TRUE(level);
  EXPECT_EQ(level.value().source_level, 1.0);
}

TEST(SourceMeterRequests, CommandLists) {
  // An empty list decodes, and refusing it is left to validate_write_commands. A null is not taken
  // as an absent or empty list, because commands is a required sequence.
  const Case cases[] = {
      {R"({"modelId":"m","protocolId":"p","commType":"c","resource":"r","commands":[]})", "decoded"},
      {R"({"modelId":"m","protocolId":"p","commType":"c","resource":"r","commands":["*RST",5]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"modelId":"m","protocolId":"p","commType":"c","resource":"r","commands":null})",
       "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(sm::decode_command_request, c.json), c.expected) << c.json;
}

namespace {

// Holds the required members and none of the optional ones, so a test can erase or add a single
// key and know what caused the result. Each call parses a new object, which keeps edits in one
// case out of the next.
json pulse_object() {
  return json::parse(R"({"modelId":"keithley2636b","protocolId":"keithley2600-tsp","commType":"visa",
    "resource":"r","channel":"smua","sourceMode":"voltage","baseLevel":0,"pulseLevel":1,
    "compliance":10,"onMs":1,"offMs":9,"count":5,"preDelayMs":0,"samplePositionPercent":50,
    "endAction":"off","sampleMode":"single"})");
}

// Builds the array form from the same values as pulse_object. The key list follows the positions
// the decoder reads; a nullptr marks an optional place, index 4 and indexes 10 to 17, which is
// sent as null.
json pulse_array(std::size_t length) {
  json a = json::array();
  json required = pulse_object();
  const char* keys[] = {"modelId", "protocolId", "commType", "resource", nullptr, "channel",
                        "sourceMode", "baseLevel", "pulseLevel", "compliance", nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "onMs", "offMs",
                        "count", "preDelayMs", "samplePositionPercent", "endAction", "sampleMode"};
  for (std::size_t i = 0; i < length; ++i) {
    // The bound is tested first because keys has 25 entries and length may reach 33. The lookup on
    // a non-const json object would insert null for an unknown key, so a misspelt name here would
    // send null without any error.
    a.push_back(i < 25 && keys[i] ? required[keys[i]] : json(nullptr));
  }
  return a;
}

}  // namespace

TEST(SourceMeterRequests, PulseSequence) {
  auto object = pulse_object();
  auto ok = sm::decode_pulse_sequence_request(object);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok.value().nplc || ok.value().list_rows || ok.value().wave_type);

  // Null in an optional field, even a list, must decode just as the absent fields did above.
  object["runId"] = nullptr;
  object["listRows"] = nullptr;
  object["baudRate"] = 9600;
  EXPECT_TRUE(sm::decode_pulse_sequence_request(object));

  // onMs is erased first and stays erased, so the second check has two absent fields. It expects
  // channel, showing that the earlier field in the request order is reported and not the one
  // removed first.
  auto missing = pulse_object();
  missing.erase("onMs");
  EXPECT_EQ(sm::decode_pulse_sequence_request(missing).error(), "missing field `onMs`");
  missing.erase("channel");
  EXPECT_EQ(sm::decode_pulse_sequence_request(missing).error(), "missing field `channel`");

  auto rows = pulse_object();
  rows["listRows"] = json::object();
  EXPECT_EQ(sm::decode_pulse_sequence_request(rows).error(), "invalid type: map, expected a sequence");
  // The same row is written as an array and as an object with its keys in another order. Equal
  // fields prove that array places mean level, on time, off time and count.
  rows["listRows"] = json::parse(R"([[3,10,90,5],{"count":5,"level":3,"offMs":90,"onMs":10}])");
  auto two = sm::decode_pulse_sequence_request(rows);
  ASSERT_TRUE(two);
  const auto& r = *two.value().list_rows;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].level, r[1].level);
  EXPECT_EQ(r[0].on_ms, r[1].on_ms);
  EXPECT_EQ(r[0].off_ms, r[1].off_ms);
  EXPECT_EQ(r[0].count, r[1].count);
  rows["listRows"] = json::parse(R"([[3,10,90]])");
  EXPECT_EQ(sm::decode_pulse_sequence_request(rows).error(),
            "invalid length 3, expected struct SourceMeterPulseListRowRequest with 4 elements");
  rows["listRows"] = json::parse(R"([{}])");
  EXPECT_EQ(sm::decode_pulse_sequence_request(rows).error(), "missing field `level`");
  rows["listRows"] = json::parse(R"([7])");
  EXPECT_EQ(sm::decode_pulse_sequence_request(rows).error(),
            "invalid type: integer `7`, expected struct SourceMeterPulseListRowRequest");

  auto count = pulse_object();
  count["count"] = 2.5;
  EXPECT_EQ(sm::decode_pulse_sequence_request(count).error(),
            "invalid type: floating point `2.5`, expected u32");

  // Seven trailing places are optional, so 25 elements suffice, and 24 lack sampleMode. With 11,
  // places 11 to 17 pass as absent and onMs at index 18 fails, hence 18 in the text. With 4, index
  // 4 is passed over and channel at index 5 fails. At 33 the array exceeds the 32 places.
  const std::pair<std::size_t, const char*> lengths[] = {
      {25, "decoded"},
      {24, "invalid length 24, expected struct SourceMeterPulseSequenceRequest with 32 elements"},
      {11, "invalid length 18, expected struct SourceMeterPulseSequenceRequest with 32 elements"},
      {4, "invalid length 5, expected struct SourceMeterPulseSequenceRequest with 32 elements"},
      {33, "invalid length 33, expected fewer elements in array"},
  };
  for (auto [length, expected] : lengths) {
    auto d = sm::decode_pulse_sequence_request(pulse_array(length));
    EXPECT_EQ(d ? std::string("decoded") : d.error(), expected) << length;
  }
}
