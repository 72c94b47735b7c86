// The Tolvex extension commands against a recording stand-in for the device library's exports:
// which payloads reach the device, what the answers hold, and in which key order.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "adapters/tolvex/tolvex_extensions.hpp"

namespace halvora::tolvex {
namespace {

using nlohmann::json;

// What reached the stand-in library; one instance at a time, reached by plain C callbacks.
struct Calls {
  // Empty means the DAC export was not called, which a plain zero could not show because zero is a
  // valid code.
  std::optional<std::uint16_t> dac_sent;
  std::optional<int> flash_read_length;
  std::optional<int> flash_write_length;
  QuzStatus status = 0;
};
// A lambda without captures can become a C function pointer but carries no state, so the exports
// reach the fixture's record through this pointer. It must be set before any export runs.
Calls* g_calls = nullptr;

// Maps export names to function pointers kept as void*. The unary plus turns each lambda into the
// pointer that reinterpret_cast needs. quz_get_xenon_mode is absent, which is what makes
// tolvex.xenon get_mode answer UnsupportedFeature.
const std::map<std::string, void*>& exports_without_xenon() {
  static const std::map<std::string, void*> table = {
      {"quz_set_dac_voltage", reinterpret_cast<void*>(+[](std::uint16_t code) -> QuzStatus {
         // Recorded before the status is returned, so a call that fails still counts as having
         // reached the device.
         g_calls->dac_sent = code;
         return g_calls->status;
       })},
      {"quz_get_xenon_pulse", reinterpret_cast<void*>(+[](std::uint32_t* p, std::uint32_t* h) {
         *p = 2000;
         *h = 10;
         return QuzStatus{0};
       })},
      {"quz_get_flash_write_protect", reinterpret_cast<void*>(+[](int* open) -> QuzStatus {
         *open = 1;
         return 0;
       })},
      {"quz_flash_read", reinterpret_cast<void*>(+[](int, std::uint8_t* b, int n) -> QuzStatus {
         g_calls->flash_read_length = n;
         // Writes at most three bytes and no more than n. With n = 2 the buffer gets 1, 2 and the
         // result is 2; with n = 64 it gets 1, 2, 3 and the result is 3.
         for (int i = 0; i < n && i < 3; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
         // The result is a byte count, not a zero status.
         return n < 3 ? n : 3;
       })},
      {"quz_flash_write", reinterpret_cast<void*>(+[](int, const std::uint8_t*, int n) {
         // A write of no bytes is recorded as 0, which differs from a write that was refused.
         g_calls->flash_write_length = n;
         return QuzStatus{0};
       })},
      {"quz_set_external_trigger_config",
       reinterpret_cast<void*>(+[](std::uint8_t, std::uint8_t, std::uint8_t) { return 0; })},
  };
  return table;
}

class Exports : public ExportTable {
 public:
  // A name missing from the table gives null, which is how the caller learns that the library
  // lacks the function.
  void* find(const char* name) const override {
    auto it = exports_without_xenon().find(name);
    return it == exports_without_xenon().end() ? nullptr : it->second;
  }
};

class TolvexExtensionCalls : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the pointer refers to a live, empty record. Each
  // test has its own fixture and therefore its own record.
  TolvexExtensionCalls() { g_calls = &calls; }
  ~TolvexExtensionCalls() override { g_calls = nullptr; }
  // The reply as the command writes it, data keys in byte order.
  std::string call(const std::string& ns, const std::string& command, json payload) {
    auto reply = extensions.call_extension(ns, command, std::move(payload));
    // The reply is rebuilt around ordered JSON without its data, so the next line has to put the
    // data back. A failure has none and is written with null.
    auto written = reply.without_data<models::OrderedJson>();
    if (reply.data) written.data = models::sorted_value(*reply.data);
    return models::to_json_text(written);
  }

  Calls calls;
  TolvexSdk sdk{"/opt/fake/libquz.so", std::make_shared<Exports>()};
  std::string session_id = "TXA001";
  // Declared last because it is built from sdk and session_id, and members are initialised in
  // declaration order.
  TolvexExtensions extensions{sdk, session_id};
};

// The answer for a bad payload on a known command: still supported, and without the meta that an
// unknown route carries.
const std::string kRefused =
    R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"InvalidParameter","meta":null})";

TEST_F(TolvexExtensionCalls, DacPayloadsOutsideTwelveBitsNeverReachTheDevice) {
  struct Case {
    json payload;
    std::optional<std::uint16_t> sent;
  };
  // 4095 is the largest twelve-bit code. Cut to sixteen bits, 65536 would become 0 and -1 would
  // become 65535, so the range has to be checked on the JSON number before it is narrowed.
  const std::vector<Case> cases = {
      {{{"dac_value", 4095}}, 4095},          {{{"dac_value", 0}}, 0},
      {{{"dac_value", 4096}}, std::nullopt},  {{{"dac_value", 65535}}, std::nullopt},
      {{{"dac_value", 65536}}, std::nullopt}, {{{"dac_value", -1}}, std::nullopt},
      {{{"dac_value", 1.5}}, std::nullopt},   {{{"dac_value", "10"}}, std::nullopt},
      {json::array({4095}), std::nullopt},    {json(nullptr), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, the 0 sent by the second case would still be there when 4096 is refused.
    calls.dac_sent.reset();
    const std::string answer = call("tolvex.dac", "set_voltage", c.payload);
    EXPECT_EQ(calls.dac_sent, c.sent) << c.payload;
    if (c.sent) {
      EXPECT_EQ(answer,
                R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"dac_value":)" +
                    std::to_string(*c.sent) + R"(},"error":null,"meta":null})");
    } else {
      EXPECT_EQ(answer, kRefused) << c.payload;
    }
  }
}

// A max_len that is missing, not a number or negative falls back to 64, while one above 1024 is
// refused. Written elements must lie in 0 to 255, and an empty array is a valid write of length 0.
TEST_F(TolvexExtensionCalls, FlashLengthsAreBoundedBySectorSize) {
  struct Case {
    const char* command;
    json payload;
    std::optional<int> read_length;
    std::optional<int> write_length;
  };
  // One element over the limit, each a valid byte, so the length alone is the ground for refusal.
  const json big = json(std::vector<int>(1025, 7));
  const std::vector<Case> cases = {
      {"read_sector", {{"sector", 3}}, 64, {}},
      {"read_sector", {{"sector", 3}, {"max_len", "x"}}, 64, {}},
      {"read_sector", {{"sector", 3}, {"max_len", -1}}, 64, {}},
      {"read_sector", {{"sector", 3}, {"max_len", 1024}}, 1024, {}},
      {"read_sector", {{"sector", 3}, {"max_len", 1025}}, {}, {}},
      {"read_sector", {{"sector", 65536}}, {}, {}},
      {"write_sector", {{"sector", 0}, {"data", json::array()}}, {}, 0},
      {"write_sector", {{"sector", 0}, {"data", std::vector<int>(1024, 1)}}, {}, 1024},
      {"write_sector", {{"sector", 0}, {"data", big}}, {}, {}},
      {"write_sector", {{"sector", 0}, {"data", {1, 256}}}, {}, {}},
      {"write_sector", {{"sector", 0}, {"data", {1, -1}}}, {}, {}},
  };
  for (const auto& c : cases) {
    calls = Calls{};
    const std::string answer = call("tolvex.flash", c.command, c.payload);
    EXPECT_EQ(calls.flash_read_length, c.read_length) << c.payload;
    EXPECT_EQ(calls.flash_write_length, c.write_length) << c.payload;
    // A case that expects neither length is one the command must refuse before touching the
    // library.
    if (!c.read_length && !c.write_length) {
      EXPECT_EQ(answer, kRefused) << c.payload;
    }
  }
  EXPECT_EQ(
      call("tolvex.flash", "read_sector", {{"sector", 3}, {"max_len", 2}}),
      R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"data":[1,2],"sector":3},"error":null,"meta":null})");
  EXPECT_EQ(
      call("tolvex.flash", "write_sector", {{"sector", 9}, {"data", {1, 2, 255}}}),
      R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"sector":9,"written":3},"error":null,"meta":null})");
}

TEST_F(TolvexExtensionCalls, AnswersSayWhatTheDeviceDoes) {
  EXPECT_EQ(
      call("tolvex.xenon", "get_pulse", nullptr),
      R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"high_10ns":10,"period_10ns":2000},"error":null,"meta":null})");
  // The guard byte opens writes; the answer must not read as a protection.
  EXPECT_EQ(
      call("tolvex.flash", "get_write_protect", json::array()),
      R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"writes_open":true},"error":null,"meta":null})");
  for (const auto& entry : tolvex_extension_commands()) {
    if (entry.namespace_ == "tolvex.flash" && entry.command.find("protect") != std::string::npos) {
      EXPECT_EQ(entry.label.find("Enable"), std::string::npos) << entry.label;
    }
  }
  // Adding or removing a command means changing this count.
  EXPECT_EQ(tolvex_extension_commands().size(), 14u);
  EXPECT_EQ(
      call("tolvex.trigger", "set_config",
           {{"enabled", true}, {"trigger_type", 2}, {"scan_count", 255}}),
      R"({"vendor":"Tolvex","supported":true,"success":true,"data":{"enabled":true,"scan_count":255,"trigger_type":2},"error":null,"meta":null})");
  // The number 1 is not taken for true.
  EXPECT_EQ(call("tolvex.trigger", "set_config",
                 {{"enabled", 1}, {"trigger_type", 2}, {"scan_count", 1}}),
            kRefused);
  // high_10ns is missing. The table has no export for setting the pulse either, yet the answer is
  // InvalidParameter, so the payload is judged before the function is looked up.
  EXPECT_EQ(call("tolvex.xenon", "set_pulse", {{"period_10ns", 5}}), kRefused);
}

TEST_F(TolvexExtensionCalls, MissingFunctionsAndUnlistedRoutesCarryTheirMeta) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      call("tolvex.xenon", "get_mode", nullptr),
      R"({"vendor":"Tolvex","supported":false,"success":false,"data":null,"error":"UnsupportedFeature",)"
      R"("meta":{"vendor_error_code":null,"vendor_error_message":"Tolvex extension command unsupported: namespace=tolvex.xenon, command=get_mode","raw_function":"quz_get_xenon_mode","session_id":"TXA001"}})");
  EXPECT_EQ(
      call("tolvex.dac", "get_mode", nullptr),
      R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"InvalidParameter",)"
      R"("meta":{"vendor_error_code":null,"vendor_error_message":"Unknown extension route: namespace=tolvex.dac, command=get_mode","raw_function":null,"session_id":"TXA001"}})");
  // Ends the capture begun before both calls, so the one text holds the lines of the missing
  // function and of the unknown route.
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("tolvex extension unsupported: session_id=TXA001, namespace=tolvex.xenon, "
                     "command=get_mode, raw_function=quz_get_xenon_mode, meta=ResponseMeta {"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tolvex extension route invalid: session_id=TXA001, namespace=tolvex.dac"),
            std::string::npos);

  calls.status = -9;  // other kinds pass through without meta
  EXPECT_EQ(
      call("tolvex.dac", "set_voltage", {{"dac_value", 1}}),
      R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"Timeout","meta":null})");
}

}  // namespace
}  // namespace halvora::tolvex
