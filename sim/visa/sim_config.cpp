#include "sim_config.hpp"

#include <cmath>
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
    case Model::K2450:
      return "KEITHLEY INSTRUMENTS,MODEL 2450," + serial + ",1.7.12b";
    case Model::K2600:
      return "Keithley Instruments Inc., Model 2636B, " + serial + ", 4.0.4";
    case Model::K2400:
      return "KEITHLEY INSTRUMENTS INC.,MODEL 2400," + serial + ",C32 Oct 4 2010 14:20:11/A02 /S/K";
    case Model::B2900:
      return "Keysight Technologies,B2912A," + serial + ",5.0.2030.0000";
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

namespace {

DeviceUnderTest parse_dut(const nlohmann::json& dut) {
  DeviceUnderTest out;
  if (!dut.is_object()) return out;
  if (dut.value("type", "resistor") == "diode") {
    out.kind = DeviceUnderTest::Kind::Diode;
    out.saturation_current = dut.value("saturationCurrent", out.saturation_current);
    out.ideality = dut.value("ideality", out.ideality);
  } else {
    out.ohms = dut.value("ohms", out.ohms);
  }
  return out;
}

Faults faults_of(const nlohmann::json& f) {
  Faults faults;
  if (!f.is_object()) return faults;
  faults.no_reply = f.value("noReply", false);
  faults.late_reply_ms = f.value("lateReplyMs", 0.0);
  if (auto w = f.find("shortWriteBytes"); w != f.end() && w->is_number_unsigned()) {
    faults.short_write_bytes = w->get<std::uint32_t>();
  }
  faults.reply_bytes = f.value("replyBytes", std::uint64_t{0});
  faults.fail_call = f.value("failCall", "");
  faults.fail_status = f.value("failStatus", faults.fail_status);
  faults.stall_trigger = f.value("stallTrigger", false);
  return faults;
}

}  // namespace

Faults parse_faults(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? Faults{} : faults_of(j);
}

SimConfig parse_config(const std::string& text) {
  SimConfig config;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) j = nlohmann::json::parse(kDefaultConfig);
  for (const auto& item : j.value("instruments", nlohmann::json::array())) {
    InstrumentConfig ic;
    ic.resource = item.value("resource", "");
    std::string model = item.value("model", "2450");
    ic.model = model == "2600"   ? Model::K2600
               : model == "2400" ? Model::K2400
               : model == "2900" ? Model::B2900
                                 : Model::K2450;
    bool tsp_capable = ic.model == Model::K2450 || ic.model == Model::K2600;
    std::string language = item.value("language", tsp_capable ? "TSP" : "SCPI");
    ic.tsp = ic.model == Model::K2600 || (ic.model == Model::K2450 && language == "TSP");
    ic.idn = item.value("idn", default_idn(ic.model, ic.resource));
    DeviceUnderTest shared = parse_dut(item.value("dut", nlohmann::json()));
    if (auto channels = item.find("channels"); channels != item.end() && channels->is_array()) {
      for (const auto& ch : *channels) {
        ic.duts.push_back(ch.is_object() && ch.contains("dut") ? parse_dut(ch["dut"]) : shared);
      }
    }
    if (ic.duts.empty()) ic.duts.push_back(shared);
    // A 2912 has two channels unless its configuration lists them.
    if (ic.model == Model::B2900 && !item.contains("channels")) ic.duts.push_back(shared);
    config.instruments.push_back(ic);
  }
  config.faults = faults_of(j.value("faults", nlohmann::json()));
  double scale = j.value("timeScale", 1.0);
  config.time_scale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  double hz = j.value("lineFrequency", 50.0);
  config.line_hz = std::isfinite(hz) && hz > 0 ? hz : 50.0;
  config.state_log = j.value("stateLog", "");
  j.erase("faults");
  config.instruments_text = j.dump();
  return config;
}

}  // namespace visa_sim
