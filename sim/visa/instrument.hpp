#pragma once
// One simulated source meter: its channels, its command language and the replies it queues.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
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
  // Source ranging per source function: autorange, or a fixed range (its full scale) that a
  // level must fit.
  bool autorange_v = true, autorange_i = true;
  double range_v = 0, range_i = 0;
  bool auto_output_off = false;  // the 2400's :SOURce:CLEar:AUTO
  enum class Measure { Current, Voltage, Resistance } measure = Measure::Current;
  // The 2400 and 2900 measure several functions at once; what is not switched on reads as
  // the instruments' "not a number" value.
  std::set<Measure> sense_on = {Measure::Current};
  DeviceUnderTest dut;

  // The measurement set-up as the instrument keeps it: the 2450 one per measure function (a
  // function change brings that function's own back), the 2400 and 2900 one for every function
  // (their integration time is `nplc` above).
  struct MeasureSetup {
    double nplc = 1;
    bool autozero = true;
    bool remote_sense = false;
    bool filter = false;
    int filter_count = 10;
    bool filter_moving = false;  // repeating otherwise
  };
  std::array<MeasureSetup, 3> setups{};
  bool per_function = false;  // the 2450's way; kept across a reset
  bool rear_terminals = false;
  std::array<bool, 2> readback{true, true};  // per source function, voltage then current
  MeasureSetup& setup(Measure m) { return setups[per_function ? static_cast<std::size_t>(m) : 0]; }
  // The integration time of the next reading.
  double reading_nplc() const {
    return per_function ? setups[static_cast<std::size_t>(measure)].nplc : nplc;
  }
  // A change of terminals switches a live output off, as the 2450 and 2400 do.
  void select_terminals(bool rear);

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
  double started = 0;  // instrument time of INIT

  // The readings the buffer holds at instrument time `now`.
  std::size_t visible(double now) const;
};

// The largest magnitude each model sources or takes as a limit (DC), from its reference manual.
struct Ranges {
  double volts = 0, amps = 0;
};
Ranges ranges_of(Model model);
// The model's source ranges (full scale, ascending) and the share of full scale each sources.
const std::vector<double>& source_ranges(Model model, bool volts);
double over_range(Model model);
// The smallest and largest magnitude a source limit takes.
struct LimitSpan {
  double lo = 0, hi = 0;
};
// The model's error-queue entry for a value beyond its range; `high` when it is too big.
std::string out_of_range_error(Model model, bool high);

// A reply in the output queue and the instrument time from which it can be read. On a serial
// line its bytes then go out one after another: the first at `sent_from`, and `taken` of them
// have reached whoever reads.
struct QueuedReply {
  std::string text;
  double ready = 0;
  double sent_from = 0;
  std::size_t taken = 0;
};

// How fast the simulated world runs: `scale` real seconds per instrument second, so a test can
// run long measurements quickly while time-outs still compare like with like.
struct TimeModel {
  double scale = 1;
  double line_hz = 50;
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();

  double now() const;  // instrument seconds since the epoch
  std::chrono::steady_clock::time_point real(double instrument_seconds) const;
};

class Instrument {
 public:
  Instrument(std::string resource, Model model, bool tsp, std::string idn,
             std::vector<DeviceUnderTest> duts, TimeModel time);
  ~Instrument();

  const std::string& resource() const { return resource_; }
  // One command line as the instrument receives it.
  void handle_line(const std::string& line);

  std::deque<QueuedReply>& replies() { return replies_; }
  // A serial line sends one byte at a time at its rate, 10 bits a byte (start, 8 data bits,
  // stop, no parity), in instrument time; every other resource hands a reply over whole.
  bool serial_line() const { return byte_seconds_ > 0; }
  void set_line_rate(double baud);
  // How many bytes of `reply` have come down the line by instrument time `now`, and when the
  // first `bytes` of it will have.
  std::size_t arrived(const QueuedReply& reply, double now) const;
  double arrival(const QueuedReply& reply, std::size_t bytes) const;
  std::vector<std::string>& errors() { return errors_; }
  const std::vector<std::string>& history() const { return history_; }

  Model model() const { return model_; }
  // The span of the source limit of voltage (`volts`) or current, the model number's own.
  LimitSpan limit_span(bool volts) const;
  bool tsp() const { return tsp_; }
  std::vector<Channel>& channels() { return channels_; }
  const TimeModel& time() const { return time_; }
  // Instrument time while a command runs: it starts when the instrument is free and the
  // command has arrived, and grows with every delay and measurement.
  double clock_seconds = 0;
  void spend(double seconds) { clock_seconds += seconds; }
  void spend_measurement(const Channel& channel) { spend(channel.reading_nplc() / time_.line_hz); }
  // A device clear: the output queue and whatever is still being produced are dropped, and a
  // script still running is cut off where instrument time has reached.
  void clear_output();
  // A clear on a serial line reaches the host only: the bytes already sent are flushed from
  // its buffer, what the instrument has still to send comes afterwards.
  void flush_sent();

  // A TSP command line runs to its end at once in instrument time; what it changes on a channel
  // is noted with its instant, so the outside sees each change when instrument time reaches it
  // and a clear can cut the run off there.
  void note_change(const Channel& channel);
  // Channel `index` as it stands at instrument time `now`.
  Channel channel_at(std::size_t index, double now) const;
  // Channel `index` once every change still ahead has happened.
  const Channel& channel_at_end(std::size_t index) const { return channels_[index]; }

  // Each change of a channel's output or source level with its instant, oldest first, so a test
  // can measure the pulses a script made. A clear drops the changes that never happened.
  struct TimedState {
    double at = 0;
    std::size_t index = 0;
    bool output = false;
    double level = 0;
  };
  const std::deque<TimedState>& state_history() const { return state_history_; }

  // The instrument's timer (the 2600's timer.reset() and timer.measure.t(), the 2450's
  // timer.cleartime() and timer.gettime()): seconds of instrument time since it was last reset,
  // counted from power-on until then.
  void reset_timer() { timer_zero_ = clock_seconds; }
  double timer_seconds() const { return clock_seconds - timer_zero_; }

  // The 2400's :FORMat:ELEMents and the 2900's :FORMat:ELEMents:SENSe, at their reset values.
  std::vector<std::string> elements = {"VOLT", "CURR", "RES", "TIME", "STAT"};
  std::vector<std::string> sense_elements = {"VOLT", "CURR", "RES", "TIME", "STAT", "SOUR"};
  bool concurrent = true;  // the 2400's :SENSe:FUNCtion:CONCurrent
  int event_enable = 0;    // *ESE, kept until power-off

  // Every message the instrument receives puts it in remote, as with the bus's remote-enable
  // line asserted or on a serial line; go-to-local or its own local command hands the front
  // panel back until the next message.
  bool remote = false;

  TriggerModel trigger;
  bool stall_trigger = false;  // fault: the model never takes a reading
  double reply_delay = 0;      // fault: seconds every reply comes late

  void reply(std::string text);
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
  TimeModel time_;
  double busy_until_ = 0;
  struct Change {
    double at;
    std::size_t index;
    Channel state;
  };
  std::deque<Change> changes_;  // noted changes not yet reached, oldest first
  std::deque<TimedState> state_history_;
  double timer_zero_ = 0;
  std::vector<Channel> settled_;  // the channels before the first of them
  void settle(double now);
  std::deque<QueuedReply> replies_;
  double byte_seconds_ = 0;  // serial lines: the time one byte takes
  double line_free_ = 0;     // serial lines: when the line has sent what it was given
  std::vector<std::string> errors_;
  std::vector<std::string> history_;
  lua_State* lua_ = nullptr;
};

// Runs TSP text against the instrument's SMU objects; false with the Lua error on failure. A
// refused setting is no failure: its error is queued and the text goes on.
lua_State* create_tsp_state(Instrument& instrument);
bool run_tsp(lua_State* lua, const std::string& text, std::string& error);
void close_tsp_state(lua_State* lua);

// The trigger-model and buffer commands; false when the header is not one of them.
bool run_trigger_scpi(Instrument& instrument, Channel& channel, const std::string& header,
                      const std::string& argument);

// The measurement set-up commands and their queries (terminals, sensing, integration time,
// auto-zero, filter, readback); false when the header is not one of them.
bool run_setup_scpi(Instrument& instrument, Channel& channel, const std::string& header,
                    const std::string& argument);

// One SCPI command (no ";") in the dialect of the instrument's model.
void run_scpi(Instrument& instrument, const std::string& command);

}  // namespace visa_sim
