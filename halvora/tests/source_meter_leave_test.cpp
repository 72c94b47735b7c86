// Leaving the program while the page drives a sweep or an EQE run: the channels of the page's
// open runs go to level 0 and output off; a run the page ended keeps its output; nothing the page
// sends afterwards switches an output back on. Leaving is process-wide and lasts; each test starts
// from a process that has not left. A page document that goes away while its runs are open takes
// them off the same way, and only them.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "commands/source_meter/exit_notice.hpp"
#include "commands/source_meter/page_runs.hpp"
#include "commands/source_meter/pulse_sequence.hpp"
#include "lib/exit_passes.hpp"
#include "lib/page_documents.hpp"
#include "source_meter_command_fixture.hpp"

namespace {

class SourceMeterLeaveTest : public SourceMeterCommandTest {
 protected:
  void SetUp() override {
    SourceMeterCommandTest::SetUp();
    halvora::source_meter::forget_leave();
  }

  struct Channel {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* channel;
    std::uint32_t index;
    const char* mode;
    double level;
  };

  nlohmann::json request(const Channel& c, nlohmann::json fields) {
    auto r = target(c.resource, c.model, c.protocol);
    r["channel"] = c.channel;
    r["sourceMode"] = c.mode;
    r.update(fields);
    return r;
  }

  // A command as the page document `document` sends it (empty: a caller that is no page).
  nlohmann::json call_as(const std::string& document, const std::string& name,
                         const nlohmann::json& request) {
    halvora::lib::CommandCall c{
        name, {{"request", request}}, false, "main", halvora::lib::Responder([](bool, std::string) {
        })};
    c.document = document;
    auto answer = dispatcher_.run_now(c);
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.resolved ? nlohmann::json::parse(answer.text) : nlohmann::json();
  }

  // Drives the channel as a sweep's first step does: the run opened, the level, the output on.
  void drive(const Channel& c, const std::string& document = "") {
    ASSERT_TRUE(
        call_as(document, "source_meter_mark_run", request(c, {{"running", true}}))["success"]);
    double compliance = std::string(c.mode) == "current" ? 10 : 100;
    auto applied = call_as(document, "source_meter_apply_source",
                           request(c, {{"sourceLevel", c.level}, {"compliance", compliance}}));
    ASSERT_TRUE(applied["success"]) << applied.dump();
    ASSERT_TRUE(
        call_as(document, "source_meter_set_output", request(c, {{"enabled", true}}))["success"]);
  }

  // Late answers are waited for as long as they take, not cut short by a read's time-out.
  void configure_in_real_time() {
    auto config = bench();
    config["timeScale"] = 1;
    configure(config);
  }

  int output(const Channel& c, double* level) const {
    return hook<int (*)(const char*, std::uint32_t, double*)>("visa_sim_channel_output")(
        c.resource, c.index, level);
  }
};

TEST_F(SourceMeterLeaveTest, LeavingSwitchesOffTheChannelsOfOpenPageRuns) {
  const Channel open_2600{k2600, "keithley2636", "keithley2600-tsp", "smub", 1, "voltage", 3};
  const Channel ended_2600{k2600, "keithley2636", "keithley2600-tsp", "smua", 0, "voltage", 2};
  const Channel open_2450{k2450Scpi, "keithley2450", "keithley2450-scpi", "smua", 0, "current", 1};
  const Channel open_2450_tsp{k2450, "keithley2450", "keithley2450-tsp", "smua", 0, "voltage", 0.6};
  for (const auto& c : {open_2600, ended_2600, open_2450, open_2450_tsp}) drive(c);
  // A sweep that ended normally leaves its output on, and leaving does not touch it.
  ASSERT_TRUE(call("source_meter_mark_run", request(ended_2600, {{"running", false}}))["success"]);
  // The instrument is connected, as the workbench has it: the cached session carries the stop.
  ASSERT_TRUE(
      call("source_meter_connect", target(k2450, "keithley2450", "keithley2450-tsp"))["success"]);

  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(halvora::source_meter::stop_runs_for_exit(std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  for (const auto& c : {open_2600, open_2450, open_2450_tsp}) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.channel);
    double level = -1;
    EXPECT_EQ(output(c, &level), 0);
    EXPECT_EQ(level, 0);
  }
  double level = -1;
  EXPECT_EQ(output(ended_2600, &level), 1);
  EXPECT_EQ(level, 2);

  // What the page sends after that drives nothing; switching off stays open.
  auto refused = call("source_meter_set_output", request(open_2600, {{"enabled", true}}));
  EXPECT_EQ(error_message(refused), "程序正在退出，不再驱动源表输出");
  for (const char* name : {"source_meter_apply_source", "source_meter_sweep_point"}) {
    SCOPED_TRACE(name);
    auto answer = call(name, request(open_2600, {{"sourceLevel", 4}, {"compliance", 100}}));
    EXPECT_EQ(error_message(answer), "程序正在退出，不再驱动源表输出");
  }
  EXPECT_EQ(error_message(call("source_meter_mark_run", request(open_2600, {{"running", true}}))),
            "程序正在退出，不再驱动源表输出");
  EXPECT_TRUE(
      call("source_meter_set_output", request(ended_2600, {{"enabled", false}}))["success"]);
  EXPECT_EQ(output(open_2600, &level), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(output(ended_2600, &level), 0);
}

// A run is marked only where a source command could drive: what those refuse, the mark refuses
// with the same answer and nothing is sent, so no mark surfaces at exit as an output that could
// not be confirmed.
TEST_F(SourceMeterLeaveTest, MarkingARunRefusesWhatTheSourceCommandsRefuse) {
  configure_with_2611();
  struct Case {
    const char* what;
    nlohmann::json request;
  };
  auto on = [](const char* resource, const char* model, const char* protocol, const char* channel) {
    auto r = target(resource, model, protocol);
    r["channel"] = channel;
    r["sourceMode"] = "voltage";
    return r;
  };
  const Case cases[] = {
      {"the second channel of a one-channel 2611",
       on(k2611, "keithley2611", "keithley2600-tsp", "smub")},
      {"a resource no instrument answers at",
       on("GPIB0::29::INSTR", "keithley2636", "keithley2600-tsp", "smua")},
      {"a placeholder that two scanned instruments could stand in for",
       on("USB0::0x05E6::0x2450::04501234::INSTR", "keithley2450", "keithley2450-tsp", "smua")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto apply = c.request;
    apply.update({{"sourceLevel", 1}, {"compliance", 10}});
    auto applied = call("source_meter_apply_source", apply);
    ASSERT_FALSE(applied["success"]);
    auto mark = c.request;
    mark["running"] = true;
    auto marked = call("source_meter_mark_run", mark);
    EXPECT_EQ(error_code(marked), error_code(applied));
    EXPECT_EQ(error_message(marked), error_message(applied));
  }
  // The mode decides what leaving sets to 0; one the program does not know is no mode at all.
  for (const char* mode : {"power", "Voltage", ""}) {
    auto mark = on(k2600, "keithley2636", "keithley2600-tsp", "smua");
    mark.update({{"sourceMode", mode}, {"running", true}});
    auto marked = call("source_meter_mark_run", mark);
    EXPECT_EQ(error_code(marked), "InvalidParameter");
    EXPECT_EQ(error_message(marked),
              std::string("源模式无效：") + mode + "，只能使用 voltage 或 current");
  }
  // Nothing was marked: leaving has nothing to switch off and sends nothing.
  EXPECT_TRUE(halvora::source_meter::stop_runs_for_exit(std::chrono::seconds(3)));
  for (const char* resource : {k2611, k2600}) EXPECT_TRUE(sent(resource).empty()) << resource;
}

// A page reloaded or closed mid-sweep: its channels go to level 0 and output off while the host's
// thread goes on at once; another page's run and a
// run of a caller that is no page keep their outputs; the gone page's late commands drive nothing.
TEST_F(SourceMeterLeaveTest, ADocumentThatGoesAwayTakesItsOwnRunsOffAndNoOthers) {
  const Channel gone_2450{k2450, "keithley2450", "keithley2450-tsp", "smua", 0, "voltage", 2};
  const Channel gone_2636{k2600, "keithley2636", "keithley2600-tsp", "smub", 1, "voltage", 3};
  const Channel other_2636{k2600, "keithley2636", "keithley2600-tsp", "smua", 0, "voltage", 1.5};
  const Channel no_page{k2450Scpi, "keithley2450", "keithley2450-scpi", "smua", 0, "current", 1};
  drive(gone_2450, "main:a");
  drive(gone_2636, "main:a");
  drive(other_2636, "main:b");
  drive(no_page);
  // A command of the page in flight when it goes: the host's thread goes on at once, and the
  // channels go off only after that command, so nothing it sets lands after the off.
  std::optional<halvora::source_meter::PageDrive> in_flight;
  {
    halvora::source_meter::CallingDocument page("main:a");
    in_flight.emplace(k2450);
  }
  auto started = std::chrono::steady_clock::now();
  halvora::lib::page_document_gone("main:a", "reloaded");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double level = -1;
  EXPECT_EQ(output(gone_2450, &level), 1);
  in_flight.reset();
  ASSERT_TRUE(halvora::source_meter::gone_documents_settled(std::chrono::steady_clock::now() +
                                                            std::chrono::seconds(10)));

  struct Expected {
    Channel channel;
    int on;
    double level;
  };
  for (const auto& [c, on, want] : {Expected{gone_2450, 0, 0}, Expected{gone_2636, 0, 0},
                                    Expected{other_2636, 1, 1.5}, Expected{no_page, 1, 1e-3}}) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.channel);
    EXPECT_EQ(output(c, &level), on);
    EXPECT_DOUBLE_EQ(level, want);
  }

  // A command of the gone page still on its way drives nothing; the other page goes on.
  const std::string gone = "发出此命令的页面已关闭或重新加载，不再驱动源表输出";
  EXPECT_EQ(error_message(call_as("main:a", "source_meter_set_output",
                                  request(gone_2450, {{"enabled", true}}))),
            gone);
  EXPECT_EQ(error_message(call_as("main:a", "source_meter_mark_run",
                                  request(gone_2636, {{"running", true}}))),
            gone);
  EXPECT_TRUE(call_as("main:b", "source_meter_apply_source",
                      request(other_2636, {{"sourceLevel", 2}, {"compliance", 100}}))["success"]);
  EXPECT_EQ(output(gone_2450, &level), 0);
  EXPECT_EQ(output(other_2636, &level), 1);
  EXPECT_EQ(level, 2);
}

// Every off goes out at once: an instrument whose answers come late holds back neither the leave
// nor another instrument's off, and a page command still waiting for its answer holds back only
// its own instrument's. Whatever was not confirmed by the leave's bound is named.
TEST_F(SourceMeterLeaveTest, EveryOffGoesOutAtOnceWhateverAnInstrumentAnswers) {
  const Channel late_2600{k2600, "keithley2636", "keithley2600-tsp", "smub", 1, "voltage", 3};
  const Channel late_2450{k2450, "keithley2450", "keithley2450-tsp", "smua", 0, "voltage", 2};
  const Channel busy_2450{k2450Scpi, "keithley2450", "keithley2450-scpi", "smua", 0, "voltage", 1};
  configure_in_real_time();
  for (const auto& c : {late_2600, late_2450, busy_2450}) drive(c);
  set_faults({{"lateReplyMs", 2000}});
  // A sweep's next step on the SCPI 2450 is waiting for its instrument's answer.
  std::thread step([&] {
    call("source_meter_apply_source",
         request(busy_2450, {{"sourceLevel", 1.5}, {"compliance", 100}}));
  });
  sent(k2450Scpi);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sent(k2450Scpi).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(halvora::source_meter::stop_runs_for_exit(std::chrono::seconds(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  for (const auto& c : {late_2600, late_2450}) {
    SCOPED_TRACE(c.resource);
    double level = -1;
    EXPECT_EQ(output(c, &level), 0);
    EXPECT_EQ(level, 0);
  }
  step.join();
  // The busy instrument's off follows its step, once that has its answer.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (halvora::source_meter::exit_threads_in_vendor_calls() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double level = -1;
  EXPECT_EQ(output(busy_2450, &level), 0);
  EXPECT_EQ(level, 0);
  auto said = testing::internal::GetCapturedStderr();
  for (const auto& channel :
       {std::string(k2600) + " smub", std::string(k2450), std::string(k2450Scpi)}) {
    EXPECT_NE(said.find("[source-meter] " + channel + ": output off at exit not confirmed"),
              std::string::npos)
        << said;
  }
}

// The process's own time limit may come before the leave has got to telling what it could not
// confirm (a loaded machine): the limit names every such channel before it ends the process.
TEST_F(SourceMeterLeaveTest, TheExitsTimeLimitNamesWhatWasNotConfirmed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Channel late_2600{k2600, "keithley2636", "keithley2600-tsp", "smub", 1, "voltage", 3};
  EXPECT_EXIT(
      {
        configure_in_real_time();
        drive(late_2600);
        set_faults({{"lateReplyMs", 20000}});
        halvora::lib::end_process_within(std::chrono::seconds(1));
        halvora::source_meter::stop_runs_for_exit(std::chrono::seconds(10));
        std::_Exit(3);
      },
      testing::ExitedWithCode(0),
      "\\[source-meter\\] GPIB0::26::INSTR smub: output off at exit not confirmed");
}

}  // namespace
