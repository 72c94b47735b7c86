#pragma once
// What the simulator offers, read from HALVORA_VISA_SIM: JSON text, or the path of a JSON file.
// The README lists every key. In short:
//
// {"timeScale": 0.01,          real seconds per instrument second (1 when absent)
//  "lineFrequency": 50,        Hz; one power-line cycle of integration is 1/lineFrequency s
//  "stateLog": "/path",        each channel's output state after every write, read and clear
//  "instruments": [{"resource": "...", "model": "2450|2600|2400|2900", "language": "TSP|SCPI",
//                   "idn": "...", "dut": {"type": "resistor", "ohms": 4700}
//                                   or {"type": "diode", "saturationCurrent": 1e-12,
//                                   "ideality": 1.5},
//                   "channels": [{"dut": ...}, {"dut": ...}]}],   one device per channel
//  "faults": {"noReply": false,          every viRead times out
//             "lateReplyMs": 0,          every reply comes this much instrument time late
//             "shortWriteBytes": n,      viWrite takes at most n bytes per call
//             "replyBytes": 0,           every reply is this many bytes long
//             "failCall": "viWrite",     this vi* function answers failStatus
//             "failStatus": -1073807298,
//             "stallTrigger": false}}   the 2450 trigger model never takes a reading
//
// Faults may also be switched on a live session with visa_sim_set_faults; a configuration that
// differs only in its faults keeps the instruments and their state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_under_test.hpp"
#include "instrument.hpp"

namespace visa_sim {

struct InstrumentConfig {
  std::string resource;
  Model model = Model::K2450;
  bool tsp = true;
  std::string idn;
  std::vector<DeviceUnderTest> duts;  // one per channel, or one for all
};

struct Faults {
  bool no_reply = false;
  double late_reply_ms = 0;
  std::optional<std::uint32_t> short_write_bytes;
  std::uint64_t reply_bytes = 0;
  std::string fail_call;
  std::int32_t fail_status = -1073807298;  // VI_ERROR_IO
  bool stall_trigger = false;
};

struct SimConfig {
  std::vector<InstrumentConfig> instruments;
  Faults faults;
  double time_scale = 1;
  double line_hz = 50;
  // A file that gets one line per channel after every write, read or clear of an instrument:
  // its output and level as they stand then, and as they will stand once whatever the
  // instrument is still running has ended. The instruments live in the process, so this is how
  // a test reads what a program left them doing after it ended.
  std::string state_log;
  std::string instruments_text;  // everything but the faults, to tell a fault switch apart
};

// The configuration text in force now (the variable, or the file it names).
std::string current_config_text();
SimConfig parse_config(const std::string& text);
// Faults from a JSON object's text; what it does not name is off.
Faults parse_faults(const std::string& text);

}  // namespace visa_sim
