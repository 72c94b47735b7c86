// "本地": the front panel handed back by the bus's go-to-local or the command set's own command,
// read back from the simulated instrument's remote state.
#include <gtest/gtest.h>

#include "commands/source_meter/visa_runtime.hpp"
#include "source_meter_command_fixture.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

class GoToLocalTest : public SourceMeterCommandTest {
 protected:
  static constexpr const char* k2400Gpib = "GPIB0::24::INSTR";
  static constexpr const char* k2600Serial = "ASRL5::INSTR";

  void SetUp() override {
    SourceMeterCommandTest::SetUp();
    auto config = bench();
    config["instruments"].push_back(
        {{"resource", k2400Gpib}, {"model", "2400"}, {"dut", resistor(k2400Ohms)}});
    config["instruments"].push_back(
        {{"resource", k2600Serial}, {"model", "2600"}, {"dut", resistor(k2600Ohms[0])}});
    configure(config);
  }

  int remote(const char* resource) const {
    return hook<int (*)(const char*)>("visa_sim_remote")(resource);
  }

  // Puts the instrument in remote the way any operation does, then asks for local.
  json go_to_local(const char* resource, const char* model, const char* protocol,
                   const char* comm) {
    auto request = target(resource, model, protocol, comm);
    auto idn = request;
    idn["command"] = "*IDN?";
    EXPECT_TRUE(call("source_meter_query_command", idn)["success"]);
    EXPECT_EQ(remote(resource), 1);
    sent(resource);
    return call("source_meter_go_to_local", request);
  }
};

TEST_F(GoToLocalTest, EachResourceKindHandsThePanelBackOrSaysWhyNot) {
  const char* no_command = "该仪器的命令集没有切换本地的远程命令，请按仪器前面板的 LOCAL 键";
  struct Case {
    const char* resource;
    const char* model;
    const char* protocol;
    const char* comm;
    Lines lines;          // what the instrument receives
    const char* refusal;  // nullptr: success and the instrument in local
  };
  const Case cases[] = {
      // The bus message, whatever the command set; the 2400's own command works on RS-232 only.
      {k2450, "keithley2450", "keithley2450-tsp", "usb", {}, nullptr},
      {k2600, "keithley2636", "keithley2600-tsp", "gpib", {}, nullptr},
      {k2900, "keysight2912", "keysight2900-scpi", "usb", {}, nullptr},
      {k2400Gpib, "keithley2400", "keithley2400-scpi", "gpib", {}, nullptr},
      // On a serial line the command is checked, then sent again, as the check itself is a
      // remote message.
      {k2400,
       "keithley2400",
       "keithley2400-scpi",
       "serial",
       {"*CLS", ":SYST:LOC", ":SYST:ERR?", ":SYST:LOC"},
       nullptr},
      {k2600Serial, "keithley2636", "keithley2600-tsp", "serial", {}, no_command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    auto answer = go_to_local(c.resource, c.model, c.protocol, c.comm);
    EXPECT_EQ(sent(c.resource), c.lines);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(answer["success"]) << error_message(answer);
      EXPECT_EQ(remote(c.resource), 0);
    } else {
      EXPECT_EQ(error_code(answer), "UnsupportedProtocol");
      EXPECT_EQ(error_message(answer), c.refusal);
      EXPECT_EQ(remote(c.resource), 1);
    }
  }

  // The next operation takes the instrument back to remote, as on the instruments.
  auto read = target(k2600, "keithley2636", "keithley2600-tsp", "gpib");
  read["command"] = "print(smua.source.output)";
  ASSERT_TRUE(call("source_meter_query_command", read)["success"]);
  EXPECT_EQ(remote(k2600), 1);
}

TEST_F(GoToLocalTest, AVisaFailureIsARefusalWithItsStatus) {
  // What a library answers on a session that has no go-to-local (VI_ERROR_NSUP_OPER).
  set_faults({{"failCall", "viGpibControlREN"}, {"failStatus", -1073807257}});
  auto answer = go_to_local(k2600, "keithley2636", "keithley2600-tsp", "gpib");
  EXPECT_EQ(error_code(answer), "VisaError");
  EXPECT_EQ(error_message(answer), "VISA 调用失败：viGpibControlREN，状态码 -1073807257");
  EXPECT_EQ(remote(k2600), 1);
}

TEST_F(GoToLocalTest, TheSimulatedLibraryRefusesGoToLocalOnSerialLines) {
  auto runtime = sm::load_visa_library_from({sim_dir_ + "/libvisa.so"});
  ASSERT_TRUE(runtime);
  const auto& fn = runtime.value().fn();
  ASSERT_NE(fn.viGpibControlREN, nullptr);
  sm::ViHandle manager = 0, session = 0;
  ASSERT_EQ(fn.viOpenDefaultRM(&manager), 0);
  ASSERT_EQ(fn.viOpen(manager, k2400, 0, 0, &session), 0);
  EXPECT_EQ(fn.viGpibControlREN(session, 6), -1073807257);
  fn.viClose(session);
  fn.viClose(manager);
}

TEST_F(GoToLocalTest, ALibraryWithoutGoToLocalStillLoads) {
  auto runtime = sm::load_visa_library_from({sim_dir_ + "/visa-without-ren/libvisa.so"});
  ASSERT_TRUE(runtime) << runtime.failure().message;
  EXPECT_EQ(runtime.value().fn().viGpibControlREN, nullptr);
}

}  // namespace
