// Connect, apply source, output, query, raw writes, read once and sweep point through the
// dispatcher against the simulated instruments (1 kOhm resistors on every channel).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/command_sets.hpp"
#include "commands/source_meter/measurement.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "commands/source_meter/visa_session.hpp"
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

// A TSP setting sent in a script, the first entry it leaves in the error queue, and the setting
// read back: each case starts from what the ones before it left.
struct TspSettingCase {
  const char* resource;
  const char* script;
  const char* error;  // start of the error-queue entry it leaves
  const char* read;   // the setting read back
  double value;
};

void expect_tsp_settings(const std::vector<TspSettingCase>& cases, const char* k2450) {
  for (const auto& c : cases) {
    bool is2600 = std::string(c.resource) != k2450;
    auto error = sm::with_visa_session_query(
        c.resource, {is2600 ? "errorqueue.clear()" : "eventlog.clear()", c.script,
                     is2600 ? "print(errorqueue.next())" : "print(eventlog.next())"});
    ASSERT_TRUE(error) << c.script;
    EXPECT_EQ(error.value().rfind(c.error, 0), 0u) << c.script << ": " << error.value();
    auto setting = sm::with_visa_session_query(c.resource, {c.read});
    ASSERT_TRUE(setting) << c.read;
    EXPECT_NEAR(sm::parse_source_meter_readings(setting.value()).value()[0], c.value, 1e-9)
        << c.script;
  }
}

}  // namespace

TEST_F(SourceMeterCommandTest, ConnectKeepsSwitchesAndReportsTheLanguage) {
  auto first =
      call("source_meter_connect", target(k2450, "keithley2450", "keithley2450-scpi", " USB "));
  ASSERT_TRUE(first["success"]) << first.dump();
  EXPECT_EQ(first["data"]["idn"], "KEITHLEY INSTRUMENTS,MODEL 2450,04512345,1.7.12b");
  EXPECT_EQ(first["data"]["commandSet"], "TSP");
  // Asked for SCPI, set to TSP: the instrument's own language is the one that works.
  EXPECT_EQ(first["data"]["protocolId"], "keithley2450-tsp");
  EXPECT_TRUE(has_entry("protocol", "info"));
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
  EXPECT_EQ(scpi["data"]["protocolId"], "keithley2450-scpi");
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
       {":SOUR:FUNC VOLT", ":SOUR:VOLT:RANG:AUTO ON", ":SOUR:VOLT:LEV 1.500000000000e0",
        ":SENS:CURR:PROT 2.000000000000e-2", ":SENS:FUNC \"CURR\""}},
      {"keysight2900-scpi",
       " CH2 ",
       "current",
       10,
       5,
       "low",
       {":SOUR2:FUNC:MODE CURR", ":SOUR2:CURR:RANG:AUTO OFF", ":SOUR2:CURR:RANG 1.000000000000e-3",
        ":SOUR2:CURR 1.000000000000e-2", ":SENS2:VOLT:PROT 5.000000000000e0",
        ":SENS2:FUNC \"VOLT\""}},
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
  EXPECT_EQ(sm::apply_source_commands("keysight2900-scpi", "ch3", "voltage", 1, 1, std::nullopt)
                .failure()
                .message,
            "2900 通道无效：ch3，只能使用 CH1 或 CH2");
  auto nan = sm::apply_source_commands("keithley2400-scpi", std::nullopt, "voltage",
                                       std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt);
  EXPECT_EQ(nan.failure().message, "源表参数不是有效数字");
}

// Every command set drives the channel it names and reads I = V/R from its own resistor.
TEST_F(SourceMeterCommandTest, ApplyOutputAndReadOnEveryCommandSet) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* channel;
    double ohms;
    std::vector<std::string> output_on;  // what switching the output on sends
  };
  const Case cases[] = {
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "smuc",
       k2400Ohms,
       {"*CLS", ":OUTP ON", ":SYST:ERR?"}},
      {k2900,
       "keysight2912",
       "keysight2900-scpi",
       "ch1",
       k2900Ohms[0],
       {"*CLS", ":OUTP1 ON", ":SYST:ERR?"}},
      {k2900,
       "keysight2912",
       "keysight2900-scpi",
       " CH2 ",
       k2900Ohms[1],
       {"*CLS", ":OUTP2 ON", ":SYST:ERR?"}},
      {k2450Scpi,
       "keithley2450",
       "",
       "smua",
       k2450ScpiOhms,  // the language query picks SCPI
       {"*LANG?", "*CLS", "OUTP ON", "SYST:ERR?"}},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       "smua",
       k2450Ohms,
       {"eventlog.clear()", "smu.source.output = smu.ON",
        "print(eventlog.next(eventlog.SEV_ERROR))"}},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       "b",
       k2600Ohms[1],
       {"errorqueue.clear()", "smub.source.output = smub.OUTPUT_ON", "print(errorqueue.next())"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + c.channel);
    auto apply = target(c.resource, c.model, c.protocol);
    apply.update({{"channel", c.channel},
                  {"sourceMode", "voltage"},
                  {"sourceLevel", 2},
                  {"compliance", 100}});
    auto applied = call("source_meter_apply_source", apply);
    ASSERT_TRUE(applied["success"]) << applied.dump();
    sent(c.resource);
    auto output = target(c.resource, c.model, c.protocol);
    output.update({{"channel", c.channel}, {"enabled", true}});
    ASSERT_TRUE(call("source_meter_set_output", output)["success"]);
    EXPECT_EQ(sent(c.resource), c.output_on);

    auto read = target(c.resource, c.model, c.protocol);
    read.update({{"channel", c.channel}, {"sourceMode", "voltage"}, {"sourceLevel", 2}});
    auto vi = call("source_meter_read_once", read);
    ASSERT_TRUE(vi["success"]) << vi.dump();
    EXPECT_NEAR(vi["data"]["voltage"].get<double>(), 2, 1e-9);
    EXPECT_NEAR(vi["data"]["currentMa"].get<double>(), 2000 / c.ohms, 1e-6);
    EXPECT_NEAR(vi["data"]["rawReading"].get<double>(), 2 / c.ohms, 1e-9);

    // A voltage reading goes to `voltage`, a resistance to neither, whatever the source.
    read["measureFunction"] = "V";
    auto v = call("source_meter_read_once", read)["data"];
    EXPECT_NEAR(v["voltage"].get<double>(), 2, 1e-9);
    EXPECT_EQ(v["currentMa"], 0);
    read["measureFunction"] = "r";
    auto r = call("source_meter_read_once", read)["data"];
    EXPECT_NEAR(r["rawReading"].get<double>(), c.ohms, 1e-6);
    EXPECT_EQ(r["voltage"], 2);
    EXPECT_EQ(r["currentMa"], 0);
  }
  EXPECT_EQ(open_handles(), 0u);
  // Channel 2 of the 2912 was driven as channel 2: both channels are on, each at its level.
  auto channel_output =
      hook<int (*)(const char*, std::uint32_t, double*)>("visa_sim_channel_output");
  double level = 0;
  EXPECT_EQ(channel_output(k2900, 1, &level), 1);
  EXPECT_EQ(level, 2);

  auto off = target(k2600, "keithley2636", "keithley2600-tsp");
  off["enabled"] = false;
  sent(k2600);
  call("source_meter_set_output", off);
  EXPECT_EQ(sent(k2600)[1], "smua.source.output = smua.OUTPUT_OFF");
  off["channel"] = "";
  EXPECT_EQ(error_message(call("source_meter_set_output", off)),
            "2600 TSP 通道无效：，只能使用 smua 或 smub");
}

// A write-only operation that the instrument did not take fails with what the instrument said.
TEST_F(SourceMeterCommandTest, WritesFailWhenTheInstrumentRefusesThem) {
  // Channel 2 of a one-channel 2901.
  auto output = target(k2901, "keysight2901", "keysight2900-scpi");
  output.update({{"channel", "ch2"}, {"enabled", true}});
  auto refused = call("source_meter_set_output", output);
  EXPECT_EQ(error_code(refused), "InstrumentError");
  EXPECT_EQ(error_message(refused), "仪器报告错误：-114 Header suffix out of range");

  // A 2450 addressed in the language it is not set to: the commands are not understood, and
  // that is a failure, not a success.
  for (const char* protocol : {"keithley2450-scpi", "keithley2450-tsp"}) {
    SCOPED_TRACE(protocol);
    const char* resource = std::string(protocol) == "keithley2450-scpi" ? k2450 : k2450Scpi;
    auto apply = target(resource, "keithley2450", protocol);
    apply.update({{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 10}});
    EXPECT_FALSE(call("source_meter_apply_source", apply)["success"]);
  }

  // A written command the instrument refuses fails the write, and its error is not blamed on
  // the next operation.
  auto raw = target(k2400, "keithley2400", "keithley2400-scpi");
  raw["commands"] = {":SOUR:VOLT:ILIM 0.1"};  // the 2450's form: the 2400 does not know it
  EXPECT_EQ(error_code(call("source_meter_write_commands", raw)), "InstrumentError");
  auto apply = target(k2400, "keithley2400", "keithley2400-scpi");
  apply.update({{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 10}});
  EXPECT_TRUE(call("source_meter_apply_source", apply)["success"]);

  struct Reply {
    const char* text;
    const char* failure;  // nullptr: no error
  };
  const Reply replies[] = {
      {"0,\"No error\"", nullptr},
      {"+0,\"No error\"\n", nullptr},
      {"0\tQueue Is Empty\t0\t1", nullptr},
      {"-113,\"Undefined header\"", "仪器报告错误：-113 Undefined header"},
      {"-221,\"Settings conflict, limit\"", "仪器报告错误：-221 Settings conflict, limit"},
      {"-285\tTSP Syntax error at line 1\t2\t1", "仪器报告错误：-285 TSP Syntax error at line 1"},
      {"1.5E-03", "仪器报告错误：1.5E-03 "},
      {"", "无法解析仪器错误队列："},
  };
  for (const auto& r : replies) {
    auto outcome = sm::error_queue_outcome(r.text);
    if (r.failure == nullptr) {
      EXPECT_TRUE(outcome) << r.text;
    } else {
      ASSERT_FALSE(outcome) << r.text;
      EXPECT_EQ(outcome.failure().message, r.failure);
    }
  }
}

// A one-channel 2600 has no `smub`: every command that names a channel refuses it before anything
// is sent. The simulated instrument knows its channels from its identity, so a run the program
// cannot tell apart (the 2614 asked for, a 2611B connected) stops where its script touches `smub`.
TEST_F(SourceMeterCommandTest, AOneChannel2600RefusesItsSecondChannelBeforeAnythingIsSent) {
  configure_with_2611();
  const json source = {{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 10}};
  const std::pair<const char*, json> commands[] = {
      {"source_meter_apply_source", source},
      {"source_meter_set_output", {{"enabled", true}}},
      {"source_meter_read_once", source},
      {"source_meter_sweep_point", source},
      {"source_meter_pulse_sequence", json::object()},
  };
  for (const auto& [command, fields] : commands) {
    for (const char* channel : {"smub", " B ", "ch2"}) {
      SCOPED_TRACE(std::string(command) + " " + channel);
      json request = std::string(command) == "source_meter_pulse_sequence"
                         ? pulse(k2611, "keithley2611", "keithley2600-tsp")
                         : target(k2611, "keithley2611", "keithley2600-tsp");
      request.update(fields);
      request["channel"] = channel;
      auto answer = call(command, request);
      EXPECT_EQ(error_code(answer), "InvalidParameter");
      EXPECT_EQ(error_message(answer),
                std::string("Keithley 2611 只有一个通道 smua，不能使用通道 ") + channel);
      EXPECT_TRUE(sent(k2611).empty());
    }
  }
  auto on = target(k2611, "keithley2611", "keithley2600-tsp");
  on.update({{"channel", "smua"}, {"enabled", true}});
  ASSERT_TRUE(call("source_meter_set_output", on)["success"]);
  auto first = target(k2611, "keithley2611", "keithley2600-tsp");
  first.update(source);
  first["channel"] = "smua";
  auto point = call("source_meter_sweep_point", first);
  ASSERT_TRUE(point["success"]) << point.dump();
  EXPECT_NEAR(point["data"]["currentMa"].get<double>(), 1, 1e-9);

  auto reply = sm::with_visa_session_query(k2611, {"print(smub == nil, smua ~= nil)"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value().substr(0, reply.value().find_first_of("\r\n")), "true\ttrue");
  auto run = pulse(k2611, "keithley2614", "keithley2600-tsp");
  run["channel"] = "smub";
  auto refused = call("source_meter_pulse_sequence", run);
  EXPECT_EQ(error_code(refused), "InstrumentError") << refused.dump();
}

// Reads and sweep points run concurrently against one instrument, none connected: every
// answer is the quantity it asked for.
TEST_F(SourceMeterCommandTest, ConcurrentReadsKeepTheirReplies) {
  auto apply = target(k2450Scpi, "keithley2450", "keithley2450-scpi");
  apply.update({{"sourceMode", "voltage"}, {"sourceLevel", 2}, {"compliance", 100}});
  ASSERT_TRUE(call("source_meter_apply_source", apply)["success"]);
  auto on = target(k2450Scpi, "keithley2450", "keithley2450-scpi");
  on["enabled"] = true;
  ASSERT_TRUE(call("source_meter_set_output", on)["success"]);

  constexpr int kReads = 200;
  std::vector<std::optional<double>> raw(kReads);
  std::vector<std::thread> threads;
  std::atomic<int> next{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < kReads; i = next++) {
        sm::SourceMeterReadRequest r{"keithley2450", "keithley2450-scpi", "usb", k2450Scpi,
                                     "smua",         "voltage",           2,     i % 2 ? "v" : "i"};
        auto reading = sm::source_meter_read_once_impl(r);
        if (reading) raw[i] = reading.value().raw_reading;
      }
    });
  }
  for (auto& t : threads) t.join();
  int swapped = 0, failed = 0;
  for (int i = 0; i < kReads; ++i) {
    if (!raw[i]) {
      ++failed;
      continue;
    }
    double expected = i % 2 ? 2.0 : 2.0 / k2450ScpiOhms;
    if (std::fabs(*raw[i] - expected) > 1e-9) ++swapped;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(swapped, 0);
  EXPECT_EQ(open_handles(), 0u);
}

TEST_F(SourceMeterCommandTest, ReadOnceExchangesAndParseFailures) {
  auto read = target(k2450, "keithley2450", "keithley2450-tsp");
  read.update({{"channel", "smuc"},
               {"sourceMode", "voltage"},
               {"sourceLevel", 0},
               {"measureFunction", "i"}});
  const std::string clear = "eventlog.clear()";
  const std::string errors = "print(eventlog.next(eventlog.SEV_ERROR))";
  ASSERT_TRUE(call("source_meter_read_once", read)["success"]);
  EXPECT_EQ(sent(k2450), (Lines{clear, "smu.measure.func = smu.FUNC_DC_CURRENT",
                                "print(smu.measure.read())", errors}));
  read["measureFunction"] = nullptr;
  ASSERT_TRUE(call("source_meter_read_once", read)["success"]);
  EXPECT_EQ(sent(k2450),
            (Lines{clear, "smu.measure.func = smu.FUNC_DC_CURRENT", "print(smu.measure.read())",
                   "smu.measure.func = smu.FUNC_DC_VOLTAGE", "print(smu.measure.read())", errors}));

  auto scpi = target(k2400, "keithley2400", "keithley2400-scpi");
  scpi.update({{"channel", "x"},
               {"sourceMode", "current"},
               {"sourceLevel", 1.5},
               {"measureFunction", "r"}});
  // A 2400 with its output off refuses the reading and never answers it: the instrument's
  // error is the failure, not the time-out.
  auto refused = call("source_meter_read_once", scpi);
  EXPECT_EQ(error_code(refused), "InstrumentError");
  EXPECT_EQ(error_message(refused), "仪器报告错误：+803 Not permitted with OUTPUT off");
  ASSERT_TRUE(sm::with_visa_session_write(k2400, {":OUTP ON"}));
  sent(k2400);
  auto current = call("source_meter_read_once", scpi);
  // A current source reads volts, the one element of the reply.
  EXPECT_EQ(sent(k2400),
            (Lines{"*CLS", ":SENS:FUNC \"VOLT\"", ":FORM:ELEM VOLT", ":READ?", ":SYST:ERR?"}));
  EXPECT_EQ(current["data"]["currentMa"], 1.5);

  // Replies that hold no number; the 2600 one-number reply.
  EXPECT_EQ(sm::parse_source_meter_reading("word 3").value(), 3);
  EXPECT_EQ(sm::parse_source_meter_reading("-1.5e-3,+2.0").value(), -0.0015);
  EXPECT_EQ(sm::parse_source_meter_reading(" 1.234E-03A ").failure().message,
            "无法从源表响应中解析读数：1.234E-03A");
  auto tsp = target(k2600, "keithley2636", "keithley2600-tsp");
  tsp.update({{"channel", "smua"}, {"sourceMode", "voltage"}, {"sourceLevel", 0}});
  auto write = target(k2600, "keithley2636", "keithley2600-tsp");
  // print answers once more (the write's own error-queue read), then never again.
  write["commands"] = {"_p = print", "function print(...) if _p then _p(...) _p = nil end end"};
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

// A reading that comes after its read gave up, on a bus whose clear fails: the error-queue read
// that follows in the same exchange must not take the late reading for the instrument's error,
// and the next reading, once the line is back in step, is a true one and not the late one.
TEST_F(SourceMeterCommandTest, ALateReadingIsNeverTakenForAnotherAnswer) {
  auto request = [&](nlohmann::json fields) {
    auto r = target(k2600, "keithley2636", "keithley2600-tsp", "gpib");
    r.update({{"channel", "smua"}, {"sourceMode", "voltage"}});
    r.update(fields);
    return r;
  };
  ASSERT_TRUE(call("source_meter_apply_source",
                   request({{"sourceLevel", 1}, {"compliance", 100}}))["success"]);
  ASSERT_TRUE(call("source_meter_set_output", request({{"enabled", true}}))["success"]);
  // The reading comes 6 s late; its read gives up after 5 s.
  set_faults({{"lateReplyMs", 6000}, {"failCall", "viClear"}});
  auto late = call("source_meter_read_once", request({{"sourceLevel", 1}}));
  EXPECT_EQ(error_message(late), "VISA 调用失败：viRead，状态码 -1073807339") << late.dump();
  set_faults({{"failCall", "viClear"}});
  ASSERT_TRUE(call("source_meter_apply_source",
                   request({{"sourceLevel", 2}, {"compliance", 100}}))["success"]);
  auto reading = call("source_meter_read_once", request({{"sourceLevel", 2}}));
  ASSERT_TRUE(reading["success"]) << reading.dump();
  EXPECT_NEAR(reading["data"]["currentMa"].get<double>(), 2000 / k2600Ohms[0], 1e-9);
  set_faults({});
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

  auto write = target(k2900, "keysight2912", "keysight2900-scpi");
  write["commands"] = {":OUTP ON", "  ", " :SOUR:VOLT 1 "};
  ASSERT_TRUE(call("source_meter_write_commands", write)["success"]);
  EXPECT_EQ(sent(k2900),
            (Lines{"*IDN?", "*CLS", ":OUTP ON", ":SYST:ERR?", ":SOUR:VOLT 1", ":SYST:ERR?"}));
  write["commands"] = {" "};
  EXPECT_EQ(error_message(call("source_meter_write_commands", write)),
            "VISA write command list cannot be empty");
  EXPECT_TRUE(sent(k2900).empty());
}

// A measurement set-up is taken command by command: a refusal names its command and the
// instrument's error, and is never reported as applied.
TEST_F(SourceMeterCommandTest, WrittenCommandsAreCheckedOneByOne) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    Lines commands;
    const char* refusal;  // nullptr: every command taken
  };
  const Case cases[] = {
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       {":ROUT:TERM FRON", "SENS:VOLT:RSEN OFF", "SENS:CURR:AZER ON"},
       "仪器拒绝命令 SENS:VOLT:RSEN OFF（仪器报告错误：-113 Undefined header）"},
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       {":ROUT:TERM FRON", ":SYST:RSEN ON", ":SENS:CURR:NPLC 0.010", ":SYST:AZER OFF",
        ":SENS:CURR:RANG:AUTO ON", ":SENS:AVER:TCON MOV", ":SENS:AVER:COUN 10", ":SENS:AVER ON",
        ":SOUR:VOLT:RANG:AUTO OFF", ":SOUR:VOLT:RANG 2"},
       nullptr},
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       {":SENS:CURR:NPLC 0.001"},
       "仪器拒绝命令 :SENS:CURR:NPLC 0.001（仪器报告错误：-222 Parameter data out of range）"},
      {k2900,
       "keysight2912",
       "keysight2900-scpi",
       {":SENS2:REM ON", ":SENS2:CURR:NPLC 0.0004", ":SENS2:CURR:RANG:AUTO OFF",
        ":SENS2:CURR:RANG 1.000000e-3", ":SOUR2:CURR:RANG:AUTO ON"},
       nullptr},
      {k2900,
       "keysight2912",
       "keysight2900-scpi",
       {":SENS2:REM ON", "SOUR:VOLT:READ:BACK OFF"},
       "仪器拒绝命令 SOUR:VOLT:READ:BACK OFF（仪器报告错误：-113 Undefined header）"},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       {"smub.measure.nplc = 25.000000", "smua.measure.nplc = 0.001000"},
       nullptr},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       {"smua.measure.nplc = 50.000000"},
       "仪器拒绝命令 smua.measure.nplc = 50.000000（仪器报告错误：-222 Parameter data out of "
       "range）"},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       {"smu.measure.nplc = 0.001000"},
       "仪器拒绝命令 smu.measure.nplc = 0.001000（仪器报告错误：-222 Parameter data out of "
       "range）"},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       {"eventlog.clear()", "smu.measure.nplc = 0.010000"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands.back());
    auto write = target(c.resource, c.model, c.protocol);
    write["commands"] = c.commands;
    auto answer = call("source_meter_write_commands", write);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(answer["success"]) << error_message(answer);
    } else {
      EXPECT_EQ(error_code(answer), "InstrumentError");
      EXPECT_EQ(error_message(answer), c.refusal);
    }
  }

  // Each command is followed by the error query of its command set, and the first refusal ends
  // the list.
  sent(k2400);
  auto refused = target(k2400, "keithley2400", "keithley2400-scpi");
  refused["commands"] = {":SYST:RSEN ON", "SENS:CURR:AZER ON", ":SYST:AZER ON"};
  call("source_meter_write_commands", refused);
  EXPECT_EQ(sent(k2400),
            (Lines{"*CLS", ":SYST:RSEN ON", ":SYST:ERR?", "SENS:CURR:AZER ON", ":SYST:ERR?"}));

  // SCPI on a TSP instrument is refused at once, not waited for until a time-out.
  auto local = target(k2600, "keithley2636", "keithley2600-tsp");
  local["commands"] = {"SYST:LOC"};
  auto answer = call("source_meter_write_commands", local);
  EXPECT_EQ(error_code(answer), "InstrumentError");
  EXPECT_EQ(error_message(answer).rfind("仪器拒绝命令 SYST:LOC（仪器报告错误：-285 ", 0), 0u)
      << error_message(answer);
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
  // Each instrument is a voltage source at 1.5 V into its resistor after its point.
  const std::string cls = "*CLS", err2400 = ":SYST:ERR?";
  const std::string clear2450 = "eventlog.clear()",
                    err2450 = "print(eventlog.next(eventlog.SEV_ERROR))";
  const std::string clear2600 = "errorqueue.clear()", err2600 = "print(errorqueue.next())";
  const double i2400 = 1.5 / k2400Ohms, i2450 = 1.5 / k2450Ohms, i2600 = 1.5 / k2600Ohms[1],
               i2900 = 1.5 / k2900Ohms[1];
  const Case cases[] = {
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "i",
       {cls, ":SOUR:VOLT:LEV 1.500000000000e0", ":SENS:FUNC \"CURR\"", ":FORM:ELEM CURR", ":READ?",
        err2400},
       1.5,
       i2400 * 1000,
       i2400},
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "v",
       {cls, ":SOUR:VOLT:LEV 1.500000000000e0", ":SENS:FUNC \"VOLT\"", ":FORM:ELEM VOLT", ":READ?",
        err2400},
       1.5,
       0,
       1.5},
      {k2900,
       "keysight2912",
       "keysight2900-scpi",
       "vi",
       {cls, ":SOUR2:VOLT 1.500000000000e0", ":SENS2:FUNC \"CURR\"", ":FORM:ELEM:SENS CURR",
        ":MEAS? (@2)", err2400},
       1.5,
       i2900 * 1000,
       i2900},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       "r",
       {clear2450, "smu.source.level = 1.500000000000e0", "smu.measure.func = smu.FUNC_RESISTANCE",
        "print(smu.measure.read())", err2450},
       1.5,
       0,
       k2450Ohms},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       "VI",
       {clear2450, "smu.source.level = 1.500000000000e0", "smu.measure.func = smu.FUNC_DC_CURRENT",
        "print(smu.measure.read())", "smu.measure.func = smu.FUNC_DC_VOLTAGE",
        "print(smu.measure.read())", err2450},
       1.5,
       i2450 * 1000,
       i2450},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       "r",
       {clear2600, "smub.source.levelv = 1.500000000000e0", "print(smub.measure.r())", err2600},
       1.5,
       0,
       k2600Ohms[1]},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       "vi",
       {clear2600, "smub.source.levelv = 1.500000000000e0",
        "print(smub.measure.v(), smub.measure.i())", err2600},
       1.5,
       i2600 * 1000,
       i2600},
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

  // A sweep point after a voltage read still reads the current it reports.
  auto point = target(k2450Scpi, "keithley2450", "keithley2450-scpi");
  point.update({{"channel", "smua"}, {"sourceMode", "voltage"}, {"sourceLevel", 1}});
  auto apply = point;
  apply["compliance"] = 100;
  ASSERT_TRUE(call("source_meter_apply_source", apply)["success"]);
  auto on = target(k2450Scpi, "keithley2450", "keithley2450-scpi");
  on["enabled"] = true;
  call("source_meter_set_output", on);
  point["measureFunction"] = "v";
  EXPECT_NEAR(call("source_meter_read_once", point)["data"]["voltage"].get<double>(), 1, 1e-9);
  point.update({{"measureFunction", "vi"}, {"compliance", 100}});
  auto after = call("source_meter_sweep_point", point);
  EXPECT_NEAR(after["data"]["currentMa"].get<double>(), 1000 / k2450ScpiOhms, 1e-6) << after.dump();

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

// The simulated instruments speak their own dialects: what one does not know is an undefined
// header in its error queue, and each answers as its reference describes.
TEST_F(SourceMeterCommandTest, SimulatedDialectsFollowTheirReferences) {
  struct Case {
    const char* resource;
    const char* command;
    const char* error;  // start of the error-queue entry it leaves
  };
  const Case cases[] = {
      {k2450Scpi, "SOUR:VOLT:ILIMX 0.1", "-113,"},
      {k2450Scpi, "SENS:CURR:PROT 0.1", "-113,"},  // the 2400's compliance
      {k2450Scpi, "SOUR:VOLT:ILIM 0.1", "0,"},
      {k2400, ":SOUR:VOLT:ILIM 0.1", "-113,"},                // the 2450's limit
      {k2400, ":TRIG:BLOC:MEAS 1, \"defbuffer1\"", "-113,"},  // no trigger model
      {k2400, ":SENSE:CURRENT:PROTECTION:LEVEL 0.1", "0,"},
      {k2400, ":FORM:ELEM VOLT,BOGUS", "-224,"},
      {k2900, ":SOUR:FUNC VOLT", "-113,"},  // the 2900 wants FUNC:MODE
      {k2900, ":SOUR3:VOLT 1", "-114,"},
      {k2900, ":SOUR2:FUNC:MODE CURR", "+0,"},
      // Integration time: the 2400 and 2450 refuse what lies outside 0.01 to 10 PLC, the 2900
      // sets its own limit instead.
      {k2400, ":SENS:VOLT:NPLC 11", "-222,"},
      {k2450Scpi, "SENS:CURR:NPLC 0.001", "-222,"},
      {k2450Scpi, "SENS:CURR:NPLC 0.01", "0,"},
      {k2900, ":SENS2:CURR:NPLC 500", "+0,"},
  };
  for (const auto& c : cases) {
    auto reply = sm::with_visa_session_query(c.resource, {"*CLS", c.command, "SYST:ERR?"});
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply.value().rfind(c.error, 0), 0u) << c.command << ": " << reply.value();
  }

  // 2400: READ? answers the element list, five after a reset; compliance holds the current
  // (10 V into 330 Ohm wants 30 mA, the limit is 10 mA).
  auto elements = sm::with_visa_session_query(
      k2400, {"*RST", ":SOUR:VOLT:LEV 10", ":SENS:CURR:PROT 0.01", ":OUTP ON", ":READ?"});
  ASSERT_TRUE(elements);
  EXPECT_EQ(std::count(elements.value().begin(), elements.value().end(), ','), 4)
      << elements.value();
  EXPECT_NEAR(sm::parse_source_meter_readings(elements.value()).value()[1], 0.01, 1e-12);
  // 2900: the channel list picks the channel; the first one is still off.
  auto second =
      sm::with_visa_session_query(k2900, {":SOUR2:FUNC:MODE VOLT", ":SOUR2:VOLT 3", ":OUTP2 ON",
                                          ":FORM:ELEM:SENS CURR", ":MEAS? (@2)"});
  EXPECT_NEAR(sm::parse_source_meter_reading(second.value()).value(), 3 / k2900Ohms[1], 1e-9);
  auto first = sm::with_visa_session_query(k2900, {":MEAS? (@1)"});
  EXPECT_EQ(sm::parse_source_meter_reading(first.value()).value(), 0);
}

// Each simulated model takes the levels and limits its reference gives and refuses the rest
// with its own error, keeping what was set before; SCPI models answer their settings back.
TEST_F(SourceMeterCommandTest, SimulatedInstrumentsKeepTheirRanges) {
  constexpr const char* kKeithley = "-222,\"Parameter data out of range\"";
  constexpr const char* kKeysight = "-222,\"Data out of range\"";
  struct Case {
    const char* resource;
    const char* set;
    const char* error;  // start of the error-queue entry it leaves
    const char* query;  // the setting read back
    double value;
  };
  // In order: each case starts from what the ones before it left.
  const Case cases[] = {
      {k2400, ":SOUR:VOLT:LEV 210", "0,", ":SOUR:VOLT:LEV?", 210},
      {k2400, ":SOUR:VOLT:LEV 500", kKeithley, ":SOUR:VOLT?", 210},
      {k2400, ":SOUR:CURR:LEV -1.05", "0,", ":SOUR:CURR?", -1.05},
      {k2400, ":SOUR:CURR:LEV 3", kKeithley, ":SOUR:CURR:LEV?", -1.05},
      {k2400, ":SENS:CURR:PROT 1.05", "0,", ":SENS:CURR:PROT?", 1.05},
      {k2400, ":SENS:CURR:PROT 5", kKeithley, ":SENS:CURR:PROT:LEV?", 1.05},
      {k2400, ":SENS:VOLT:PROT 300", kKeithley, ":SENS:VOLT:PROT?", 21},
      {k2450Scpi, "SOUR:VOLT -500", kKeithley, "SOUR:VOLT:LEV?", 0},
      {k2450Scpi, "SOUR:VOLT:ILIM 1.05", "0,", "SOUR:VOLT:ILIM?", 1.05},
      {k2450Scpi, "SOUR:VOLT:ILIM 5", kKeithley, "SOUR:VOLT:ILIM?", 1.05},
      {k2450Scpi, "SOUR:CURR:VLIM 211", kKeithley, "SOUR:CURR:VLIM?", 21},
      {k2900, ":SOUR2:CURR 3", "+0,", ":SOUR2:CURR?", 3},  // a 2912 channel sources 3 A
      {k2900, ":SOUR2:CURR 5", kKeysight, ":SOUR2:CURR:LEV?", 3},
      {k2900, ":SOUR1:VOLT 500", kKeysight, ":SOUR1:VOLT?", 0},
      {k2900, ":SENS2:VOLT:PROT 210", "+0,", ":SENS2:VOLT:PROT?", 210},
      {k2900, ":SENS1:CURR:PROT 10.5", kKeysight, ":SENS1:CURR:PROT?", 0.105},
  };
  for (const auto& c : cases) {
    auto error = sm::with_visa_session_query(c.resource, {"*CLS", c.set, "SYST:ERR?"});
    ASSERT_TRUE(error) << c.set;
    EXPECT_EQ(error.value().rfind(c.error, 0), 0u) << c.set << ": " << error.value();
    auto setting = sm::with_visa_session_query(c.resource, {c.query});
    ASSERT_TRUE(setting) << c.query;
    EXPECT_NEAR(sm::parse_source_meter_reading(setting.value()).value(), c.value, 1e-9)
        << c.set << " then " << c.query;
  }
  EXPECT_NEAR(
      sm::parse_source_meter_reading(sm::with_visa_session_query(k2900, {":SOUR1:CURR?"}).value())
          .value(),
      0, 1e-12);  // the other channel

  // TSP: the 2636B refuses with its own codes, the 2450 with the SCPI one; a script goes on after
  // the refused setting.
  expect_tsp_settings(
      {
          {k2600, "smua.source.levelv = 500 smub.source.levelv = 5", "1101\tParameter too big",
           "print(smua.source.levelv, smub.source.levelv)", 0},
          {k2600, "smub.source.leveli = -2", "1102\tParameter too small",
           "print(smub.source.leveli)", 0},
          {k2600, "smub.source.limiti = 1.5", "0\t", "print(smub.source.limiti)", 1.5},
          {k2600, "smub.source.limiti = 10", "1101\tParameter too big", "print(smub.source.limiti)",
           1.5},
          {k2450, "smu.source.level = 500", "-222\tParameter data out of range",
           "print(smu.source.level)", 0},
          {k2450, "smu.source.ilimit.level = 1.05", "0\t", "print(smu.source.ilimit.level)", 1.05},
          {k2450, "smu.source.vlimit.level = 300", "-222\tParameter data out of range",
           "print(smu.source.vlimit.level)", 21},
      },
      k2450);
  auto went_on = sm::with_visa_session_query(k2600, {"print(smub.source.levelv)"});
  EXPECT_EQ(sm::parse_source_meter_reading(went_on.value()).value(), 5);
}

// The 2600B reference manual: a 2611B takes current limits of 10 nA to 3 A, a 2636B 100 pA to
// 1.5 A; a level beyond a fixed source range is taken while the output is off and refused only
// when the output goes on, which then stays off ("Range considerations").
TEST_F(SourceMeterCommandTest, Simulated2600BLimitsAndFixedRangesFollowItsManual) {
  configure_with_2611();
  expect_tsp_settings(
      {
          {k2611, "smua.source.limiti = 2", "0\t", "print(smua.source.limiti)", 2},
          {k2611, "smua.source.limiti = 3", "0\t", "print(smua.source.limiti)", 3},
          {k2611, "smua.source.limiti = 3.5", "1101\tParameter too big",
           "print(smua.source.limiti)", 3},
          {k2611, "smua.source.limiti = 5e-9", "1102\tParameter too small",
           "print(smua.source.limiti)", 3},
          {k2600, "smua.source.limiti = 2", "1101\tParameter too big", "print(smua.source.limiti)",
           0.105},
          {k2600, "smua.source.rangev = 2 smua.source.levelv = 5", "0\t",
           "print(smua.source.levelv)", 5},
          {k2600, "smua.source.output = smua.OUTPUT_ON", "1101\tParameter too big",
           "print(smua.source.output)", 0},
          {k2600, "smua.source.levelv = -2.5 smua.source.output = 1", "1102\tParameter too small",
           "print(smua.source.output)", 0},
          {k2600, "smua.source.levelv = 2 smua.source.output = 1", "0\t",
           "print(smua.source.output)", 1},
          // With the output on the level is refused at once and the one before it stays.
          {k2600, "smua.source.levelv = 5", "1101\tParameter too big", "print(smua.source.levelv)",
           2},
          // The 2450 refuses at once whatever the output.
          {k2450, "smu.source.output = 0 smu.source.range = 2 smu.source.level = 5",
           "-222\tParameter data out of range", "print(smu.source.level)", 0},
      },
      k2450);
}

// A 2400 takes no reading with its output off (+803), as its manual says; MEAS? switches the
// output on itself, and with auto output-off every reading switches it on and off again.
TEST_F(SourceMeterCommandTest, Simulated2400ReadsOnlyWithTheOutputOn) {
  ASSERT_TRUE(sm::with_visa_session_write(k2400, {":SOUR:VOLT:LEV 1.5", ":OUTP OFF"}));
  auto refused = sm::with_visa_session_query(k2400, {"*CLS", ":READ?", ":SYST:ERR?"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.value(), "+803,\"Not permitted with OUTPUT off\"");
  refused = sm::with_visa_session_query(k2400, {"*CLS", ":INIT", ":SYST:ERR?"});
  EXPECT_EQ(refused.value(), "+803,\"Not permitted with OUTPUT off\"");

  struct Case {
    Lines commands;
    const char* output_after;
  };
  const Case cases[] = {
      {{":SOUR:CLE:AUTO ON", ":READ?"}, "0"},
      {{":SOUR:CLE:AUTO OFF", ":MEAS:CURR?"}, "1"},
      {{":OUTP OFF", ":MEAS?"}, "1"},
  };
  for (const auto& c : cases) {
    auto reading = sm::with_visa_session_query(k2400, c.commands);
    ASSERT_TRUE(reading) << c.commands.back();
    auto values = sm::parse_source_meter_readings(reading.value()).value();
    EXPECT_NEAR(values.size() == 1 ? values[0] : values[1], 1.5 / k2400Ohms, 1e-9)
        << c.commands.back() << ": " << reading.value();
    EXPECT_EQ(sm::with_visa_session_query(k2400, {":OUTP?"}).value(), c.output_after)
        << c.commands.back();
  }
}
