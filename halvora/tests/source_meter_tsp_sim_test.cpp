// The generated TSP scripts run in the simulator's Lua against simulated SMUs, and their printed
// rows parse back into the samples the physics of the device under test predicts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/tsp_scripts.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "visa_sim_fixture.hpp"

namespace sm = halvora::source_meter;

namespace {

sm::SourceMeterPulseSequenceRequest request(const char* mode) {
  sm::SourceMeterPulseSequenceRequest r;
  r.channel = "smua";
  r.source_mode = mode;
  r.base_level = 0;
  r.pulse_level = 1;
  r.compliance = 10;
  r.on_ms = 1;
  r.off_ms = 9;
  r.count = 3;
  r.sample_position_percent = 50;
  r.end_action = "off";
  r.sample_mode = "single";
  return r;
}

sm::Result<std::string> run(const char* resource, const std::string& script) {
  return sm::with_visa_session<std::string>(resource, [&](const sm::VisaLink& link) {
    return sm::visa_timed_query(link, script, 60000);
  });
}

}  // namespace

TEST_F(VisaSimTest, Tsp2600PulseTrainRunsInTheInstrument) {
  auto r = request("voltage");
  r.sample_mode = "shape";
  r.nplc = 0.001;  // readings that fit between the instants, so each is taken at its own
  sm::Tsp2600PulsePlan plan{"smua",  r.count,
                            r.on_ms, r.off_ms,
                            0,       sm::pulse_sample_offsets(r.on_ms, r.off_ms, 50, r.sample_mode),
                            "CURR"};
  auto reply = run(k2600, sm::build_tsp2600_pulse_script(r, plan));
  ASSERT_TRUE(reply) << reply.failure().message << sim_text("visa_sim_errors", k2600);
  auto samples = sm::parse_tsp2600_pulse_rows(reply.value(), r.source_mode, "CURR", 12);
  ASSERT_TRUE(samples) << samples.failure().message;
  ASSERT_EQ(samples.value().size(), 12u);  // 3 on-phase and 1 off-phase sample per pulse
  const auto& on = samples.value()[4];     // pulse 2, first sample: 0.1 ms into the pulse
  EXPECT_EQ(on.pulse_index, 2u);
  EXPECT_EQ(on.sample_index, 1u);
  EXPECT_NEAR(on.elapsed_ms, 10.1, 1e-9);
  EXPECT_NEAR(on.reading.current_ma, 1.0 / k2600Ohms[0] * 1000, 1e-9);
  EXPECT_EQ(on.reading.voltage, 1);
  const auto& off = samples.value()[7];
  EXPECT_EQ(off.sample_index, 4u);
  EXPECT_NEAR(off.reading.current_ma, 0, 1e-12);
}

TEST_F(VisaSimTest, Tsp2600CurrentPulseMeetsCompliance) {
  auto r = request("current");
  r.channel = "smub";
  r.pulse_level = 5;  // mA into 6.8 kOhm wants 34 V; the 2 V limit holds it there
  r.compliance = 2;
  sm::Tsp2600PulsePlan plan{"smub", 2, 1, 9, 0, sm::pulse_sample_offsets(1, 9, 50, "single"),
                            "VOLT"};
  auto reply = run(k2600, sm::build_tsp2600_pulse_script(r, plan));
  ASSERT_TRUE(reply);
  auto samples = sm::parse_tsp2600_pulse_rows(reply.value(), r.source_mode, "VOLT", 2).value();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_DOUBLE_EQ(samples[0].reading.voltage, 2);
  EXPECT_EQ(samples[0].reading.current_ma, 5);  // the level as requested, in mA
}

TEST_F(VisaSimTest, Tsp2600WaveformFollowsTheShape) {
  sm::Tsp2600WavePlan plan{"smua", "triangle", 2, 4, 0.025, 0.5, 1, 0.5, "CURR"};
  auto script = sm::build_tsp2600_waveform_script(request("voltage"), plan);
  ASSERT_TRUE(script);
  auto reply = run(k2600, script.value());
  ASSERT_TRUE(reply);
  auto samples = sm::parse_tsp2600_pulse_rows(reply.value(), "voltage", "CURR", 8).value();
  ASSERT_EQ(samples.size(), 8u);
  const double levels[] = {-0.5, 0.5, 1.5, 0.5};  // offset 0.5, amplitude 1, phases 0 .. 3/4
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(samples[i].source_level, levels[i % 4], 1e-12) << i;
    EXPECT_NEAR(samples[i].reading.current_ma, levels[i % 4] / k2600Ohms[0] * 1000, 1e-9) << i;
    EXPECT_NEAR(samples[i].elapsed_ms, 25.0 * (i + 1), 1e-9) << i;
  }
}

TEST_F(VisaSimTest, ListPulseScriptsOnBothDialects) {
  auto r = request("voltage");
  r.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>{{1, 1, 9, 3}, {2, 2, 8, 2}};
  r.nplc = 0.001;  // the 2600's shortest; below the 2450's, whose script must not ask for it
  auto rows = sm::normalize_list_pulse_rows(r).value();
  struct Case {
    const char* resource;
    std::string script;
    double ohms;
  };
  const Case cases[] = {
      {k2450, sm::build_tsp2450_list_pulse_script(r, rows, "CURR"), k2450Ohms},
      {k2600, sm::build_tsp2600_list_pulse_script(r, "smua", rows, "CURR"), k2600Ohms[0]}};
  for (const auto& c : cases) {
    auto reply = run(c.resource, c.script);
    ASSERT_TRUE(reply) << c.resource << sim_text("visa_sim_errors", c.resource);
    auto samples = sm::parse_tsp_list_pulse_rows(reply.value(), "voltage", "CURR", 5);
    ASSERT_TRUE(samples) << samples.failure().message;
    ASSERT_EQ(samples.value().size(), 5u);
    const auto& last = samples.value()[4];
    EXPECT_EQ(*last.row_index, 2u);
    EXPECT_EQ(*last.row_pulse_index, 2u);
    EXPECT_EQ(last.pulse_index, 5u);
    EXPECT_NEAR(last.reading.current_ma, 2.0 / c.ohms * 1000, 1e-9);
    EXPECT_NEAR(last.elapsed_ms, 3 * 10 + 10 + 1,
                1e-9);  // three 10 ms pulses, one 10 ms, half of 2 ms
  }
}

TEST_F(VisaSimTest, InvalidTspFailsInTheInstrument) {
  auto reply = run(k2600, "do local c=smua;c.source.levelx=1;print(1);end");
  ASSERT_FALSE(reply);
  EXPECT_EQ(*reply.failure().operation, "viRead");
  EXPECT_NE(sim_text("visa_sim_errors", k2600).find("levelx"), std::string::npos);
}

// A script runs in instrument time: what it does shows as time reaches it, and a device clear
// ends it there. What the script would have done later never happens, its reply never comes,
// and the instrument takes the next command at once.
TEST_F(VisaSimTest, DeviceClearEndsARunningScript) {
  auto output = [&](double& level) {
    return hook<int (*)(const char*, double*)>("visa_sim_output")(k2600, &level);
  };
  // 10 s of instrument time: 100 ms real.
  ASSERT_TRUE(sm::with_visa_session_write(
      k2600, {"smua.source.levelv = 1 smua.source.output = 1 delay(10) "
              "smua.source.levelv = 0 smua.source.output = 0 print(1)"}));
  double level = 0;
  EXPECT_EQ(output(level), 1);
  EXPECT_EQ(level, 1);

  auto runtime = sm::load_visa_library();
  ASSERT_TRUE(runtime);
  const auto& fn = runtime.value().fn();
  sm::ViHandle manager = 0, session = 0;
  ASSERT_EQ(fn.viOpenDefaultRM(&manager), 0);
  ASSERT_EQ(fn.viOpen(manager, k2600, 0, 0, &session), 0);
  ASSERT_EQ(fn.viClear(session), 0);
  fn.viClose(session);
  fn.viClose(manager);

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(output(level), 1);
  EXPECT_EQ(level, 1);
  auto next = sm::with_visa_session_query(k2600, {"print(2)"});
  ASSERT_TRUE(next) << next.failure().message;
  EXPECT_EQ(next.value(), "2");
}

// The simulated SMUs refuse what their reference manuals refuse: a limit of 0 or below the
// smallest, a level or limit beyond the model, a level beyond a fixed source range, a range
// beyond the largest. The refusal goes to the error queue and the refused statement has no
// effect, but the script goes on with the next one.
TEST_F(VisaSimTest, SimulatedSmusRefuseValuesBeyondTheirRanges) {
  struct Case {
    const char* resource;
    const char* script;
    const char* error;  // start of the error-queue entry
    const char* read;
    double value;
  };
  const Case cases[] = {
      {k2600, "smua.source.limiti = 0 smua.source.levelv = 1", "1102\tParameter too small",
       "print(smua.source.levelv)", 1},
      {k2600, "smua.source.levelv = 250 smua.source.limiti = 0.05", "1101\tParameter too big",
       "print(smua.source.levelv)", 1},  // the level set before stays
      {k2600, "smua.source.limitv = 300 smua.source.levelv = 1", "1101\tParameter too big",
       "print(smua.source.limitv, smua.source.levelv)", 21},
      // Beyond the fixed range with the output off: taken, and refused when the output goes on.
      {k2600, "smua.source.rangei = 1e-3 smua.source.leveli = 5e-3 smua.source.levelv = 1", "0\t",
       "print(smua.source.leveli, smua.source.levelv)", 5e-3},
      {k2600, "smua.source.leveli = -1.01e-3", "0\t", "print(smua.source.leveli)", -1.01e-3},
      {k2600, "smua.source.rangei = 5", "1101\tParameter too big", "print(smua.source.rangei)",
       1e-3},
      {k2600, "smua.source.autorangei = smua.AUTORANGE_ON smua.source.leveli = 5e-3", "0\t",
       "print(smua.source.leveli)", 5e-3},
      {k2450, "smu.source.ilimit.level = 0 smu.source.level = 1",
       "-222\tParameter data out of range", "print(smu.source.level)", 1},
      {k2450, "smu.source.vlimit.level = 0.01", "-222\tParameter data out of range",
       "print(smu.source.vlimit.level)", 21},
      {k2450,
       "smu.source.func = smu.FUNC_DC_CURRENT smu.source.range = 1e-3 smu.source.level = 2e-3 "
       "smu.source.autorange = smu.ON",
       "-222\tParameter data out of range", "print(smu.source.level, smu.source.autorange)", 0},
      {k2450, "smu.source.level = 1.05e-3", "0\t", "print(smu.source.level)", 1.05e-3},
      {k2450, "smu.source.func = smu.FUNC_DC_VOLTAGE smu.source.range = 300",
       "-222\tParameter data out of range", "print(smu.source.autorange)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    bool is2600 = std::string(c.resource) == k2600;
    auto error = sm::with_visa_session_query(
        c.resource, {is2600 ? "errorqueue.clear()" : "eventlog.clear()", c.script,
                     is2600 ? "print(errorqueue.next())" : "print(eventlog.next())"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error.value().rfind(c.error, 0), 0u) << error.value();
    auto setting = sm::with_visa_session_query(c.resource, {c.read});
    ASSERT_TRUE(setting);
    EXPECT_NEAR(sm::parse_source_meter_readings(setting.value()).value()[0], c.value, 1e-12)
        << setting.value();
  }
}
