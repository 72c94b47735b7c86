#pragma once
// What the simulator offers, read from HALVORA_VISA_SIM: JSON text, or the path of a JSON file.
//
// {"instruments": [{"resource": "...", "model": "2450|2600|2400|2900", "language": "TSP|SCPI",
//                   "idn": "...", "dut": {"type": "resistor", "ohms": 1000}
//                                   or {"type": "diode", "saturationCurrent": 1e-12, "ideality": 1.5}}],
//  "faults": {"noReply": false,          every viRead times out
//             "replyBytes": 0,           the next reply is this many bytes long
//             "failCall": "viWrite",     this vi* function answers failStatus
//             "failStatus": -1073807298,
//             "stallTrigger": false}}   the 2450 trigger model never takes a reading
#include <cstdint>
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
  DeviceUnderTest dut;
};

struct Faults {
  bool no_reply = false;
  std::uint64_t reply_bytes = 0;
  std::string fail_call;
  std::int32_t fail_status = -1073807298;  // VI_ERROR_IO
  bool stall_trigger = false;
};

struct SimConfig {
  std::vector<InstrumentConfig> instruments;
  Faults faults;
};

// The configuration text in force now (the variable, or the file it names).
std::string current_config_text();
SimConfig parse_config(const std::string& text);

}  // namespace visa_sim
