#pragma once
// Source-meter commands through the dispatcher against the VISA simulator: the standard bench
// plus a 2450 in its SCPI language, and helpers to call a command and read what an instrument
// received.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "visa_sim_fixture.hpp"

class SourceMeterCommandTest : public VisaSimTest {
 protected:
  static constexpr const char* k2450Scpi = "USB0::0x05E6::0x2450::04599999::INSTR";
  static constexpr double k2450ScpiOhms = 3300;
  static constexpr const char* k2901 = "GPIB0::23::INSTR";  // one channel
  static constexpr const char* k2611 = "GPIB0::11::INSTR";  // one channel, added on request

  void SetUp() override {
    VisaSimTest::SetUp();
    configure(bench());
    take_configuration();
    halvora::lib::register_all_commands(dispatcher_);
  }

  static nlohmann::json bench(const nlohmann::json& faults = nullptr) {
    // A new configuration text starts fresh instruments, so no test sees another's state.
    static int generation = 0;
    auto config = standard_bench();
    config["generation"] = ++generation;
    config["instruments"].push_back({{"resource", k2450Scpi},
                                     {"model", "2450"},
                                     {"language", "SCPI"},
                                     {"dut", resistor(k2450ScpiOhms)}});
    config["instruments"].push_back(
        {{"resource", k2901},
         {"model", "2900"},
         {"idn", "Keysight Technologies,B2901A,MY51100123,5.0.2030.0000"},
         {"channels", {{{"dut", resistor(820)}}}}});
    if (!faults.is_null()) config["faults"] = faults;
    return config;
  }

  // The bench with a one-channel 2611B beside it, known as such only from its identity.
  void configure_with_2611() {
    auto config = bench();
    config["instruments"].push_back(
        {{"resource", k2611},
         {"model", "2600"},
         {"idn", "Keithley Instruments Inc., Model 2611B, 4410231, 3.4.0"},
         {"dut", resistor(1000)}});
    configure(config);
  }

  // New faults start fresh instruments, with empty histories.
  void reconfigure(const nlohmann::json& faults) {
    configure(bench(faults));
    take_configuration();
    seen_.clear();
  }

  // The answer of a command; a rejected call fails the test.
  nlohmann::json call(const std::string& name, const nlohmann::json& request = nullptr) {
    nlohmann::json args = nlohmann::json::object();
    if (!request.is_null()) args["request"] = request;
    halvora::lib::CommandCall c{name, args, false, "main",
                                halvora::lib::Responder([](bool, std::string) {})};
    auto answer = dispatcher_.run_now(c);
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.resolved ? nlohmann::json::parse(answer.text) : nlohmann::json();
  }

  static nlohmann::json target(const char* resource, const char* model, const char* protocol,
                               const char* comm = "usb") {
    return {
        {"modelId", model}, {"protocolId", protocol}, {"commType", comm}, {"resource", resource}};
  }

  // A three-pulse train of 1 V on `smua`: the base that pulse tests change what they try.
  static nlohmann::json pulse(const char* resource, const char* model, const char* protocol) {
    nlohmann::json request = target(resource, model, protocol);
    request.update({{"channel", "smua"},
                    {"sourceMode", "voltage"},
                    {"baseLevel", 0},
                    {"pulseLevel", 1},
                    {"compliance", 100},
                    {"onMs", 10},
                    {"offMs", 20},
                    {"count", 3},
                    {"preDelayMs", 0},
                    {"samplePositionPercent", 50},
                    {"endAction", "off"},
                    {"sampleMode", "single"}});
    return request;
  }

  // The command lines an instrument received since the last call.
  std::vector<std::string> sent(const char* resource) {
    std::vector<std::string> lines;
    std::istringstream all(sim_text("visa_sim_history", resource));
    std::string line;
    std::size_t n = 0;
    while (std::getline(all, line)) {
      if (n++ >= seen_[resource]) lines.push_back(line);
    }
    seen_[resource] = n;
    return lines;
  }

  int output_state(const char* resource, double* level = nullptr) const {
    return hook<int (*)(const char*, double*)>("visa_sim_output")(resource, level);
  }

  static std::string error_code(const nlohmann::json& answer) {
    return answer["error"].is_null() ? "" : answer["error"]["code"].get<std::string>();
  }
  static std::string error_message(const nlohmann::json& answer) {
    return answer["error"].is_null() ? "" : answer["error"]["message"].get<std::string>();
  }

  asio::thread_pool pool_{2};
  halvora::lib::Dispatcher dispatcher_{pool_};
  std::map<std::string, std::size_t> seen_;
};
