#pragma once
// One simulated source meter: its channels, its command language and the replies it queues.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_under_test.hpp"

struct lua_State;

namespace visa_sim {

enum class Model { K2450, K2600, K2400, B2900 };

struct Channel {
  std::string name;
  bool output = false;
  bool source_current = false;
  double level_v = 0, level_i = 0;
  double limit_i = 0.105, limit_v = 21;
  double nplc = 1;
  enum class Measure { Current, Voltage, Resistance } measure = Measure::Current;
  DeviceUnderTest dut;

  void reset();
  // Terminal voltage and current with the output state and compliance applied.
  void terminals(double& volts, double& amps) const;
  double measured(Measure what) const;
};

// The 2450 trigger model as far as the pulse engine drives it: a source configuration list,
// numbered blocks and the reading buffer. INIT runs the model in simulated time at once; the
// buffer then shows the readings as real time reaches them, so a run can be watched and aborted.
struct TriggerModel {
  struct SourceEntry {
    bool source_current = false;
    double level_v = 0, level_i = 0, limit_i = 0, limit_v = 0;
  };
  struct Block {
    enum class Kind { BufferClear, Delay, Recall, SourceState, Measure, Branch } kind;
    double seconds = 0;
    std::uint32_t index = 0;  // list entry, branch target
    std::uint32_t count = 0;  // branch count
    bool on = false;
  };
  struct Reading {
    double source = 0, value = 0, seconds = 0;
  };
  std::vector<SourceEntry> list;
  std::map<std::uint32_t, Block> blocks;
  std::vector<Reading> readings;  // what the run will have put in the buffer
  std::size_t capacity = 100000;
  bool running = false;
  std::chrono::steady_clock::time_point started;

  // The readings the buffer holds now.
  std::size_t visible() const;
};

class Instrument {
 public:
  Instrument(std::string resource, Model model, bool tsp, std::string idn, DeviceUnderTest dut);
  ~Instrument();

  const std::string& resource() const { return resource_; }
  // One command line as the instrument receives it.
  void handle_line(const std::string& line);

  std::deque<std::string>& replies() { return replies_; }
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& history() const { return history_; }

  Model model() const { return model_; }
  bool tsp() const { return tsp_; }
  std::vector<Channel>& channels() { return channels_; }
  double clock_seconds = 0;  // advanced by TSP delay()
  TriggerModel trigger;
  bool stall_trigger = false;  // fault: the model never takes a reading

  void reply(std::string text) { replies_.push_back(std::move(text) + "\n"); }
  void error(std::string text) { errors_.push_back(std::move(text)); }

 private:
  bool handle_common(const std::string& line);
  void handle_scpi(const std::string& line);
  void handle_tsp(const std::string& line);

  std::string resource_;
  Model model_;
  bool tsp_;
  std::string idn_;
  std::vector<Channel> channels_;
  std::deque<std::string> replies_;
  std::vector<std::string> errors_;
  std::vector<std::string> history_;
  lua_State* lua_ = nullptr;
};

// Runs TSP text against the instrument's SMU objects; false with the Lua error on failure.
lua_State* create_tsp_state(Instrument& instrument);
bool run_tsp(lua_State* lua, const std::string& text, std::string& error);
void close_tsp_state(lua_State* lua);

// The trigger-model and buffer commands; false when the header is not one of them.
bool run_trigger_scpi(Instrument& instrument, Channel& channel, const std::string& header,
                      const std::string& argument);

// SCPI handling shared by the SCPI instruments and the 2450 in SCPI mode.
void run_scpi(Instrument& instrument, Channel& channel, const std::string& line);

}  // namespace visa_sim
