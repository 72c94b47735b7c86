#pragma once
// Loads the VISA simulator through the program's own loader (HALVORA_VENDOR_LIB_DIR points at
// the simulator folder) and keeps one reference open, so simulated instruments keep their state
// across the temporary sessions of a test. Configuration goes through HALVORA_VISA_SIM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/source_meter/communication_log.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "platform/dynamic_library.hpp"

class VisaSimTest : public ::testing::Test {
 protected:
  static constexpr const char* k2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
  static constexpr const char* k2600 = "GPIB0::26::INSTR";
  static constexpr const char* k2400 = "ASRL3::INSTR";
  static constexpr const char* k2900 = "USB0::0x0957::0x8B1A::MY51234567::INSTR";

  void SetUp() override {
    // The simulator folder, or the "sim" folder beside the binaries when only that is known.
    if (const char* dir = std::getenv("HALVORA_SIM_DIR")) {
      sim_dir_ = dir;
    } else if (const char* bin = std::getenv("HALVORA_BIN_DIR")) {
      sim_dir_ = std::string(bin) + "/sim";
    }
    ASSERT_FALSE(sim_dir_.empty()) << "neither HALVORA_SIM_DIR nor HALVORA_BIN_DIR is set";
    setenv("HALVORA_VENDOR_LIB_DIR", sim_dir_.c_str(), 1);
    // A new configuration text starts fresh instruments: nothing one test left queued in an
    // instrument reaches the next.
    static int generation = 0;
    auto bench = standard_bench();
    bench["generation"] = ++generation;
    configure(bench);
    auto opened = halvora::platform::DynamicLibrary::open(sim_dir_ + "/libvisa.so");
    ASSERT_TRUE(std::holds_alternative<halvora::platform::DynamicLibrary>(opened));
    sim_.emplace(std::move(std::get<halvora::platform::DynamicLibrary>(opened)));
    take_configuration();
    halvora::source_meter::close_cached_visa_session();
    halvora::source_meter::source_meter_log_clear();
  }

  void TearDown() override {
    halvora::source_meter::close_cached_visa_session();
    unsetenv("HALVORA_VISA_SIM");
  }

  // A different resistor on every channel, none of them 1 kOhm (where volts and milliamperes
  // are the same number), so a reading of the wrong channel or in the wrong unit shows.
  static constexpr double k2450Ohms = 4700;
  static constexpr double k2600Ohms[2] = {2200, 6800};
  static constexpr double k2400Ohms = 330;
  static constexpr double k2900Ohms[2] = {680, 1500};

  static nlohmann::json resistor(double ohms) { return {{"type", "resistor"}, {"ohms", ohms}}; }

  // Instrument time runs a hundred times faster than real time.
  static constexpr double kTimeScale = 0.01;

  static nlohmann::json standard_bench() {
    return {
        {"timeScale", kTimeScale},
        {"instruments",
         {{{"resource", k2450},
           {"model", "2450"},
           {"language", "TSP"},
           {"dut", resistor(k2450Ohms)}},
          {{"resource", k2600},
           {"model", "2600"},
           {"channels", {{{"dut", resistor(k2600Ohms[0])}}, {{"dut", resistor(k2600Ohms[1])}}}}},
          {{"resource", k2400}, {"model", "2400"}, {"dut", resistor(k2400Ohms)}},
          {{"resource", k2900},
           {"model", "2900"},
           {"channels", {{{"dut", resistor(k2900Ohms[0])}}, {{"dut", resistor(k2900Ohms[1])}}}}}}}};
  }

  // The simulator reads its configuration when a session opens: until then its hooks show the
  // instruments of the configuration before. Opening one here starts the new instruments at once,
  // so a test that sends nothing does not read what an earlier test left in them.
  void take_configuration() const {
    std::uint32_t manager = 0;
    if (hook<std::int32_t (*)(std::uint32_t*)>("viOpenDefaultRM")(&manager) >= 0)
      hook<std::int32_t (*)(std::uint32_t)>("viClose")(manager);
  }

  // Faults switched on live sessions; the instruments keep their state.
  void set_faults(const nlohmann::json& faults) const {
    hook<void (*)(const char*)>("visa_sim_set_faults")(faults.dump().c_str());
  }

  static void configure(const nlohmann::json& config) {
    setenv("HALVORA_VISA_SIM", config.dump().c_str(), 1);
  }

  static void configure_faults(const nlohmann::json& faults) {
    auto config = standard_bench();
    config["faults"] = faults;
    configure(config);
  }

  template <class F>
  F hook(const char* name) const {
    return reinterpret_cast<F>(sim_->symbol(name).address);
  }
  std::uint32_t open_handles() const {
    return hook<std::uint32_t (*)()>("visa_sim_open_handles")();
  }
  std::uint64_t sim_timeout(const char* resource) const {
    return hook<std::uint64_t (*)(const char*)>("visa_sim_timeout_ms")(resource);
  }
  std::string sim_text(const char* hook_name, const char* resource) const {
    auto fn = hook<std::size_t (*)(const char*, char*, std::size_t)>(hook_name);
    std::string out(fn(resource, nullptr, 0) + 1, '\0');
    fn(resource, out.data(), out.size());
    out.resize(out.size() - 1);
    return out;
  }

  static std::vector<std::string> log_operations() {
    std::vector<std::string> ops;
    for (const auto& e : halvora::source_meter::source_meter_log_snapshot())
      ops.push_back(e.operation);
    return ops;
  }

  std::string sim_dir_;
  std::optional<halvora::platform::DynamicLibrary> sim_;
};
