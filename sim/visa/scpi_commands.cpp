// The SCPI subset that the program's command sets use, in long or short form.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "instrument.hpp"

namespace visa_sim {

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Header nodes in short form, channel suffixes and optional nodes dropped.
std::string short_header(const std::string& header) {
  static const std::map<std::string, std::string> shorten = {
      {"SOURCE", "SOUR"},  {"VOLTAGE", "VOLT"},  {"CURRENT", "CURR"},  {"SENSE", "SENS"},
      {"FUNCTION", "FUNC"}, {"OUTPUT", "OUTP"},  {"PROTECTION", "PROT"}, {"MEASURE", "MEAS"},
      {"RANGE", "RANG"},   {"ILIMIT", "ILIM"},   {"VLIMIT", "VLIM"},   {"NPLCYCLES", "NPLC"},
      {"RESISTANCE", "RES"}, {"SYSTEM", "SYST"}, {"ERROR", "ERR"},     {"FORMAT", "FORM"},
      {"ELEMENTS", "ELEM"}, {"TRACE", "TRAC"},  {"TRIGGER", "TRIG"},   {"BLOCK", "BLOC"},
      {"ABORT", "ABOR"},   {"INITIATE", "INIT"}, {"ACTUAL", "ACT"},    {"POINTS", "POIN"},
      {"CLEAR", "CLE"},    {"DELAY", "DEL"},     {"CONSTANT", "CONS"}, {"BRANCH", "BRAN"},
      {"COUNTER", "COUN"}, {"BUFFER", "BUFF"},   {"CONFIGURATION", "CONF"}, {"ROUTE", "ROUT"}};
  std::string out;
  std::string h = upper(header);
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  std::stringstream nodes(h);
  std::string node;
  while (std::getline(nodes, node, ':')) {
    bool query = !node.empty() && node.back() == '?';
    if (query) node.pop_back();
    while (!node.empty() && std::isdigit(static_cast<unsigned char>(node.back()))) node.pop_back();
    if (auto it = shorten.find(node); it != shorten.end()) node = it->second;
    bool optional = node == "LEV" || node == "LEVEL" || node == "IMM" || node == "IMMEDIATE" ||
                    node == "AMPL" || node == "AMPLITUDE" || node == "STAT" || node == "STATE" ||
                    node == "DC";
    if (!optional) out += (out.empty() ? "" : ":") + node;
    if (query) out += "?";
  }
  return out;
}

bool number(const std::string& text, double& value) {
  std::string t = upper(text);
  if (t == "MAX" || t == "MAXIMUM") { value = 1e3; return true; }
  if (t == "MIN" || t == "MINIMUM") { value = -1e3; return true; }
  if (t == "DEF" || t == "DEFAULT") { value = 0; return true; }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

std::string format_reading(double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6E", value);
  return buffer;
}

Channel::Measure measure_of(std::string word) {
  word = upper(word);
  word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
  word.erase(std::remove(word.begin(), word.end(), '\''), word.end());
  if (word.rfind("VOLT", 0) == 0) return Channel::Measure::Voltage;
  if (word.rfind("RES", 0) == 0) return Channel::Measure::Resistance;
  return Channel::Measure::Current;
}

}  // namespace

void run_scpi(Instrument& instrument, Channel& ch, const std::string& line) {
  std::string text = line;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  auto space = text.find_first_of(" \t");
  std::string header = short_header(text.substr(0, space));
  std::string argument;
  if (space != std::string::npos) {
    argument = text.substr(space + 1);
    while (!argument.empty() && std::isspace(static_cast<unsigned char>(argument.front()))) argument.erase(0, 1);
  }
  double value = 0;
  bool has_number = number(argument, value);
  auto bad_value = [&] { instrument.error("-224,\"Illegal parameter value\""); };
  if (run_trigger_scpi(instrument, ch, header, argument)) return;

  if (header == "SOUR:FUNC" || header == "SOUR:FUNC:MODE") {
    auto w = upper(argument);
    if (w.rfind("VOLT", 0) == 0) ch.source_current = false;
    else if (w.rfind("CURR", 0) == 0) ch.source_current = true;
    else bad_value();
  } else if (header == "SOUR:VOLT") {
    if (has_number) ch.level_v = value; else bad_value();
  } else if (header == "SOUR:CURR") {
    if (has_number) ch.level_i = value; else bad_value();
  } else if (header == "SOUR:VOLT:ILIM" || header == "SENS:CURR:PROT") {
    if (has_number) ch.limit_i = value; else bad_value();
  } else if (header == "SOUR:CURR:VLIM" || header == "SENS:VOLT:PROT") {
    if (has_number) ch.limit_v = value; else bad_value();
  } else if (header == "OUTP") {
    auto w = upper(argument);
    if (w == "ON" || w == "1") ch.output = true;
    else if (w == "OFF" || w == "0") ch.output = false;
    else bad_value();
  } else if (header == "OUTP?") {
    instrument.reply(ch.output ? "1" : "0");
  } else if (header == "SENS:FUNC" || header == "SENS:FUNC:ON") {
    ch.measure = measure_of(argument);
  } else if (header == "READ?" || header == "MEAS?") {
    instrument.reply(format_reading(ch.measured(ch.measure)));
  } else if (header == "MEAS:CURR?") {
    instrument.reply(format_reading(ch.measured(Channel::Measure::Current)));
  } else if (header == "MEAS:VOLT?") {
    instrument.reply(format_reading(ch.measured(Channel::Measure::Voltage)));
  } else if (header == "MEAS:RES?") {
    instrument.reply(format_reading(ch.measured(Channel::Measure::Resistance)));
  } else if (header.size() > 5 && header.substr(header.size() - 5) == ":NPLC") {
    if (has_number) ch.nplc = value; else bad_value();
  } else if (header == "SYST:ERR?") {
    auto& errors = const_cast<std::vector<std::string>&>(instrument.errors());
    if (errors.empty()) {
      instrument.reply("0,\"No error\"");
    } else {
      instrument.reply(errors.front());
      errors.erase(errors.begin());
    }
  } else if (!header.empty() && header.back() != '?') {
    // Ranges, filters, terminals and the like change nothing the simulation models.
  } else {
    instrument.error("-113,\"Undefined header\"");
  }
}

}  // namespace visa_sim
