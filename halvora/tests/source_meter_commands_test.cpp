// Connect, apply source, output, query, raw writes, read once and sweep point through the
// dispatcher against the simulated instruments (1 kOhm resistors on every channel).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/measurement.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "source_meter_command_fixture.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

bool has_entry(const char* operation, const char* level = nullptr) {
  for (const auto& e : sm::source_meter_log_snapshot()) {
    if (e.operation == operation && (level == nullptr || e.level == level)) return true;
  }
  return false;
}

}  // namespace

TEST_F(SourceMeterCommandTest, ConnectKeepsSwitchesAndReportsTheLanguage) {
  auto first =
      call("source_meter_connect", target(k2450, "keithley2450", "keithley2450-scpi", " USB "));
  ASSERT_TRUE(first["success"]) << first.dump();
  EXPECT_EQ(first["data"]["idn"], "KEITHLEY INSTRUMENTS,MODEL 2450,04512345,1.7.12b");
  EXPECT_EQ(first["data"]["commandSet"], "TSP");
  EXPECT_EQ(first["data"]["protocolId"], "keithley2450-scpi");
  EXPECT_EQ(sent(k2450), (Lines{"*IDN?", "*LANG?"}));

  sm::source_meter_log_clear();
  auto again = call("source_meter_connect", target(k2450, "keithley2450", "other"));
  EXPECT_EQ(again["data"]["protocolId"], "other");  // a TSP answer changes nothing
  EXPECT_FALSE(has_entry("viOpen"));
  EXPECT_FALSE(has_entry("viSetAttribute"));

  // Another resource: the old session is closed before the new one opens.
  sm::source_meter_log_clear();
  auto scpi = call("source_meter_connect", target(k2450Scpi, "keithley2450", "keithley2450-tsp"));
  EXPECT_EQ(scpi["data"]["commandSet"], "SCPI");
  EXPECT_EQ(scpi["data"]["protocolId"], "keithley2450-tsp");
  auto ops = log_operations();
  auto close = std::find(ops.begin(), ops.end(), "viClose");
  ASSERT_NE(close, ops.end());
  EXPECT_LT(close - ops.begin(), std::find(ops.begin(), ops.end(), "viOpen") - ops.begin());

  auto keysight =
      call("source_meter_connect", target(k2900, "keysight2912", "keysight2900-scpi", "gpib"));
  EXPECT_TRUE(keysight["data"]["commandSet"].is_null());
  EXPECT_EQ(sent(k2900), (Lines{"*IDN?"}));

  for (const char* comm : {"lan", ""}) {
    sm::source_meter_log_clear();
    auto refused =
        call("source_meter_connect", target(k2400, "keithley2400", "keithley2400-scpi", comm));
    EXPECT_EQ(error_code(refused), "UnsupportedTransport");
    EXPECT_EQ(error_message(refused),
              "当前真实通信通过 VISA 打开 USB/RS232/GPIB 资源；LAN/TCP 尚未接入");
    EXPECT_FALSE(has_entry("resolve-resource"));
  }
  EXPECT_EQ(call("source_meter_disconnect")["data"], true);
  EXPECT_EQ(open_handles(), 0u);
  EXPECT_EQ(
      call("source_meter_disconnect"),
      json::parse(R"({"supported":true,"success":true,"data":true,"error":null,"meta":null})"));
}

TEST_F(SourceMeterCommandTest, ConnectSetsTheSerialRateAndAppliesANewOneOnReconnect) {
  auto baud = [&] { return hook<std::uint64_t (*)(const char*)>("visa_sim_baud")(k2400); };
  auto request = target("COM3", "keithley2400", "keithley2400-scpi", "serial");
  request["baudRate"] = 14400;  // not a rate the link offers: the serial default
  ASSERT_TRUE(call("source_meter_connect", request)["success"]);
  EXPECT_EQ(baud(), 9600u);
  request["baudRate"] = 57600;
  auto reconnect = call("source_meter_connect", request);
  ASSERT_TRUE(reconnect["success"]);
  EXPECT_EQ(reconnect["data"]["resource"], k2400);
  EXPECT_EQ(baud(), 57600u);

  // A refused time-out attribute is logged and the connect goes on.
  call("source_meter_disconnect");
  reconfigure({{"failCall", "viSetAttribute"}});
  sm::source_meter_log_clear();
  EXPECT_TRUE(
      call("source_meter_connect", target(k2900, "keysight2912", "keysight2900-scpi"))["success"]);
  EXPECT_TRUE(has_entry("viSetAttribute", "error"));
}

TEST(SourceMeterBuilders, ApplySourceTextsPerCommandSet) {
  struct Case {
    const char* protocol;
    std::optional<std::string> channel;
    const char* mode;
    double level, compliance;
    std::optional<std::string> range;
    Lines expected;
  };
  const Case cases[] = {
      {"keithley2400-scpi",
       "smuc",
       "voltage",
       1.5,
       20,
       std::nullopt,
       {"SOUR:FUNC VOLT", "SOUR:VOLT:RANG:AUTO ON", "SOUR:VOLT 1.500000000000e0",
        "SOUR:VOLT:ILIM 2.000000000000e-2", "SENS:FUNC \"CURR\""}},
      {"keithley2450-scpi",
       std::nullopt,
       "voltage",
       0,
       20,
       " High ",
       {"SOUR:FUNC VOLT", "SOUR:VOLT:RANG:AUTO OFF", "SOUR:VOLT:RANG 2.000000000000e2",
        "SOUR:VOLT 0.000000000000e0", "SOUR:VOLT:ILIM 2.000000000000e-2", "SENS:FUNC \"CURR\""}},
      {"keithley2450-tsp",
       std::nullopt,
       "current",
       10,
       5,
       "low",
       {"smu.source.func = smu.FUNC_DC_CURRENT", "smu.source.autorange = smu.OFF",
        "smu.source.range = 1.000000000000e-3", "smu.source.level = 1.000000000000e-2",
        "smu.source.vlimit.level = 5.000000000000e0", "smu.measure.func = smu.FUNC_DC_VOLTAGE"}},
      {"keithley2600-tsp",
       " CH2 ",
       "current",
       -5,
       2,
       "5",
       {"smub.source.func = smub.OUTPUT_DCAMPS", "smub.source.autorangei = smub.AUTORANGE_OFF",
        "smub.source.rangei = 5.000000000000e-3", "smub.source.leveli = -5.000000000000e-3",
        "smub.source.limitv = 2.000000000000e0"}},
      {"keithley2600-tsp",
       std::nullopt,
       "Voltage",
       1,
       1,
       "mid",  // not "voltage": 10, not 20
       {"smua.source.func = smua.OUTPUT_DCVOLTS", "smua.source.autorangev = smua.AUTORANGE_OFF",
        "smua.source.rangev = 1.000000000000e1", "smua.source.levelv = 1.000000000000e0",
        "smua.source.limiti = 1.000000000000e-3"}},
  };
  for (const auto& c : cases) {
    auto built =
        sm::apply_source_commands(c.protocol, c.channel, c.mode, c.level, c.compliance, c.range);
    ASSERT_TRUE(built) << c.protocol << built.failure().message;
    EXPECT_EQ(built.value(), c.expected) << c.protocol;
  }
  for (const char* range : {"auto", "AUTO", "", "0", "-2", "abc", "inf", "nan"}) {
    EXPECT_EQ(sm::range_preset_value(range, "voltage"), std::nullopt) << range;
  }
  auto channel =
      sm::apply_source_commands("keithley2600-tsp", "smuc", "voltage", 1, 1, std::nullopt);
  EXPECT_EQ(channel.failure().message, "2600 TSP 通道无效：smuc，只能使用 smua 或 smub");
  auto nan = sm::apply_source_commands("keithley2400-scpi", std::nullopt, "voltage",
                                       std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt);
  EXPECT_EQ(nan.failure().message, "源表参数不是有效数字");
}

TEST_F(SourceMeterCommandTest, ApplyOutputAndReadOnEveryCommandSet) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* channel;
    const char* output_on;
  };
  const Case cases[] = {
      {k2400, "keithley2400", "keithley2400-scpi", "smuc", "OUTP ON"},
      {k2900, "keysight2912", "keysight2900-scpi", "smua", "OUTP ON"},
      {k2450Scpi, "keithley2450", "", "smua", "OUTP ON"},  // the language query picks SCPI
      {k2450, "keithley2450", "keithley2450-tsp", "smua", "smu.source.output = smu.ON"},
      {k2600, "keithley2636", "keithley2600-tsp", "b", "smub.source.output = smub.OUTPUT_ON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    auto apply = target(c.resource, c.model, c.protocol);
    apply.update({{"channel", c.channel},
                  {"sourceMode", "voltage"},
                  {"sourceLevel", 2},
                  {"compliance", 100}});
    ASSERT_TRUE(call("source_meter_apply_source", apply)["success"]);
    auto output = target(c.resource, c.model, c.protocol);
    output.update({{"channel", c.channel}, {"enabled", true}});
    ASSERT_TRUE(call("source_meter_set_output", output)["success"]);
    EXPECT_EQ(sent(c.resource).back(), c.output_on);

    auto read = target(c.resource, c.model, c.protocol);
    read.update({{"channel", c.channel}, {"sourceMode", "voltage"}, {"sourceLevel", 2}});
    auto vi = call("source_meter_read_once", read);
    ASSERT_TRUE(vi["success"]) << vi.dump();
    EXPECT_NEAR(vi["data"]["voltage"].get<double>(), 2, 1e-9);
    EXPECT_NEAR(vi["data"]["currentMa"].get<double>(), 2, 1e-6);
    EXPECT_NEAR(vi["data"]["rawReading"].get<double>(), 0.002, 1e-9);

    // A voltage reading goes to `voltage`, a resistance to neither, whatever the source.
    read["measureFunction"] = "V";
    auto v = call("source_meter_read_once", read)["data"];
    EXPECT_NEAR(v["voltage"].get<double>(), 2, 1e-9);
    EXPECT_EQ(v["currentMa"], 0);
    read["measureFunction"] = "r";
    auto r = call("source_meter_read_once", read)["data"];
    EXPECT_NEAR(r["rawReading"].get<double>(), 1000, 1e-6);
    EXPECT_EQ(r["voltage"], 2);
    EXPECT_EQ(r["currentMa"], 0);
  }
  EXPECT_EQ(open_handles(), 0u);

  auto off = target(k2600, "keithley2636", "keithley2600-tsp");
  off["enabled"] = false;
  call("source_meter_set_output", off);
  EXPECT_EQ(sent(k2600).back(), "smua.source.output = smua.OUTPUT_OFF");
  off["channel"] = "";
  EXPECT_EQ(error_message(call("source_meter_set_output", off)),
            "2600 TSP 通道无效：，只能使用 smua 或 smub");
}

TEST_F(SourceMeterCommandTest, ReadOnceExchangesAndParseFailures) {
  auto read = target(k2450, "keithley2450", "keithley2450-tsp");
  read.update({{"channel", "smuc"},
               {"sourceMode", "voltage"},
               {"sourceLevel", 0},
               {"measureFunction", "i"}});
  ASSERT_TRUE(call("source_meter_read_once", read)["success"]);
  EXPECT_EQ(sent(k2450),
            (Lines{"smu.measure.func = smu.FUNC_DC_CURRENT", "print(smu.measure.read())"}));
  read["measureFunction"] = nullptr;
  ASSERT_TRUE(call("source_meter_read_once", read)["success"]);
  EXPECT_EQ(sent(k2450),
            (Lines{"smu.measure.func = smu.FUNC_DC_CURRENT", "print(smu.measure.read())",
                   "smu.measure.func = smu.FUNC_DC_VOLTAGE", "print(smu.measure.read())"}));

  auto scpi = target(k2400, "keithley2400", "keithley2400-scpi");
  scpi.update({{"channel", "x"},
               {"sourceMode", "current"},
               {"sourceLevel", 1.5},
               {"measureFunction", "r"}});
  auto current = call("source_meter_read_once", scpi);
  EXPECT_EQ(sent(k2400), (Lines{"SENS:FUNC \"VOLT\"", "READ?"}));  // a current source reads volts
  EXPECT_EQ(current["data"]["currentMa"], 1.5);

  // Replies that hold no number; the 2600 one-number reply.
  EXPECT_EQ(sm::parse_source_meter_reading("word 3").value(), 3);
  EXPECT_EQ(sm::parse_source_meter_reading("-1.5e-3,+2.0").value(), -0.0015);
  EXPECT_EQ(sm::parse_source_meter_reading(" 1.234E-03A ").failure().message,
            "无法从源表响应中解析读数：1.234E-03A");
  auto tsp = target(k2600, "keithley2636", "keithley2600-tsp");
  tsp.update({{"channel", "smua"}, {"sourceMode", "voltage"}, {"sourceLevel", 0}});
  auto write = target(k2600, "keithley2636", "");
  write["commands"] = {"function print() end"};  // the instrument now prints nothing
  ASSERT_TRUE(call("source_meter_write_commands", write)["success"]);
  auto silent = call("source_meter_read_once", tsp);
  EXPECT_EQ(error_code(silent), "VisaError");
  EXPECT_EQ(silent["meta"]["raw_function"], "viRead");
  EXPECT_EQ(sm::source_meter_log_snapshot().back().level, "error");

  // Nothing answers at all: the read's failure, logged once as the reply's error entry.
  reconfigure({{"noReply", true}});
  sm::source_meter_log_clear();
  auto timeout = call("source_meter_read_once", tsp);
  EXPECT_EQ(error_message(timeout), "VISA 调用失败：viRead，状态码 -1073807339");
  EXPECT_EQ(open_handles(), 0u);
}

TEST_F(SourceMeterCommandTest, QueryAndRawWrites) {
  auto query = target(k2900, "keysight2912", "unknown-protocol");
  query["command"] = "  *IDN?  ";
  auto idn = call("source_meter_query_command", query);
  EXPECT_EQ(idn["data"]["command"], "*IDN?");
  EXPECT_EQ(idn["data"]["response"], "Keysight Technologies,B2912A,MY51234567,5.0.2030.0000");
  EXPECT_EQ(sm::source_meter_log_snapshot()[2].message, "protocol=unknown-protocol command=*IDN?");

  sm::source_meter_log_clear();
  query["command"] = "   ";
  EXPECT_EQ(error_message(call("source_meter_query_command", query)),
            "VISA query command cannot be empty");
  EXPECT_FALSE(has_entry("query-command"));

  auto write = target(k2900, "keysight2912", "p");
  write["commands"] = {"OUTP ON", "  ", " SOUR:VOLT 1 "};
  ASSERT_TRUE(call("source_meter_write_commands", write)["success"]);
  EXPECT_EQ(sent(k2900), (Lines{"*IDN?", "OUTP ON", "SOUR:VOLT 1"}));
  write["commands"] = {" "};
  EXPECT_EQ(error_message(call("source_meter_write_commands", write)),
            "VISA write command list cannot be empty");
  EXPECT_TRUE(sent(k2900).empty());
}

TEST_F(SourceMeterCommandTest, SweepPointOnEveryCommandSet) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* function;
    Lines expected;
    double voltage, current_ma, raw;
  };
  // Each instrument is a voltage source at 1.5 V into 1 kOhm after its point.
  const Case cases[] = {
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "i",
       {"SOUR:VOLT 1.500000000000e0", "READ?"},
       1.5,
       1.5,
       0.0015},
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "v",
       {"SOUR:VOLT 1.500000000000e0", "SENS:FUNC \"VOLT\"", "READ?"},
       1.5,
       0,
       1.5},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       "r",
       {"smu.source.level = 1.500000000000e0", "smu.measure.func = smu.FUNC_RESISTANCE",
        "print(smu.measure.read())"},
       1.5,
       0,
       1000},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       "VI",
       {"smu.source.level = 1.500000000000e0", "smu.measure.func = smu.FUNC_DC_CURRENT",
        "print(smu.measure.read())", "smu.measure.func = smu.FUNC_DC_VOLTAGE",
        "print(smu.measure.read())"},
       1.5,
       1.5,
       0.0015},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       "r",
       {"smub.source.levelv = 1.500000000000e0", "print(smub.measure.r())"},
       1.5,
       0,
       1000},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       "vi",
       {"smub.source.levelv = 1.500000000000e0", "print(smub.measure.v(), smub.measure.i())"},
       1.5,
       1.5,
       0.0015},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.function);
    auto apply = target(c.resource, c.model, c.protocol);
    apply.update(
        {{"channel", "smub"}, {"sourceMode", "voltage"}, {"sourceLevel", 0}, {"compliance", 100}});
    call("source_meter_apply_source", apply);
    auto on = target(c.resource, c.model, c.protocol);
    on.update({{"channel", "smub"}, {"enabled", true}});
    call("source_meter_set_output", on);
    sent(c.resource);

    auto point = target(c.resource, c.model, c.protocol);
    point.update({{"channel", "smub"},
                  {"sourceMode", "voltage"},
                  {"sourceLevel", 1.5},
                  {"compliance", 7},
                  {"measureFunction", c.function}});
    auto reading = call("source_meter_sweep_point", point);
    ASSERT_TRUE(reading["success"]) << reading.dump();
    EXPECT_EQ(sent(c.resource), c.expected);
    EXPECT_NEAR(reading["data"]["voltage"].get<double>(), c.voltage, 1e-9);
    EXPECT_NEAR(reading["data"]["currentMa"].get<double>(), c.current_ma, 1e-6);
    EXPECT_NEAR(reading["data"]["rawReading"].get<double>(), c.raw, 1e-9);
  }

  // Levels that are not numbers are refused on every command set before anything is logged
  // or sent; so is an unknown 2600 channel.
  for (const char* protocol : {"keithley2400-scpi", "keithley2450-tsp", "keithley2600-tsp"}) {
    sm::SourceMeterSweepPointRequest r{"keithley2636",
                                       protocol,
                                       "usb",
                                       k2600,
                                       "smua",
                                       "current",
                                       std::numeric_limits<double>::infinity(),
                                       0,
                                       std::nullopt};
    sm::source_meter_log_clear();
    auto refused = sm::source_meter_sweep_point_impl(r);
    ASSERT_FALSE(refused) << protocol;
    EXPECT_EQ(refused.failure().message, "源表扫描点不是有效数字");
    r.source_level = 1;
    r.channel = "c";
    if (sm::command_set_kind(protocol) == sm::CommandSetKind::Tsp2600) {
      EXPECT_EQ(sm::source_meter_sweep_point_impl(r).failure().code,
                sm::SourceMeterErrorCode::InvalidParameter);
    }
    EXPECT_FALSE(has_entry("sweep-point"));
    EXPECT_FALSE(has_entry("sweep-point-tsp2600"));
  }
  EXPECT_TRUE(sent(k2600).empty());
}
