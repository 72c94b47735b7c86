// The four pulse engines through the dispatcher against the simulator: engine choice, the 2450
// trigger-model buffer pulse with its cancel, end actions and failure paths, and the TSP pulse
// train, waveform and list-pulse runs (1 kOhm resistors on every channel).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "commands/source_meter/buffer_pulse.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/pulse_sequence.hpp"
#include "commands/source_meter/tsp_runs.hpp"
#include "source_meter_command_fixture.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines tail(const Lines& lines, std::size_t n) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

}  // namespace

TEST_F(SourceMeterCommandTest, PulseEngineChoiceRefusesUnknownPrograms) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    bool rows;
    const char* message;
  };
  const char* list_message = "列表脉冲需要 Keithley 2450 TSP 或 Keithley 2600 TSP 协议";
  const char* tsp_message = "当前 TSP 脉冲测试只支持 Keithley 2600 系列";
  const char* buffer_message = "2450 buffer 脉冲只支持 Keithley 2450 SCPI 协议";
  const Case cases[] = {
      {k2450Scpi, "keithley2450", "keithley2450-scpi", true, list_message},
      {k2450, "keithley2450", "keithley2600-tsp", true, list_message},
      {k2450, "keithley2450", "keithley2600-tsp", false, tsp_message},
      {k2400, "keithley2400", "keithley2400-scpi", false, buffer_message},
      {k2900, "keysight2912", "keysight2900-scpi", false, buffer_message},
  };
  for (const auto& c : cases) {
    auto request = pulse(c.resource, c.model, c.protocol);
    if (c.rows) request["listRows"] = {{{"level", 1}, {"onMs", 1}, {"offMs", 1}, {"count", 1}}};
    auto answer = call("source_meter_pulse_sequence", request);
    EXPECT_EQ(error_code(answer), "UnsupportedProtocol") << c.protocol;
    EXPECT_EQ(error_message(answer), c.message) << c.protocol;
    // Only the language query of a 2450 whose id is not one of its own goes out.
    auto lines = sent(c.resource);
    EXPECT_TRUE(lines.empty() || lines == Lines{"*LANG?"}) << c.protocol;
  }
  sm::SourceMeterPulseSequenceRequest r;
  r.model_id = "keithley2450";
  r.protocol_id = "keithley2450-scpi";
  r.comm_type = "usb";
  r.resource = k2450Scpi;
  r.compliance = 100;
  r.on_ms = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sm::source_meter_pulse_sequence_impl(r).failure().message, "脉冲参数不是有效数字");
  r.model_id = "keithley2636";
  r.protocol_id = "keithley2450-tsp";  // a 2600 model takes the 2600 branch whatever the id
  r.resource = k2600;
  EXPECT_EQ(sm::source_meter_pulse_sequence_impl(r).failure().message, "TSP 脉冲参数不是有效数字");
}

TEST(SourceMeterPulsePlans, TriggerModelSenseSetupAndTimeouts) {
  sm::SourceMeterPulseSequenceRequest request;
  sm::BufferPulseContext ctx;
  ctx.request = &request;
  ctx.sample_offsets_ms = {5};
  ctx.on_ms = 10;
  ctx.off_ms = 90;
  EXPECT_EQ(
      sm::keithley2450_trigger_blocks(ctx),
      (Lines{"TRIG:BLOC:BUFF:CLE 1, \"defbuffer1\"", "TRIG:BLOC:CONF:RECALL 2, \"KQ_PULSE_SRC\", 1",
             "TRIG:BLOC:SOUR:STAT 3, ON", "TRIG:BLOC:DEL:CONS 4, 0.005000000",
             "TRIG:BLOC:MEAS 5, \"defbuffer1\"", "TRIG:BLOC:DEL:CONS 6, 0.005000000",
             "TRIG:BLOC:CONF:RECALL 7, \"KQ_PULSE_SRC\", 2", "TRIG:BLOC:DEL:CONS 8, 0.090000000"}));
  ctx.sample_offsets_ms = {0.5, 0.5};  // an offset equal to the previous one writes no delay
  ctx.on_ms = 0.5;
  ctx.off_ms = 0.02;
  ctx.pre_delay_ms = 3;
  ctx.pulse_count = 4;
  EXPECT_EQ(sm::keithley2450_trigger_blocks(ctx),
            (Lines{"TRIG:BLOC:BUFF:CLE 1, \"defbuffer1\"", "TRIG:BLOC:DEL:CONS 2, 0.003000000",
                   "TRIG:BLOC:CONF:RECALL 3, \"KQ_PULSE_SRC\", 1", "TRIG:BLOC:SOUR:STAT 4, ON",
                   "TRIG:BLOC:DEL:CONS 5, 0.000500000", "TRIG:BLOC:MEAS 6, \"defbuffer1\"",
                   "TRIG:BLOC:MEAS 7, \"defbuffer1\"",
                   "TRIG:BLOC:CONF:RECALL 8, \"KQ_PULSE_SRC\", 2", "TRIG:BLOC:BRAN:COUN 9, 4, 3"}));

  request.source_mode = "current";
  request.terminal = " rear ";
  request.wiring = "4-wire";
  request.nplc = 20;
  request.filter_count = 4;
  request.auto_zero = false;
  request.measure_range = "1mA";
  request.source_range = "low";
  request.source_readback = true;
  EXPECT_EQ(sm::keithley2450_sense_setup(request, "vi"),
            (Lines{"ROUT:TERM REAR", "SENS:VOLT:RSEN ON", "SENS:CURR:NPLC 10.000",
                   "SENS:CURR:AZER OFF", "SENS:VOLT:NPLC 10.000", "SENS:VOLT:AZER OFF",
                   "SENS:CURR:RANG:AUTO OFF", "SENS:CURR:RANG 1.000000000000e-3",
                   "SENS:VOLT:RANG:AUTO ON", "SENS:CURR:AVER:TCON REP", "SENS:CURR:AVER:COUN 4",
                   "SENS:CURR:AVER ON", "SENS:VOLT:AVER:TCON REP", "SENS:VOLT:AVER:COUN 4",
                   "SENS:VOLT:AVER ON", "SOUR:CURR:RANG:AUTO OFF",
                   "SOUR:CURR:RANG 1.000000000000e-3", "SOUR:CURR:READ:BACK ON"}));
  EXPECT_EQ(sm::keithley2450_sense_setup(sm::SourceMeterPulseSequenceRequest{}, "i"),
            (Lines{"ROUT:TERM FRONT", "SENS:VOLT:RSEN OFF", "SENS:CURR:NPLC 1.000",
                   "SENS:CURR:AZER ON", "SENS:CURR:RANG:AUTO ON", "SENS:CURR:AVER OFF",
                   "SOUR:VOLT:RANG:AUTO ON", "SOUR:VOLT:READ:BACK OFF"}));

  // Twice the run with its measuring time (readings x NPLC / 50 Hz), plus 15 s.
  EXPECT_EQ(sm::tsp2600_pulse_timeout_ms({10, 1, 9, 0}, 10, 1), 15600u);
  EXPECT_EQ(sm::tsp2600_pulse_timeout_ms({2000, 1, 1, 0}, 2000, 1), 103000u);
  EXPECT_EQ(sm::tsp2600_pulse_timeout_ms({100000, 0.1, 0, 0}, 100000, 0.001), 39000u);
  EXPECT_EQ(sm::tsp2600_pulse_timeout_ms({100000, 1000, 0, 0}, 300000, 10), 320015000u);

  sm::SourceMeterPulseSequenceRequest wave;
  wave.count = 3;
  wave.on_ms = 10;
  wave.off_ms = 10;
  auto sine = sm::waveform_plan_values(wave, "sine").value();
  EXPECT_EQ(sine.total_points, 180u);
  EXPECT_EQ(sine.timeout_ms, 31696u);  // 180 readings at 0.01 NPLC measure for 36 ms
  wave.count = 1;
  wave.on_ms = 0.2;
  wave.off_ms = 0.2;
  wave.points_per_cycle = 1;
  auto square = sm::waveform_plan_values(wave, "square").value();
  EXPECT_EQ(square.points_per_cycle, 2u);
  EXPECT_DOUBLE_EQ(square.period_s, 0.001);
  wave.duty_cycle = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sm::waveform_plan_values(wave, "square").failure().message,
            "2600 TSP 波形参数不是有效数字");
}

TEST_F(SourceMeterCommandTest, BufferPulseReadsWhatTheTriggerModelMeasured) {
  auto request = pulse(k2450Scpi, "keithley2450", "keithley2450-scpi");
  request["sampleMode"] = "multi";
  request["endAction"] = "hold";
  auto run = call("source_meter_pulse_sequence", request);
  ASSERT_TRUE(run["success"]) << run.dump() << sim_text("visa_sim_errors", k2450Scpi);
  EXPECT_EQ(run["data"]["completed"], true);
  EXPECT_EQ(run["data"]["cancelled"], false);
  EXPECT_EQ(run["data"]["endAction"], "hold");
  const auto& points = run["data"]["points"];
  ASSERT_EQ(points.size(), 9u);
  const auto& last = points[8];
  EXPECT_EQ(last["pulseIndex"], 3);
  EXPECT_EQ(last["sampleIndex"], 3);
  // Two 30 ms pulses and 7.5 ms into the third, after eight readings of 1 PLC (20 ms) each.
  EXPECT_NEAR(last["elapsedMs"].get<double>(), 2 * 30 + 7.5 + 8 * 20, 1e-6);
  EXPECT_NEAR(last["reading"]["currentMa"].get<double>(), 1000 / k2450ScpiOhms, 1e-6);
  EXPECT_EQ(last["sourceLevel"], 1);
  auto lines = sent(k2450Scpi);
  EXPECT_TRUE(contains(lines, "TRIG:BLOC:BRAN:COUN 13, 3, 2"));
  EXPECT_TRUE(contains(lines, "TRAC:DATA? 1, 9, \"defbuffer1\", SOUR, READ, REL"));
  EXPECT_EQ(tail(lines, 2), (Lines{"SOUR:VOLT 1.000000000000e0", "OUTP ON"}));
  double level = 0;
  EXPECT_EQ(output_state(k2450Scpi, &level), 1);
  EXPECT_EQ(level, 1);

  // An end action the engine does not know leaves the base level with the output off.
  request["endAction"] = "Off";
  request["count"] = 1;
  auto unknown = call("source_meter_pulse_sequence", request);
  EXPECT_EQ(unknown["data"]["points"].size(), 3u);
  EXPECT_EQ(tail(sent(k2450Scpi), 2), (Lines{"SOUR:VOLT 0.000000000000e0", "OUTP OFF"}));
  EXPECT_EQ(output_state(k2450Scpi), 0);
}

TEST_F(SourceMeterCommandTest, BufferPulseCancelledFromAnotherThread) {
  auto request = pulse(k2450Scpi, "keithley2450", "keithley2450-scpi");
  request.update({{"onMs", 100}, {"offMs", 900}, {"count", 100}, {"endAction", "hold"}});
  call("source_meter_cancel_pulse");  // a stale request is discarded when the run starts

  std::thread canceller([&] {
    // Cancel once the buffer has shown readings (the only replies before the end are its
    // reading counts).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool seen = false;
      for (const auto& e : sm::source_meter_log_snapshot()) {
        if (e.level == "rx" && std::atoi(e.message.c_str()) > 0) seen = true;
      }
      if (seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    halvora::lib::CommandCall c{"source_meter_cancel_pulse", json::object(), false, "main",
                                halvora::lib::Responder([](bool, std::string) {})};
    dispatcher_.run_now(c);
  });
  auto run = call("source_meter_pulse_sequence", request);
  canceller.join();
  ASSERT_TRUE(run["success"]) << run.dump();
  EXPECT_EQ(run["data"]["cancelled"], true);
  EXPECT_EQ(run["data"]["completed"], false);
  auto n = run["data"]["points"].size();
  EXPECT_GE(n, 1u);
  EXPECT_LT(n, 100u);
  auto lines = sent(k2450Scpi);
  auto abort = std::find(lines.rbegin(), lines.rend(), "ABOR");
  ASSERT_NE(abort, lines.rend());
  EXPECT_EQ(
      Lines(abort.base() - 1, lines.end()),
      (Lines{"ABOR", "TRAC:DATA? 1, " + std::to_string(n) + ", \"defbuffer1\", SOUR, READ, REL",
             "SOUR:VOLT 0.000000000000e0", "OUTP OFF"}));
  EXPECT_EQ(output_state(k2450Scpi), 0);
  EXPECT_FALSE(sm::pulse_cancel_requested().load());
}

// A long train measures longer than it pulses: 2000 pulses of 2 ms with one reading of 1 PLC
// each take 44 s, and the time-out must allow for that.
TEST_F(SourceMeterCommandTest, TspRunTimeoutsIncludeTheMeasuringTime) {
  auto train = pulse(k2600, "keithley2636", "keithley2600-tsp");
  train.update({{"onMs", 1}, {"offMs", 1}, {"count", 2000}, {"nplc", 1}});
  auto run = call("source_meter_pulse_sequence", train);
  ASSERT_TRUE(run["success"]) << run.dump();
  EXPECT_EQ(run["data"]["points"].size(), 2000u);

  auto list = pulse(k2450, "keithley2450", "keithley2450-tsp");
  list.update(
      {{"nplc", 1}, {"listRows", {{{"level", 1}, {"onMs", 1}, {"offMs", 1}, {"count", 1500}}}}});
  auto listed = call("source_meter_pulse_sequence", list);
  ASSERT_TRUE(listed["success"]) << listed.dump();
  EXPECT_EQ(listed["data"]["points"].size(), 1500u);
}

TEST_F(SourceMeterCommandTest, BufferPulseFailuresSwitchTheOutputOff) {
  // The buffer query fails after the model started: the original failure, output off.
  reconfigure({{"failCall", "viRead"}});
  auto failed =
      call("source_meter_pulse_sequence", pulse(k2450Scpi, "keithley2450", "keithley2450-scpi"));
  EXPECT_EQ(error_code(failed), "VisaError");
  EXPECT_EQ(failed["meta"]["raw_function"], "viRead");
  EXPECT_EQ(tail(sent(k2450Scpi), 4),
            (Lines{"TRAC:ACT? \"defbuffer1\"", "ABOR", "SOUR:VOLT 0.000000000000e0", "OUTP OFF"}));
  EXPECT_EQ(output_state(k2450Scpi), 0);

  // A buffer that never fills ends at the wait limit (12 s for a short run).
  reconfigure({{"stallTrigger", true}});
  auto stalled =
      call("source_meter_pulse_sequence", pulse(k2450Scpi, "keithley2450", "keithley2450-scpi"));
  EXPECT_EQ(error_code(stalled), "Timeout");
  EXPECT_EQ(error_message(stalled), "2450 脉冲等待超时：已采样 0/3 个");
  EXPECT_EQ(tail(sent(k2450Scpi), 3), (Lines{"ABOR", "SOUR:VOLT 0.000000000000e0", "OUTP OFF"}));
  EXPECT_EQ(output_state(k2450Scpi), 0);
  EXPECT_EQ(open_handles(), 0u);
}

TEST_F(SourceMeterCommandTest, TspPulseTrainWaveformAndListRuns) {
  // 2600 pulse train: a cancel made before the run is discarded.
  call("source_meter_cancel_pulse");
  auto train = pulse(k2600, "keithley2636", "keithley2600-tsp");
  train.update({{"channel", "B"},
                {"waveType", " Pulse "},
                {"sampleMode", "multi"},
                {"endAction", "anything"}});
  auto run = call("source_meter_pulse_sequence", train);
  ASSERT_TRUE(run["success"]) << run.dump();
  EXPECT_EQ(run["data"]["completed"], true);
  EXPECT_EQ(run["data"]["cancelled"], false);
  EXPECT_EQ(run["data"]["endAction"], "anything");
  ASSERT_EQ(run["data"]["points"].size(), 9u);
  EXPECT_NEAR(run["data"]["points"][4]["reading"]["currentMa"].get<double>(), 1000 / k2600Ohms[1],
              1e-9);
  EXPECT_FALSE(sm::pulse_cancel_requested().load());
  EXPECT_EQ(sim_timeout(k2600), 0u);  // the temporary session is closed

  auto wave = pulse(k2600, "keithley2636", "keithley2600-tsp");
  wave.update({{"waveType", "square"},
               {"count", 2},
               {"pointsPerCycle", 4},
               {"offset", 0.5},
               {"amplitude", 1}});
  auto square = call("source_meter_pulse_sequence", wave);
  ASSERT_TRUE(square["success"]) << square.dump();
  const auto& points = square["data"]["points"];
  ASSERT_EQ(points.size(), 8u);
  const double levels[] = {1.5, 1.5, -0.5, -0.5};
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(points[i]["reading"]["currentMa"].get<double>(),
                levels[i % 4] * 1000 / k2600Ohms[0], 1e-9)
        << i;
  }
  EXPECT_EQ(output_state(k2600), 0);  // "off"
  wave["endAction"] = "hold";
  ASSERT_TRUE(call("source_meter_pulse_sequence", wave)["success"]);
  double level = 0;
  EXPECT_EQ(output_state(k2600, &level), 1);  // held at the last point, as answered
  EXPECT_EQ(level, -0.5);
  wave["waveType"] = "saw";
  EXPECT_EQ(error_message(call("source_meter_pulse_sequence", wave)),
            "2600 TSP 波形类型暂不支持：saw");

  // List pulse: on the 2450 in TSP (after asking its language) and on a 2600 channel.
  auto list = pulse(k2450, "keithley2450", "keithley2450-tsp");
  list["listRows"] = {{{"level", 1}, {"onMs", 1}, {"offMs", 9}, {"count", 2}},
                      {{"level", 2}, {"onMs", 2}, {"offMs", 8}, {"count", 1}}};
  auto on2450 = call("source_meter_pulse_sequence", list);
  ASSERT_TRUE(on2450["success"]) << on2450.dump();
  ASSERT_EQ(on2450["data"]["points"].size(), 3u);
  EXPECT_NEAR(on2450["data"]["points"][2]["reading"]["currentMa"].get<double>(), 2000 / k2450Ohms,
              1e-9);
  EXPECT_EQ(sent(k2450).front(), "*LANG?");
  list["resource"] = k2600;
  list["modelId"] = "keithley2636";
  list["protocolId"] = "keithley2600-tsp";
  EXPECT_EQ(call("source_meter_pulse_sequence", list)["data"]["points"].size(), 3u);

  // A 2450 in SCPI refuses the TSP list before anything but the language query is sent.
  list["resource"] = k2450Scpi;
  list["modelId"] = "keithley2450";
  list["protocolId"] = "keithley2450-tsp";
  auto mismatch = call("source_meter_pulse_sequence", list);
  EXPECT_EQ(error_code(mismatch), "CommandSetMismatch");
  EXPECT_EQ(error_message(mismatch),
            "Keithley 2450 当前命令集是 SCPI。TSP 列表脉冲需要先在仪器上切换到 TSP，或发送 *LANG "
            "TSP 后重启仪器。");
  EXPECT_EQ(sent(k2450Scpi), (Lines{"*LANG?"}));

  // A script the instrument never answers: the read's time-out, raised for the run, and the
  // channel the script left on at its pulse level taken to 0 and off as a stop does (which
  // cannot be confirmed on a line that answers nothing).
  reconfigure({{"noReply", true}});
  train["endAction"] = "hold";
  auto silent = call("source_meter_pulse_sequence", train);
  EXPECT_TRUE(error_message(silent).starts_with("VISA 调用失败：viRead，状态码 -1073807339；"))
      << error_message(silent);
  double held = -1;
  EXPECT_EQ(hook<int (*)(const char*, std::uint32_t, double*)>("visa_sim_channel_output")(k2600, 1,
                                                                                          &held),
            0);
  EXPECT_EQ(held, 0);
  bool raised = false;  // 9 readings at 1 PLC add 180 ms to the run, counted twice
  for (const auto& e : sm::source_meter_log_snapshot()) {
    if (e.operation == "viRead" && e.message.starts_with("等待脚本响应 timeout=15540ms"))
      raised = true;
  }
  EXPECT_TRUE(raised);
}

// A stop cuts into a long 2600 pulse train on the connected meter: the script ends inside the
// instrument, the selected channel's level goes to 0 and its output off within a second of
// instrument time, the other channel is left alone, and a second meter answers meanwhile without
// waiting for the run.
TEST_F(SourceMeterCommandTest, StopEndsARunningScriptAndOtherMetersStayFree) {
  constexpr double kScale = 0.05;  // real seconds per instrument second
  auto config = bench();
  config["timeScale"] = kScale;
  configure(config);
  ASSERT_TRUE(
      call("source_meter_connect", target(k2600, "keithley2636", "keithley2600-tsp"))["success"]);
  ASSERT_TRUE(call("source_meter_write_commands", [&] {
    auto r = target(k2600, "keithley2636", "keithley2600-tsp");
    r["commands"] = {"smua.source.levelv = 0.5", "smua.source.output = 1"};
    return r;
  }())["success"]);
  auto channel = [&](std::uint32_t index, double* level = nullptr) {
    return hook<int (*)(const char*, std::uint32_t, double*)>("visa_sim_channel_output")(
        k2600, index, level);
  };
  using Clock = std::chrono::steady_clock;
  auto wait_for = [&](auto done) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return done();
  };

  // 2000 pulses of 10 ms on and 90 ms off: 200 s of instrument time, 10 s real.
  auto train = pulse(k2600, "keithley2636", "keithley2600-tsp");
  train.update(
      {{"channel", "smub"}, {"onMs", 10}, {"offMs", 90}, {"count", 2000}, {"endAction", "hold"}});
  nlohmann::json run;
  std::thread runner([&] { run = call("source_meter_pulse_sequence", train); });
  ASSERT_TRUE(wait_for([&] { return channel(1) == 1; }));

  auto start = Clock::now();
  auto idn = call("source_meter_query_command", [&] {
    auto r = target(k2400, "keithley2400", "keithley2400-scpi", "serial");
    r["command"] = "*IDN?";
    return r;
  }());
  double read_wait_s = std::chrono::duration<double>(Clock::now() - start).count() / kScale;
  EXPECT_TRUE(idn["success"]) << idn.dump();
  EXPECT_LT(read_wait_s, 1.0);

  auto click = Clock::now();
  call("source_meter_cancel_pulse");
  bool off = wait_for([&] { return channel(1) == 0; });
  double off_after_s = std::chrono::duration<double>(Clock::now() - click).count() / kScale;
  runner.join();
  ASSERT_TRUE(off);
  std::printf(
      "[figures] read on a second meter waited %.3f s, output off %.3f s after the stop "
      "(instrument time)\n",
      read_wait_s, off_after_s);
  EXPECT_LT(off_after_s, 1.0);

  ASSERT_TRUE(run["success"]) << run.dump();
  EXPECT_EQ(run["data"]["cancelled"], true);
  EXPECT_EQ(run["data"]["completed"], false);
  double level = -1;
  EXPECT_EQ(channel(1, &level), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(channel(0, &level), 1);  // smua: not the run's channel
  EXPECT_EQ(level, 0.5);
  // The instrument is free again at once: it does not finish the pulses first.
  auto after = call("source_meter_query_command", [&] {
    auto r = target(k2600, "keithley2636", "keithley2600-tsp");
    r["command"] = "print(smub.source.output)";
    return r;
  }());
  EXPECT_EQ(after["data"]["response"], "0") << after.dump();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - click).count() / kScale, 5.0);
}

// The two commands of a safe shutdown act on the selected channel of a two-channel meter, read
// back from the instrument: the selected channel at 0 and off, the other one as it was.
TEST_F(SourceMeterCommandTest, SafeShutdownSwitchesOffTheSelectedChannelOnly) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* channels[2];
    std::uint32_t selected;
  };
  const Case cases[] = {
      {k2600, "keithley2636", "keithley2600-tsp", {"smua", "smub"}, 1},
      {k2600, "keithley2636", "keithley2600-tsp", {"smua", "smub"}, 0},
      {k2900, "keysight2912", "keysight2900-scpi", {"CH1", "CH2"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.channels[c.selected]);
    auto command = [&](const char* channel, nlohmann::json fields) {
      auto r = target(c.resource, c.model, c.protocol);
      r["channel"] = channel;
      r.update(fields);
      return r;
    };
    for (const char* channel : c.channels) {
      ASSERT_TRUE(
          call("source_meter_apply_source", command(channel, {{"sourceMode", "voltage"},
                                                              {"sourceLevel", 1},
                                                              {"compliance", 100}}))["success"]);
      ASSERT_TRUE(
          call("source_meter_set_output", command(channel, {{"enabled", true}}))["success"]);
    }
    const char* selected = c.channels[c.selected];
    ASSERT_TRUE(
        call("source_meter_set_output", command(selected, {{"enabled", false}}))["success"]);
    ASSERT_TRUE(call(
        "source_meter_apply_source",
        command(selected,
                {{"sourceMode", "voltage"}, {"sourceLevel", 0}, {"compliance", 100}}))["success"]);
    auto channel_output =
        hook<int (*)(const char*, std::uint32_t, double*)>("visa_sim_channel_output");
    double level = -1;
    EXPECT_EQ(channel_output(c.resource, c.selected, &level), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(channel_output(c.resource, 1 - c.selected, &level), 1);
    EXPECT_EQ(level, 1);
  }
}

// A serial line carries no device clear, so a stop cannot cut a running script short there. The
// run must say so, and must not take the script's late answer for the instrument's error queue.
TEST_F(SourceMeterCommandTest, AStopOnASerialLineSaysTheScriptRunsOn) {
  constexpr const char* kSerial2636 = "ASRL9::INSTR";
  auto config = bench();
  config["timeScale"] = 0.05;
  config["instruments"].push_back(
      {{"resource", kSerial2636}, {"model", "2600"}, {"dut", resistor(2200)}});
  configure(config);
  // 300 pulses of 10 ms on and 90 ms off: 30 s of instrument time, 1.5 s real.
  auto train = pulse(kSerial2636, "keithley2636", "keithley2600-tsp");
  train.update({{"count", 300}, {"onMs", 10}, {"offMs", 90}, {"endAction", "hold"}});
  nlohmann::json run;
  std::thread runner([&] { run = call("source_meter_pulse_sequence", train); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call("source_meter_cancel_pulse");
  runner.join();
  EXPECT_FALSE(run["success"]) << run.dump();
  const std::string message = run["meta"]["vendor_error_message"].is_string()
                                  ? run["meta"]["vendor_error_message"].get<std::string>()
                                  : run.dump();
  EXPECT_NE(message.find("未能中止仪器内运行的脚本"), std::string::npos) << message;
  EXPECT_EQ(message.find("1,8.0"), std::string::npos)
      << "a pulse row read as an error: " << message;
}

// A bus carries a device clear, but the clear can fail: the script then runs on, as on a serial
// line, and the run must say that the clear failed, not that the connection has none. The
// operator may have closed the program, so standard error says it too.
TEST_F(SourceMeterCommandTest, AFailedClearOnABusSaysSoAndThatTheScriptRunsOn) {
  // A meter of its own: the program leaves this line alone for the script's 30 s, counted in the
  // program's real time, and the other tests' meters must not wait for that.
  constexpr const char* kBus2636 = "GPIB0::27::INSTR";
  auto config = bench();
  config["timeScale"] = 0.05;
  config["instruments"].push_back(
      {{"resource", kBus2636}, {"model", "2600"}, {"dut", resistor(2200)}});
  configure(config);
  // 300 pulses of 10 ms on and 90 ms off: 30 s of instrument time, 1.5 s real.
  auto train = pulse(kBus2636, "keithley2636", "keithley2600-tsp");
  train.update({{"count", 300}, {"onMs", 10}, {"offMs", 90}, {"endAction", "hold"}});
  nlohmann::json run;
  std::thread runner([&] { run = call("source_meter_pulse_sequence", train); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  set_faults({{"failCall", "viClear"}});
  ::testing::internal::CaptureStderr();
  call("source_meter_cancel_pulse");
  runner.join();
  std::string said = ::testing::internal::GetCapturedStderr();
  set_faults({});
  EXPECT_EQ(error_code(run), "InstrumentError") << run.dump();
  EXPECT_TRUE(error_message(run).starts_with("设备清除失败，未能中止仪器内运行的脚本"))
      << error_message(run);
  EXPECT_EQ(error_message(run).find("该连接不传送设备清除"), std::string::npos);
  EXPECT_NE(said.find("[source-meter] GPIB0::27::INSTR: the script runs on in the instrument for "
                      "about "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("(the device clear failed)"), std::string::npos) << said;
}

// With the clear failing for good, a stopped script runs on and queues its rows, and whatever the
// program sends meanwhile waits behind it in the instrument. Until the script has ended the line
// says it is busy; afterwards it is brought back in step, and every question gets its own answer:
// a level the instrument took is not refused with a stale number, nor is a reading a stale one.
TEST_F(SourceMeterCommandTest, AfterAFailedClearOnABusEveryQuestionGetsItsOwnAnswer) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* comm;
    double ohms;
    bool list;  // the 2450 runs the train as a TSP list
  };
  const Case cases[] = {
      {k2600, "keithley2636", "keithley2600-tsp", "gpib", k2600Ohms[0], false},
      {k2450, "keithley2450", "keithley2450-tsp", "usb", k2450Ohms, true},
  };
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    auto config = bench();
    config["timeScale"] = 1;  // the busy time the program counts is the script's real time
    configure(config);
    auto command = [&](nlohmann::json fields) {
      auto r = target(c.resource, c.model, c.protocol, c.comm);
      r["channel"] = "smua";
      r.update(fields);
      return r;
    };
    auto ask = [&](const std::string& question) {
      return call("source_meter_query_command", command({{"command", question}}));
    };
    ASSERT_TRUE(call("source_meter_connect", command(nlohmann::json::object()))["success"]);

    // 40 pulses of 5 V, 10 ms on and 10 ms off, each with a reading of 1 PLC: about 1.6 s.
    auto train = pulse(c.resource, c.model, c.protocol);
    train.update({{"commType", c.comm},
                  {"pulseLevel", 5},
                  {"onMs", 10},
                  {"offMs", 10},
                  {"count", 40},
                  {"endAction", "hold"}});
    if (c.list) {
      train["listRows"] = {{{"level", 5}, {"onMs", 10}, {"offMs", 10}, {"count", 40}}};
    }
    set_faults({{"failCall", "viClear"}});
    nlohmann::json run;
    std::thread runner([&] { run = call("source_meter_pulse_sequence", train); });
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (output_state(c.resource) != 1 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    call("source_meter_cancel_pulse");
    runner.join();
    EXPECT_TRUE(error_message(run).starts_with("设备清除失败，未能中止仪器内运行的脚本"))
        << run.dump();

    // Busy: nothing is exchanged, and what is asked says why.
    const std::string busy = "仪器仍在运行脚本，约 ";
    auto early = ask("print(1000)");
    EXPECT_EQ(error_message(early).rfind(busy, 0), 0u) << early.dump();
    auto early_read =
        call("source_meter_read_once", command({{"sourceMode", "voltage"}, {"sourceLevel", 1}}));
    EXPECT_EQ(error_message(early_read).rfind(busy, 0), 0u) << early_read.dump();

    nlohmann::json first;
    deadline = Clock::now() + std::chrono::seconds(10);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      first = ask("print(1000)");
    } while (error_message(first).rfind(busy, 0) == 0 && Clock::now() < deadline);
    EXPECT_EQ(first["data"]["response"], "1000") << first.dump();
    std::string answers;
    for (int n = 1001; n <= 1005; ++n) {
      auto answer = ask("print(" + std::to_string(n) + ")");
      std::string text = answer["success"] ? answer["data"]["response"].get<std::string>()
                                           : "failed: " + error_message(answer);
      answers += (answers.empty() ? "" : ", ") + text;
      EXPECT_EQ(text, std::to_string(n));
    }
    std::printf("[figures] %s after a failed clear: print(1001..1005) answered %s\n", c.resource,
                answers.c_str());

    // The stop's level 0 and output off were taken when the script ended.
    EXPECT_EQ(output_state(c.resource), 0);
    auto applied =
        call("source_meter_apply_source",
             command({{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 100}}));
    EXPECT_TRUE(applied["success"]) << applied.dump();
    EXPECT_TRUE(call("source_meter_set_output", command({{"enabled", true}}))["success"]);
    auto reading =
        call("source_meter_read_once", command({{"sourceMode", "voltage"}, {"sourceLevel", 1}}));
    ASSERT_TRUE(reading["success"]) << reading.dump();
    EXPECT_NEAR(reading["data"]["voltage"].get<double>(), 1, 1e-9);
    EXPECT_NEAR(reading["data"]["currentMa"].get<double>(), 1000 / c.ohms, 1e-9) << reading.dump();
    std::printf("[figures] %s then: apply_source 1 V %s, read_once %.6f mA (rawResponse \"%s\")\n",
                c.resource,
                error_message(applied).empty() ? "took" : error_message(applied).c_str(),
                reading["data"]["currentMa"].get<double>(),
                reading["data"]["rawResponse"].get<std::string>().c_str());
    set_faults({});
    call("source_meter_disconnect");
  }
}

// A serial line sends a run's reply a byte at a time after the script has ended. At 9600 Bd the
// reply of 2000 short pulses takes far longer on the line than the run itself: the wait for it,
// and the time the line is left alone after a stop, must count that time too.
TEST_F(SourceMeterCommandTest, ASerialRunCountsItsReplysTimeOnTheLine) {
  constexpr const char* kSerial2636 = "ASRL11::INSTR";
  constexpr double kScale = 0.01;
  auto config = bench();
  config["timeScale"] = kScale;
  config["instruments"].push_back(
      {{"resource", kSerial2636}, {"model", "2600"}, {"dut", resistor(2200)}});
  configure(config);
  auto serial = target(kSerial2636, "keithley2636", "keithley2600-tsp", "serial");
  serial["baudRate"] = 9600;
  ASSERT_TRUE(call("source_meter_connect", serial)["success"]);
  // 0.24 s of pulsing and measuring; a reply of about 90 kB, some 95 s at 9600 Bd.
  auto train = pulse(kSerial2636, "keithley2636", "keithley2600-tsp");
  train.update({{"commType", "serial"},
                {"count", 2000},
                {"onMs", 0.1},
                {"offMs", 0},
                {"nplc", 0.001},
                {"endAction", "off"}});

  auto started = std::chrono::steady_clock::now();
  auto run = call("source_meter_pulse_sequence", train);
  double took_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kScale;
  ASSERT_TRUE(run["success"]) << run.dump();
  EXPECT_EQ(run["data"]["points"].size(), 2000u);
  std::printf("[figures] 2000-pulse run of 0.24 s on a 9600 Bd line answered after %.0f s\n",
              took_s);
  EXPECT_GT(took_s, 60);  // the line's time, not the instrument's

  // Stopped, the script and its reply run on: the line is left alone until both have ended.
  nlohmann::json stopped;
  std::thread runner([&] { stopped = call("source_meter_pulse_sequence", train); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  call("source_meter_cancel_pulse");
  runner.join();
  auto message = error_message(stopped);
  auto at = message.find("约 ");
  ASSERT_NE(at, std::string::npos) << stopped.dump();
  EXPECT_GT(std::stod(message.substr(at + std::string("约 ").size())), 60) << message;
}

// Values a model cannot take are refused with the value and the model's range before anything
// reaches the instrument, on every path that sources.
TEST_F(SourceMeterCommandTest, ValuesBeyondAModelsRangesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* command;
    const char* resource;
    const char* model;
    const char* protocol;
    json fields;
    const char* message;
  };
  const json current_source = {{"sourceMode", "current"}, {"compliance", 300}};
  const Case cases[] = {
      {"source_meter_pulse_sequence",
       k2450,
       "keithley2450",
       "keithley2450-tsp",
       {{"compliance", 0}, {"listRows", {{{"level", 1}, {"onMs", 1}, {"offMs", 1}, {"count", 1}}}}},
       "限值 0 mA 超出 Keithley 2450 的限值范围 1e-06 至 1050 mA"},
      {"source_meter_pulse_sequence",
       k2450Scpi,
       "keithley2450",
       "keithley2450-scpi",
       {{"compliance", 0.0000005}},
       "限值 5e-07 mA 超出 Keithley 2450 的限值范围 1e-06 至 1050 mA"},
      {"source_meter_pulse_sequence",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"pulseLevel", 250}},
       "源电平 250 V 超出 Keithley 2636 的输出范围 -202 至 202 V"},
      {"source_meter_pulse_sequence", k2600, "keithley2636", "keithley2600-tsp", current_source,
       "限值 300 V 超出 Keithley 2636 的限值范围 0.02 至 200 V"},
      {"source_meter_pulse_sequence",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"waveType", "sine"}, {"offset", 100}, {"amplitude", 150}},
       "源电平 250 V 超出 Keithley 2636 的输出范围 -202 至 202 V"},
      {"source_meter_pulse_sequence",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceRange", "300"}},
       "源量程 300 V 超出 Keithley 2636 的最大源量程 200 V"},
      {"source_meter_apply_source",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 0}},
       "限值 0 mA 超出 Keithley 2636 的限值范围 1e-07 至 1500 mA"},
      {"source_meter_apply_source",
       k2450,
       "keithley2450",
       "keithley2450-tsp",
       {{"sourceMode", "current"}, {"sourceLevel", 1100}, {"compliance", 10}},
       "源电平 1100 mA 超出 Keithley 2450 的输出范围 -1050 至 1050 mA"},
      {"source_meter_sweep_point",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceMode", "voltage"}, {"sourceLevel", -250}, {"compliance", 10}},
       "源电平 -250 V 超出 Keithley 2636 的输出范围 -202 至 202 V"},
      {"source_meter_apply_source",
       k2400,
       "keithley2400",
       "keithley2400-scpi",
       {{"sourceMode", "voltage"}, {"sourceLevel", 1}, {"compliance", 0}},
       "限值 0 mA 超出 Keithley 2400 的限值范围：须大于 0 且不超过 1050 mA"},
      // Beyond the fixed source range asked for: a 2600 would take the level with its output
      // off and refuse it only when the output goes on.
      {"source_meter_apply_source",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceMode", "voltage"}, {"sourceLevel", 5}, {"compliance", 10}, {"sourceRange", "2"}},
       "源电平 5 V 超出所选源量程 2 V 的输出范围 -2.02 至 2.02 V"},
      {"source_meter_apply_source",
       k2450,
       "keithley2450",
       "keithley2450-tsp",
       {{"sourceMode", "current"}, {"sourceLevel", -2}, {"compliance", 10}, {"sourceRange", "1"}},
       "源电平 -2 mA 超出所选源量程 1 mA 的输出范围 -1.05 至 1.05 mA"},
      {"source_meter_pulse_sequence",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceRange", "low"}, {"baseLevel", 5}},
       "源电平 5 V 超出所选源量程 2 V 的输出范围 -2.02 至 2.02 V"},
      {"source_meter_pulse_sequence",
       k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"sourceRange", "2"}, {"waveType", "square"}, {"offset", 0}, {"amplitude", -4}},
       "源电平 4 V 超出所选源量程 2 V 的输出范围 -2.02 至 2.02 V"},
      {"source_meter_pulse_sequence",
       k2450,
       "keithley2450",
       "keithley2450-tsp",
       {{"sourceMode", "current"},
        {"sourceRange", "1"},
        {"compliance", 20},
        {"listRows", {{{"level", 2}, {"onMs", 1}, {"offMs", 1}, {"count", 2}}}}},
       "源电平 2 mA 超出所选源量程 1 mA 的输出范围 -1.05 至 1.05 mA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json request = std::string(c.command) == "source_meter_pulse_sequence"
                       ? pulse(c.resource, c.model, c.protocol)
                       : target(c.resource, c.model, c.protocol);
    request["channel"] = "smua";
    request.update(c.fields);
    auto answer = call(c.command, request);
    EXPECT_EQ(error_code(answer), "InvalidParameter");
    EXPECT_EQ(error_message(answer), c.message);
    EXPECT_TRUE(sent(c.resource).empty());
  }
  // The largest values a model takes pass, and a fixed range's full scale with its share over.
  auto edge = pulse(k2600, "keithley2636", "keithley2600-tsp");
  edge.update({{"pulseLevel", 20}, {"compliance", 1500}, {"sourceRange", "200"}, {"count", 1}});
  auto run = call("source_meter_pulse_sequence", edge);
  EXPECT_TRUE(run["success"]) << run.dump();
  auto full_scale = target(k2600, "keithley2636", "keithley2600-tsp");
  full_scale.update({{"channel", "smua"},
                     {"sourceMode", "voltage"},
                     {"sourceLevel", -2.02},
                     {"compliance", 10},
                     {"sourceRange", "2"}});
  auto applied = call("source_meter_apply_source", full_scale);
  EXPECT_TRUE(applied["success"]) << applied.dump();
}

// A value the instrument refuses (here a level beyond the fixed range the run asked for) does
// not stop the script inside the instrument: the script's own check of the error queue ends the
// run where the refusal happened, not after the run's whole plan, with the channel at 0 and off
// and the instrument's own error. A refused base level would otherwise hold the pulse level for
// the whole run. The models named (a 2635, a 2461) have no table in the program, so the values
// reach the instruments; with a table they are refused before anything is sent.
TEST_F(SourceMeterCommandTest, ARefusedValueEndsTheRunWithASafeChannelAndItsReason) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    json fields;
    const char* error;  // the instrument's error-queue entry
    double plan_s;      // the run's planned length, instrument time
  };
  const json long_train = {{"count", 1000}, {"onMs", 10}, {"offMs", 90}, {"nplc", 0.01}};
  const Case cases[] = {
      {k2600,
       "keithley2635",
       "keithley2600-tsp",
       {{"sourceRange", "2"}, {"baseLevel", 5}, {"pulseLevel", 1}},
       "仪器报告错误：1101 Parameter too big",
       100},
      {k2600,
       "keithley2635",
       "keithley2600-tsp",
       {{"sourceRange", "low"}, {"pulseLevel", 5}, {"endAction", "hold"}},
       "仪器报告错误：1101 Parameter too big",
       100},
      {k2600,
       "keithley2635",
       "keithley2600-tsp",
       {{"sourceRange", "2"},
        {"waveType", "square"},
        {"offset", 0},
        {"amplitude", -4},
        {"pointsPerCycle", 4},
        {"count", 100},
        {"onMs", 500},
        {"offMs", 500}},
       "仪器报告错误：1102 Parameter too small",  // the square wave's first point is -4 V
       100},
      // The level a waveform ends on, on a model the program has no table for: only the
      // instrument can refuse it, and it is asked before the wave rather than after it.
      {k2600,
       "keithley2635",
       "keithley2600-tsp",
       {{"waveType", "sine"},
        {"offset", 0},
        {"amplitude", 1},
        {"baseLevel", 250},
        {"endAction", "base"},
        {"pointsPerCycle", 4},
        {"count", 100},
        {"onMs", 500},
        {"offMs", 500}},
       "仪器报告错误：1101 Parameter too big",
       100},
      {k2450,
       "keithley2461",
       "keithley2450-tsp",
       {{"sourceMode", "current"},
        {"sourceRange", "1"},
        {"compliance", 20},
        {"listRows",
         {{{"level", 0.5}, {"onMs", 1}, {"offMs", 1}, {"count", 2}},
          {{"level", 2}, {"onMs", 500}, {"offMs", 500}, {"count", 100}}}}},
       "仪器报告错误：-222 Parameter data out of range",
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    sm::source_meter_log_clear();
    auto request = pulse(c.resource, c.model, c.protocol);
    request.update(long_train);
    request.update(c.fields);
    auto began = std::chrono::steady_clock::now();
    auto run = call("source_meter_pulse_sequence", request);
    double took_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() /
        kTimeScale;
    EXPECT_LT(took_s, c.plan_s / 4) << "instrument seconds of a " << c.plan_s << " s plan";
    EXPECT_EQ(error_code(run), "InstrumentError") << run.dump();
    EXPECT_TRUE(error_message(run).starts_with(c.error)) << error_message(run);
    EXPECT_NE(error_message(run).find("源输出已归零并关闭"), std::string::npos);
    double level = -1;
    EXPECT_EQ(output_state(c.resource, &level), 0);
    EXPECT_EQ(level, 0);
    for (const auto& e : sm::source_meter_log_snapshot()) {
      EXPECT_FALSE(e.operation == "viRead" && e.level == "error") << "waited out: " << e.message;
    }
  }
}

// A run sets the source range it is asked for, autorange when none, whatever range an earlier
// set-up left: a fixed 1 mA range stays behind after "apply source".
TEST_F(SourceMeterCommandTest, RunsSetTheSourceRangeTheyAreAskedFor) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    json fields;
    const char* read;  // the source range the run leaves
    double range;
  };
  const Case cases[] = {
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"pulseLevel", 5}},
       "print(smua.source.autorangei)",
       1},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"pulseLevel", 5}, {"sourceRange", "10"}},
       "print(smua.source.rangei)",
       0.01},
      {k2600,
       "keithley2636",
       "keithley2600-tsp",
       {{"waveType", "triangle"}, {"offset", 0}, {"amplitude", 4}, {"pointsPerCycle", 4}},
       "print(smua.source.autorangei)",
       1},
      {k2450,
       "keithley2450",
       "keithley2450-tsp",
       {{"listRows", {{{"level", 2}, {"onMs", 1}, {"offMs", 1}, {"count", 2}}}}},
       "print(smu.source.autorange)",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    auto setup = target(c.resource, c.model, c.protocol);
    setup.update({{"channel", "smua"},
                  {"sourceMode", "current"},
                  {"sourceLevel", 0.5},
                  {"compliance", 20},
                  {"sourceRange", "1"}});
    ASSERT_TRUE(call("source_meter_apply_source", setup)["success"]);
    auto request = pulse(c.resource, c.model, c.protocol);
    request.update({{"sourceMode", "current"}, {"compliance", 20}});
    request.update(c.fields);
    auto run = call("source_meter_pulse_sequence", request);
    ASSERT_TRUE(run["success"]) << run.dump();
    EXPECT_FALSE(run["data"]["points"].empty());
    auto read = call("source_meter_query_command", [&] {
      auto r = target(c.resource, c.model, c.protocol);
      r["command"] = c.read;
      return r;
    }());
    EXPECT_NEAR(std::stod(read["data"]["response"].get<std::string>()), c.range, 1e-12);
  }
}

// The echoes of markers that never came back are still queued when the next marker is read for:
// with those ahead of it, the first time its two values come in a row must be its own echo, or a
// reply would be left behind and taken for the answer to the next question.
TEST(LineMarker, ItsEchoIsNeverFoundEarlyInTheEchoesOfTheMarkersBeforeIt) {
  for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{4000000000u},
                              std::numeric_limits<std::uint64_t>::max() - 300}) {
    for (std::uint64_t n = start + 126; n < start + 300; ++n) {
      auto marker = sm::line_marker(n);
      ASSERT_GE(marker.first, 2u);
      ASSERT_LE(marker.second, 255u);
      for (std::uint64_t behind = 1; behind <= 126; ++behind) {
        std::vector<unsigned> queued;
        for (auto k = n - behind; k <= n; ++k) {
          queued.push_back(sm::line_marker(k).first);
          queued.push_back(sm::line_marker(k).second);
        }
        std::size_t found = 0;
        while (!(queued[found] == marker.first && queued[found + 1] == marker.second)) ++found;
        ASSERT_EQ(found, queued.size() - 2) << "marker " << n << " behind " << behind;
      }
    }
  }
}

// After a stop on a serial line the script runs on and its late reply arrives when it ends. The
// line is left alone meanwhile and says why; afterwards every answer is the answer to its own
// question, and a line that could not be brought back in step answers nothing until it can.
TEST_F(SourceMeterCommandTest, ASerialLineAnswersInStepAfterAStop) {
  constexpr const char* kSerial2636 = "ASRL10::INSTR";
  auto config = bench();
  config["timeScale"] = 1;  // real time: the wait the operator sees is the script's own
  config["instruments"].push_back(
      {{"resource", kSerial2636}, {"model", "2600"}, {"dut", resistor(2200)}});
  configure(config);
  auto serial = [&] { return target(kSerial2636, "keithley2636", "keithley2600-tsp", "serial"); };
  ASSERT_TRUE(call("source_meter_connect", serial())["success"]);
  auto ask = [&](const char* command) {
    auto r = serial();
    r["command"] = command;
    return call("source_meter_query_command", r);
  };

  // 25 pulses of 20 ms on and 80 ms off: 2.5 s, 0.5 s of it measuring; then up to 1.9 s for the
  // reply at 9600 Bd.
  auto train = pulse(kSerial2636, "keithley2636", "keithley2600-tsp");
  train.update({{"count", 25}, {"onMs", 20}, {"offMs", 80}, {"endAction", "hold"}});
  nlohmann::json run;
  std::thread runner([&] { run = call("source_meter_pulse_sequence", train); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  using Clock = std::chrono::steady_clock;
  auto stopped = Clock::now();
  call("source_meter_cancel_pulse");
  runner.join();
  EXPECT_FALSE(run["success"]);
  EXPECT_NE(error_message(run).find("仪器仍在运行脚本，约 5 s 后可用"), std::string::npos)
      << run.dump();

  auto early = ask("print(3333)");
  EXPECT_FALSE(early["success"]) << early.dump();
  EXPECT_EQ(error_message(early).rfind("仪器仍在运行脚本，约 ", 0), 0u) << early.dump();
  nlohmann::json marker;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    marker = ask("print(3333)");
  } while (!marker["success"] && Clock::now() - stopped < std::chrono::seconds(15));
  double in_step_s = std::chrono::duration<double>(Clock::now() - stopped).count();
  std::printf(
      "[figures] serial line answered in step %.2f s after the stop (run planned 2.5 s, "
      "stopped after 0.5 s)\n",
      in_step_s);
  ASSERT_TRUE(marker["success"]) << marker.dump();
  EXPECT_EQ(marker["data"]["response"], "3333");
  EXPECT_EQ(ask("*IDN?")["data"]["response"].get<std::string>().rfind("Keithley Instruments", 0),
            0u);
  EXPECT_EQ(ask("print(errorqueue.count)")["data"]["response"], "0");
  auto checked = serial();
  checked.update(
      {{"channel", "smua"}, {"sourceMode", "voltage"}, {"sourceLevel", 0.25}, {"compliance", 100}});
  auto applied = call("source_meter_apply_source", checked);
  EXPECT_TRUE(applied["success"]) << applied.dump();
  EXPECT_EQ(ask("print(smua.source.levelv)")["data"]["response"], "0.25");
  // The level and output-off commands sent at the stop were taken when the script ended.
  EXPECT_EQ(ask("print(smua.source.output)")["data"]["response"], "0");

  // A line whose marker never came back is brought back in step before it is used again: the
  // replies it still owes are not taken for the answers to the next questions.
  call("source_meter_disconnect");
  config["timeScale"] = 0.05;
  configure(config);
  ASSERT_TRUE(call("source_meter_connect", serial())["success"]);
  set_faults({{"noReply", true}});
  EXPECT_FALSE(ask("print(1111)")["success"]);
  set_faults({});
  EXPECT_EQ(ask("print(4444)")["data"]["response"], "4444");
  EXPECT_EQ(ask("print(5555)")["data"]["response"], "5555");
}

namespace {

// The pulses a channel made, from the simulator's timed changes: when each rose to `pulse`
// and when it left it, in instrument milliseconds.
struct MadeEdges {
  std::vector<double> rise, fall;
};

MadeEdges pulses_made(const std::string& history, const std::string& channel, double pulse) {
  MadeEdges edges;
  std::istringstream lines(history);
  double at = 0, level = 0;
  std::string name, output;
  bool high = false;
  while (lines >> at >> name >> output >> level) {
    if (name != channel) continue;
    bool now_high = output == "on" && level == pulse;
    if (now_high && !high) edges.rise.push_back(at * 1000);
    if (!now_high && high) edges.fall.push_back(at * 1000);
    high = now_high;
  }
  return edges;
}

}  // namespace

// The page's defaults (10 ms on, 90 ms off, read at 80 %, NPLC 1 at 50 Hz): a 20 ms reading
// cannot end inside the pulse, so the pulse lasts until it ends (28 ms) while the period stays
// 100 ms, and the operator is told so before the run; at NPLC 0.01 the reading fits and the
// pulse is the one asked for. Either way the rows' times are the instrument's timer at the start
// of each reading: 8 ms into each pulse, 100 ms apart, from the first pulse to the tenth.
TEST_F(SourceMeterCommandTest, APulseIsTheOneAskedForAndItsTimesAreTheInstruments) {
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* channel;
    double nplc;
    double width_ms;  // what the instrument makes
    bool told;
  };
  const Case cases[] = {
      {k2600, "keithley2636", "keithley2600-tsp", "smua", 1, 28, true},
      {k2600, "keithley2636", "keithley2600-tsp", "smua", 0.01, 10, false},
      {k2450, "keithley2450", "keithley2450-tsp", "smu", 1, 28, true},
      {k2450, "keithley2450", "keithley2450-tsp", "smu", 0.01, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " NPLC " + std::to_string(c.nplc));
    reconfigure(nullptr);
    sm::source_meter_log_clear();
    auto request = pulse(c.resource, c.model, c.protocol);
    request.update({{"onMs", 10},
                    {"offMs", 90},
                    {"count", 11},  // the tenth pulse's period ends where the eleventh rises
                    {"samplePositionPercent", 80},
                    {"nplc", c.nplc}});
    auto run = call("source_meter_pulse_sequence", request);
    ASSERT_TRUE(run["success"]) << run.dump();
    const auto& points = run["data"]["points"];
    ASSERT_EQ(points.size(), 11u);
    auto made = pulses_made(sim_text("visa_sim_state_history", c.resource), c.channel, 1);
    ASSERT_EQ(made.rise.size(), 11u);
    ASSERT_EQ(made.fall.size(), 11u);
    for (std::size_t p : {0u, 9u}) {
      SCOPED_TRACE("pulse " + std::to_string(p + 1));
      EXPECT_NEAR(made.fall[p] - made.rise[p], c.width_ms, 1e-6);
      EXPECT_NEAR(made.rise[p + 1] - made.rise[p], 100, 1e-6);
      EXPECT_NEAR(points[p]["elapsedMs"].get<double>(), 100.0 * p + 8, 1e-6);
      // The row's time and the pulse's edge are one clock: 8 ms after this pulse rose.
      EXPECT_NEAR(points[p]["elapsedMs"].get<double>() - points[0]["elapsedMs"].get<double>(),
                  made.rise[p] - made.rise[0], 1e-6);
    }
    bool told = false;
    for (const auto& e : sm::source_meter_log_snapshot()) {
      if (e.message.find("仪器实际脉宽 28.000 ms、周期 100.000 ms") != std::string::npos)
        told = true;
    }
    EXPECT_EQ(told, c.told);
  }
}

namespace {

// The id of the first log entry of `level` whose message contains `text`, or 0.
std::uint64_t logged(const std::string& level, const std::string& text) {
  for (const auto& e : sm::source_meter_log_snapshot()) {
    if (e.level == level && e.message.find(text) != std::string::npos) return e.id;
  }
  return 0;
}

}  // namespace

// A run whose readings cannot fit in the pulse or wave asked for says what the instrument will
// make, in the log before anything of the run starts, and the rows then show just that: the wave
// panel's sine at its defaults (10 Hz, 60 points a cycle, NPLC 1) steps every 20 ms, a 1.2 s
// period; the 2450's trigger model adds each 20 ms reading to its 10/90 ms pulse, a 120 ms
// period. Where the readings fit nothing is said and the rows keep the period asked for.
TEST_F(SourceMeterCommandTest, ARunThatCannotMakeWhatIsAskedSaysWhatItMakesBeforeItStarts) {
  struct Case {
    const char* name;
    nlohmann::json request;
    const char* starts;         // the command that starts the run on the instrument
    std::size_t first, second;  // two rows one period apart
    double period_ms;           // what the instrument makes
    const char* notice;         // nullptr: nothing to tell
  };
  auto sine = pulse(k2600, "keithley2636", "keithley2600-tsp");
  sine.update({{"waveType", "sine"},
               {"sampleMode", "wave"},
               {"onMs", 50},
               {"offMs", 50},
               {"count", 5},
               {"pointsPerCycle", 60},
               {"offset", 0},
               {"amplitude", 1},
               {"nplc", 1}});
  auto fast_sine = sine;
  fast_sine["nplc"] = 0.01;
  auto buffer = pulse(k2450Scpi, "keithley2450", "keithley2450-scpi");
  buffer.update({{"onMs", 10}, {"offMs", 90}, {"samplePositionPercent", 80}});
  auto fast_buffer = buffer;
  fast_buffer["nplc"] = 0.01;
  const Case cases[] = {
      {"sine at NPLC 1", sine, "do local c=smua", 180, 240, 1200,
       "每周期 60 点，仪器实际每点 20.000 ms、周期 1200.000 ms（所设每点 1.667 ms、周期 100.000 "
       "ms）"},
      {"sine at NPLC 0.01", fast_sine, "do local c=smua", 180, 240, 100, nullptr},
      {"buffer pulse at NPLC 1", buffer, "INIT", 1, 2, 120,
       "仪器实际脉宽 30.000 ms、周期 120.000 ms（所设脉宽 10.000 ms、周期 100.000 ms）"},
      {"buffer pulse at NPLC 0.01", fast_buffer, "INIT", 1, 2, 100.2,
       "仪器实际脉宽 10.200 ms、周期 100.200 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sm::source_meter_log_clear();
    auto run = call("source_meter_pulse_sequence", c.request);
    ASSERT_TRUE(run["success"]) << run.dump();
    const auto& points = run["data"]["points"];
    ASSERT_GT(points.size(), c.second);
    EXPECT_NEAR(
        points[c.second]["elapsedMs"].get<double>() - points[c.first]["elapsedMs"].get<double>(),
        c.period_ms, 1e-6);
    auto started = logged("tx", c.starts);
    ASSERT_NE(started, 0u);
    if (c.notice == nullptr) {
      EXPECT_EQ(logged("info", "实际"), 0u);
      continue;
    }
    auto told = logged("info", c.notice);
    EXPECT_NE(told, 0u);
    EXPECT_LT(told, started);
  }
  // The buffer pulse's rows: 8 ms into each pulse, each pulse 120 ms after the one before.
  auto rows = call("source_meter_pulse_sequence", buffer)["data"]["points"];
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_NEAR(rows[p]["elapsedMs"].get<double>(), 8 + 120.0 * p, 1e-6);
  }
}

// Several readings a pulse in a 2600 pulse list are taken as asked, each at its instant of the
// pulse (10, 50 and 90 % of the on time) and numbered within its pulse; a 2450 in TSP, whose
// pulse takes one reading, refuses them before anything runs.
TEST_F(SourceMeterCommandTest, AListPulseTakesTheSamplesAPulseAsAsked) {
  auto list = pulse(k2600, "keithley2636", "keithley2600-tsp");
  list.update({{"sampleMode", "multi"},
               {"nplc", 0.01},
               {"listRows",
                {{{"level", 1}, {"onMs", 10}, {"offMs", 90}, {"count", 2}},
                 {{"level", 2}, {"onMs", 20}, {"offMs", 80}, {"count", 1}}}}});
  auto run = call("source_meter_pulse_sequence", list);
  ASSERT_TRUE(run["success"]) << run.dump();
  const auto& points = run["data"]["points"];
  ASSERT_EQ(points.size(), 9u);
  const double at[] = {1, 5, 9, 101, 105, 109, 202, 210, 218};
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = points[i];
    EXPECT_EQ(p["sampleIndex"], i % 3 + 1);
    EXPECT_EQ(p["pulseIndex"], i / 3 + 1);
    EXPECT_EQ(p["rowIndex"], i < 6 ? 1 : 2);
    EXPECT_EQ(p["rowPulseIndex"], i < 6 ? i / 3 + 1 : 1);
    EXPECT_NEAR(p["elapsedMs"].get<double>(), at[i], 1e-6);
    double level = i < 6 ? 1 : 2;
    EXPECT_NEAR(p["reading"]["currentMa"].get<double>(), level * 1000 / k2600Ohms[0], 1e-9);
  }

  list.update(
      {{"resource", k2450}, {"modelId", "keithley2450"}, {"protocolId", "keithley2450-tsp"}});
  auto refused = call("source_meter_pulse_sequence", list);
  EXPECT_EQ(error_code(refused), "UnsupportedProtocol");
  EXPECT_TRUE(sent(k2450).empty());
}
