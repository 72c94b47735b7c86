#include "sim_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace visa_sim {

namespace {

const char* kDefaultConfig = R"({"instruments": [
  {"resource": "USB0::0x05E6::0x2450::04512345::INSTR", "model": "2450", "language": "TSP"}]})";

std::string default_idn(Model model, const std::string& resource) {
  std::string serial = "4500001";
  auto parts = resource.find("::");
  if (resource.rfind("USB", 0) == 0 && parts != std::string::npos) {
    // USB0::vendor::product::serial::INSTR
    std::vector<std::string> pieces;
    std::stringstream in(resource);
    std::string piece;
    while (std::getline(in, piece, ':')) {
      if (!piece.empty()) pieces.push_back(piece);
    }
    if (pieces.size() >= 4) serial = pieces[3];
  }
  switch (model) {
    case Model::K2450: return "KEITHLEY INSTRUMENTS,MODEL 2450," + serial + ",1.7.12b";
    case Model::K2600: return "Keithley Instruments Inc., Model 2636B, " + serial + ", 4.0.4";
    case Model::K2400: return "KEITHLEY INSTRUMENTS INC.,MODEL 2400," + serial + ",C32 Oct 4 2010 14:20:11/A02 /S/K";
    case Model::B2900: return "Keysight Technologies,B2912A," + serial + ",5.0.2030.0000";
  }
  return "SIMULATED";
}

}  // namespace

std::string current_config_text() {
  const char* value = std::getenv("HALVORA_VISA_SIM");
  if (value == nullptr || *value == '\0') return kDefaultConfig;
  std::string text(value);
  if (text.find('{') != std::string::npos) return text;
  std::ifstream file(text);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

SimConfig parse_config(const std::string& text) {
  SimConfig config;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) j = nlohmann::json::parse(kDefaultConfig);
  for (const auto& item : j.value("instruments", nlohmann::json::array())) {
    InstrumentConfig ic;
    ic.resource = item.value("resource", "");
    std::string model = item.value("model", "2450");
    ic.model = model == "2600" ? Model::K2600
               : model == "2400" ? Model::K2400
               : model == "2900" ? Model::B2900
                                 : Model::K2450;
    bool tsp_capable = ic.model == Model::K2450 || ic.model == Model::K2600;
    std::string language = item.value("language", tsp_capable ? "TSP" : "SCPI");
    ic.tsp = ic.model == Model::K2600 || (ic.model == Model::K2450 && language == "TSP");
    ic.idn = item.value("idn", default_idn(ic.model, ic.resource));
    if (auto dut = item.find("dut"); dut != item.end() && dut->is_object()) {
      if (dut->value("type", "resistor") == "diode") {
        ic.dut.kind = DeviceUnderTest::Kind::Diode;
        ic.dut.saturation_current = dut->value("saturationCurrent", ic.dut.saturation_current);
        ic.dut.ideality = dut->value("ideality", ic.dut.ideality);
      } else {
        ic.dut.ohms = dut->value("ohms", ic.dut.ohms);
      }
    }
    config.instruments.push_back(ic);
  }
  if (auto f = j.find("faults"); f != j.end() && f->is_object()) {
    config.faults.no_reply = f->value("noReply", false);
    config.faults.reply_bytes = f->value("replyBytes", std::uint64_t{0});
    config.faults.fail_call = f->value("failCall", "");
    config.faults.fail_status = f->value("failStatus", config.faults.fail_status);
    config.faults.stall_trigger = f->value("stallTrigger", false);
  }
  return config;
}

}  // namespace visa_sim
