// The workbench's measurement set-ups, as the page builds them (the fixture file its tests hold
// to the builders), written through the program's command to each simulated model and read back
// from the instrument; and what the 2450 in TSP does with them afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "commands/source_meter/instrument_rules.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "source_meter_command_fixture.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;

namespace {

json page_setups() {
  std::ifstream in(HALVORA_TEST_FIXTURES "/workbench_setups.json");
  return json::parse(in);
}

std::vector<std::string> setup_for(const json& fixture, const std::string& protocol) {
  for (const auto& s : fixture["setups"]) {
    if (s["protocolId"] == protocol) return s["commands"].get<std::vector<std::string>>();
  }
  ADD_FAILURE() << "no set-up for " << protocol;
  return {};
}

}  // namespace

// The page refuses a set-up's values with its own copy of the models' limits and offers the
// models' channels: both are held to this file, which holds the program's table.
TEST(SourceMeterModelLimits, ThePagesCopyIsTheProgramsTable) {
  std::ifstream in(HALVORA_TEST_FIXTURES "/source_meter_model_limits.json");
  auto page = json::parse(in);
  ASSERT_EQ(page.size(), 8u);
  for (const auto& [id, limits] : page.items()) {
    SCOPED_TRACE(id);
    const sm::ModelRanges* model = sm::model_ranges(id);
    ASSERT_NE(model, nullptr);
    const json program = {
        {"label", model->label},
        {"maxVolts", model->max_volts},
        {"maxMa", model->max_ma},
        {"voltageRange", model->voltage_range},
        {"currentRangeMa", model->current_range_ma},
        {"voltageLimit", {model->voltage_limit.lo, model->voltage_limit.hi}},
        {"currentLimitMa", {model->current_limit_ma.lo, model->current_limit_ma.hi}},
        {"channels", model->channels},
    };
    EXPECT_EQ(program, limits);
  }
}

class SourceMeterSetupTest : public SourceMeterCommandTest {
 protected:
  // Every number of the reply to `commands`.
  std::vector<double> numbers(const char* resource, const std::vector<std::string>& commands) {
    auto reply = sm::with_visa_session_query(resource, commands);
    if (!reply) {
      ADD_FAILURE() << commands.back() << ": " << reply.failure().message;
      return {};
    }
    auto parsed = sm::parse_source_meter_readings(reply.value());
    return parsed ? parsed.value() : std::vector<double>{};
  }
  std::string text(const char* resource, const std::string& query) {
    auto reply = sm::with_visa_session_query(resource, {query});
    return reply ? std::string(reply.value().substr(0, reply.value().find_last_not_of("\r\n") + 1))
                 : "(" + reply.failure().message + ")";
  }
};

// The fixture's settings: 4-wire, NPLC 10, auto-zero off, rear terminals, a repeating filter of 5
// and readback on, voltage sourced and "vi" read; the 2912 and the 2636 on their second channel.
TEST_F(SourceMeterSetupTest, EachModelTakesThePagesSetUpAndAnswersItBack) {
  auto fixture = page_setups();
  struct Model {
    const char* resource;
    const char* model;
    const char* protocol;
  };
  const Model models[] = {{k2450, "keithley2450", "keithley2450-tsp"},
                          {k2450Scpi, "keithley2450", "keithley2450-scpi"},
                          {k2400, "keithley2400", "keithley2400-scpi"},
                          {k2900, "keysight2912", "keysight2900-scpi"},
                          {k2600, "keithley2636", "keithley2600-tsp"}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.protocol);
    auto write = target(m.resource, m.model, m.protocol);
    write["commands"] = setup_for(fixture, m.protocol);
    ASSERT_FALSE(write["commands"].empty());
    auto answer = call("source_meter_write_commands", write);
    EXPECT_TRUE(answer["success"]) << error_message(answer);
  }

  // 2450, TSP: both functions a "vi" reading selects carry the settings, and current (the
  // quantity not sourced) is left selected.
  for (const char* function : {"smu.FUNC_DC_VOLTAGE", "smu.FUNC_DC_CURRENT"}) {
    SCOPED_TRACE(function);
    EXPECT_EQ(numbers(k2450, {std::string("smu.measure.func = ") + function,
                              "print(smu.measure.nplc, smu.measure.autozero.enable, "
                              "smu.measure.sense == smu.SENSE_4WIRE and 1 or 0)"}),
              (std::vector<double>{10, 0, 1}));
  }
  EXPECT_EQ(numbers(k2450, {"smu.measure.func = smu.FUNC_DC_CURRENT",
                            "print(smu.terminals == smu.TERMINALS_REAR and 1 or 0, "
                            "smu.source.readback)"}),
            (std::vector<double>{1, 1}));

  // 2636, channel B: its one integration time.
  EXPECT_EQ(numbers(k2600, {"print(smub.measure.nplc, smua.measure.nplc)"}),
            (std::vector<double>{10, 1}));

  struct Readback {
    const char* resource;
    const char* query;
    const char* answer;
  };
  const Readback scpi[] = {
      {k2450Scpi, "ROUT:TERM?", "REAR"},
      {k2450Scpi, "SENS:VOLT:RSEN?", "1"},
      {k2450Scpi, "SENS:CURR:NPLC?", "1.000000E+01"},
      {k2450Scpi, "SENS:VOLT:NPLC?", "1.000000E+01"},
      {k2450Scpi, "SENS:CURR:AZER?", "0"},
      {k2450Scpi, "SENS:VOLT:AZER?", "0"},
      {k2450Scpi, "SENS:CURR:AVER?", "1"},
      {k2450Scpi, "SENS:VOLT:AVER:TCON?", "REP"},
      {k2450Scpi, "SENS:CURR:AVER:COUN?", "5"},
      {k2450Scpi, "SOUR:VOLT:READ:BACK?", "1"},
      {k2400, ":ROUT:TERM?", "REAR"},
      {k2400, ":SYST:RSEN?", "1"},
      {k2400, ":SENS:VOLT:NPLC?", "1.000000E+01"},  // one time for every function
      {k2400, ":SYST:AZER?", "0"},
      {k2400, ":SENS:AVER?", "1"},
      {k2400, ":SENS:AVER:TCON?", "REP"},
      {k2400, ":SENS:AVER:COUN?", "5"},
      {k2900, ":SENS2:REM?", "1"},
      {k2900, ":SENS2:CURR:NPLC?", "1.000000E+01"},
      {k2900, ":SENS2:VOLT:NPLC?", "1.000000E+01"},
      {k2900, ":SENS1:REM?", "0"},  // the other channel keeps its own
      {k2900, ":SENS1:CURR:NPLC?", "1.000000E+00"},
  };
  for (const auto& r : scpi) EXPECT_EQ(text(r.resource, r.query), r.answer) << r.query;
}

// What the simulated models refuse of a set-up, each as its reference says, and what the 2900
// takes in its own way.
TEST_F(SourceMeterSetupTest, SetUpValuesOutsideAModelsRangeAreItsOwnToHandle) {
  struct Case {
    const char* resource;
    const char* command;
    const char* error;  // start of the error-queue entry it leaves
    const char* query;  // and what the setting reads afterwards
    const char* answer;
  };
  const Case cases[] = {
      {k2400, ":SENS:AVER:COUN 101", "-222,", ":SENS:AVER:COUN?", "10"},
      {k2400, ":SYST:AZER ONCE", "0,", ":SYST:AZER?", "0"},
      {k2400, ":SENS:VOLT:RSEN ON", "-113,", ":SYST:RSEN?", "0"},  // the 2450's header
      {k2450Scpi, "ROUT:TERM SIDE", "-224,", "ROUT:TERM?", "FRON"},
      {k2450Scpi, "SENS:CURR:AVER:COUN 0", "-222,", "SENS:CURR:AVER:COUN?", "10"},
      // The 2900 sets an integration time beyond its limits to the limit itself.
      {k2900, ":SENS2:CURR:NPLC 500", "+0,", ":SENS2:CURR:NPLC?", "1.000000E+02"},
      {k2900, ":SENS2:CURR:NPLC 1e-5", "+0,", ":SENS2:CURR:NPLC?", "4.000000E-04"},
      {k2900, ":SENS2:AZER ON", "-113,", ":SENS2:REM?", "0"},  // no auto-zero command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = sm::with_visa_session_query(c.resource, {"*CLS", c.command, "SYST:ERR?"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value().rfind(c.error, 0), 0u) << reply.value();
    EXPECT_EQ(text(c.resource, c.query), c.answer);
  }
}

// The default bench: after the page's set-up a sweep runs on the 2450 in TSP, every point read
// through the functions the set-up configured.
TEST_F(SourceMeterSetupTest, The2450InTspSweepsAfterThePagesSetUp) {
  auto write = target(k2450, "keithley2450", "keithley2450-tsp");
  write["commands"] = setup_for(page_setups(), "keithley2450-tsp");
  ASSERT_TRUE(call("source_meter_write_commands", write)["success"]);
  auto source = target(k2450, "keithley2450", "keithley2450-tsp");
  source.update({{"sourceMode", "voltage"}, {"sourceLevel", 0.5}, {"compliance", 100}});
  ASSERT_TRUE(call("source_meter_apply_source", source)["success"]);
  auto on = target(k2450, "keithley2450", "keithley2450-tsp");
  on["enabled"] = true;
  ASSERT_TRUE(call("source_meter_set_output", on)["success"]);
  for (double volts : {0.5, 1.0, 2.0}) {
    auto point = target(k2450, "keithley2450", "keithley2450-tsp");
    point.update({{"sourceMode", "voltage"},
                  {"sourceLevel", volts},
                  {"compliance", 100},
                  {"measureFunction", "VI"},
                  {"channel", "smua"}});
    auto answer = call("source_meter_sweep_point", point);
    ASSERT_TRUE(answer["success"]) << error_message(answer);
    EXPECT_NEAR(answer["data"]["voltage"].get<double>(), volts, 1e-9);
    EXPECT_NEAR(answer["data"]["currentMa"].get<double>(), volts / k2450Ohms * 1000, 1e-6);
  }
  // A "vi" point ends on voltage, read with the operator's integration time.
  EXPECT_EQ(numbers(k2450, {"print(smu.measure.func, smu.measure.nplc)"}),
            (std::vector<double>{1, 10}));
}

// The 2450's TSP pulse takes one reading per pulse: a mode that asks for more is refused before
// anything reaches the instrument, and says which way gives those samples.
TEST_F(SourceMeterSetupTest, The2450InTspRefusesSampleModesItCannotGive) {
  auto train = [&](const char* mode) {
    auto request = pulse(k2450, "keithley2450", "keithley2450-tsp");
    request.update({{"compliance", 10}, {"onMs", 1}, {"offMs", 1}, {"sampleMode", mode}});
    return request;
  };
  for (const char* mode : {"multi", "shape", " Multi "}) {
    SCOPED_TRACE(mode);
    sent(k2450);
    auto answer = call("source_meter_pulse_sequence", train(mode));
    EXPECT_FALSE(answer["success"]);
    EXPECT_EQ(error_code(answer), "UnsupportedProtocol");
    EXPECT_EQ(error_message(answer),
              "2450 TSP 脉冲每个脉冲只取一个采样点，不支持多点或波形采样；请选择单点采样，"
              "或改用 2450 SCPI 协议（buffer 脉冲可多点采样）");
    EXPECT_TRUE(sent(k2450).empty());
  }
  auto answer = call("source_meter_pulse_sequence", train("single"));
  ASSERT_TRUE(answer["success"]) << error_message(answer);
  EXPECT_EQ(answer["data"]["points"].size(), 3u);
}
