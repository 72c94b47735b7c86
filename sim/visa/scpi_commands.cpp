// The SCPI dialects of the simulated instruments, each from its own command reference: the
// 2450 (one measure function, limits under SOURce, the trigger model), the 2400 (compliance
// under SENSe, concurrent functions, a READ? reply made of the :FORMat:ELEMents list) and the
// 2900 (channel-suffixed headers, "(@n)" channel lists, :FORMat:ELEMents:SENSe). A header a
// dialect does not know goes to the error queue as -113, as on the instruments.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "instrument.hpp"

namespace visa_sim {

namespace {

using Measure = Channel::Measure;

constexpr double kNotANumber = 9.91e37;  // what the instruments answer for an unmeasured value

enum class Act {
  SourceFunction,
  VoltageLevel,
  CurrentLevel,
  CurrentLimit,
  VoltageLimit,
  VoltageLevelQuery,
  CurrentLevelQuery,
  CurrentLimitQuery,
  VoltageLimitQuery,
  AutoOutputOff,  // the 2400's :SOURce:CLEar:AUTO
  Initiate,
  Output,
  OutputQuery,
  SenseFunction,     // 2450: select; 2400/2900: switch on
  SenseFunctionOff,  // switch off
  SenseAll,
  SenseNone,
  Concurrent,
  Elements,
  Read,
  MeasureVoltage,
  MeasureCurrent,
  MeasureResistance,
  ErrorQuery,
  Local,   // the 2400's :SYSTem:LOCal
  Accept,  // a setting the simulation does not model
};

struct Header {
  const char* pattern;  // {F}: VOLT, CURR or RES; {S}: VOLT or CURR
  Act act;
};

// Headers shared by the three dialects.
constexpr Header kCommon[] = {
    {"SOUR:VOLT", Act::VoltageLevel},
    {"SOUR:CURR", Act::CurrentLevel},
    {"SOUR:VOLT?", Act::VoltageLevelQuery},
    {"SOUR:CURR?", Act::CurrentLevelQuery},
    {"SOUR:{S}:RANG", Act::Accept},
    {"SOUR:{S}:RANG:AUTO", Act::Accept},
    {"OUTP", Act::Output},
    {"OUTP?", Act::OutputQuery},
    {"SENS:{S}:RANG", Act::Accept},
    {"SENS:{S}:RANG:AUTO", Act::Accept},
    {"SYST:ERR?", Act::ErrorQuery},
    {"READ?", Act::Read},
    {"MEAS?", Act::Read},
    {"MEAS:VOLT?", Act::MeasureVoltage},
    {"MEAS:CURR?", Act::MeasureCurrent},
    {"MEAS:RES?", Act::MeasureResistance},
    {"INIT", Act::Initiate},
    {"ABOR", Act::Accept},
};

constexpr Header k2450[] = {
    {"SOUR:FUNC", Act::SourceFunction},
    {"SOUR:FUNC:MODE", Act::SourceFunction},
    {"SOUR:VOLT:ILIM", Act::CurrentLimit},
    {"SOUR:CURR:VLIM", Act::VoltageLimit},
    {"SOUR:VOLT:ILIM?", Act::CurrentLimitQuery},
    {"SOUR:CURR:VLIM?", Act::VoltageLimitQuery},
    {"SENS:FUNC", Act::SenseFunction},
    {"SENS:RES:RANG:AUTO", Act::Accept},
    {"SOUR:{S}:DEL", Act::Accept},
};

constexpr Header k2400[] = {
    {"SOUR:FUNC", Act::SourceFunction},
    {"SOUR:FUNC:MODE", Act::SourceFunction},
    {"SOUR:{S}:MODE", Act::Accept},
    {"SOUR:DEL", Act::Accept},
    {"SOUR:CLE:AUTO", Act::AutoOutputOff},
    {"SENS:CURR:PROT", Act::CurrentLimit},
    {"SENS:VOLT:PROT", Act::VoltageLimit},
    {"SENS:CURR:PROT?", Act::CurrentLimitQuery},
    {"SENS:VOLT:PROT?", Act::VoltageLimitQuery},
    {"SENS:FUNC", Act::SenseFunction},
    {"SENS:FUNC:ON", Act::SenseFunction},
    {"SENS:FUNC:OFF", Act::SenseFunctionOff},
    {"SENS:FUNC:ON:ALL", Act::SenseAll},
    {"SENS:FUNC:OFF:ALL", Act::SenseNone},
    {"SENS:FUNC:CONC", Act::Concurrent},
    {"SENS:RES:MODE", Act::Accept},
    {"FORM:ELEM", Act::Elements},
    {"FORM:ELEM:SENS", Act::Elements},
    {"SYST:LOC", Act::Local},
    {"SYST:REM", Act::Accept},
    {"TRIG:COUN", Act::Accept},
    {"TRIG:DEL", Act::Accept},
    {"ARM:COUN", Act::Accept},
    {"FETC?", Act::Read},
};

constexpr Header k2900[] = {
    {"SOUR:FUNC:MODE", Act::SourceFunction},     {"SOUR:{S}:MODE", Act::Accept},
    {"SENS:CURR:PROT", Act::CurrentLimit},       {"SENS:VOLT:PROT", Act::VoltageLimit},
    {"SENS:CURR:PROT?", Act::CurrentLimitQuery}, {"SENS:VOLT:PROT?", Act::VoltageLimitQuery},
    {"SENS:FUNC", Act::SenseFunction},           {"SENS:FUNC:ON", Act::SenseFunction},
    {"SENS:FUNC:OFF", Act::SenseFunctionOff},    {"SENS:FUNC:ALL", Act::SenseAll},
    {"SENS:FUNC:OFF:ALL", Act::SenseNone},       {"SENS:{F}:APER", Act::Accept},
    {"FORM:ELEM:SENS", Act::Elements},           {"FETC?", Act::Read},
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void expand(std::map<std::string, Act>& out, const std::string& pattern, Act act) {
  for (const char* key : {"{F}", "{S}"}) {
    auto at = pattern.find(key);
    if (at == std::string::npos) continue;
    std::vector<const char*> words = {"VOLT", "CURR"};
    if (key[1] == 'F') words.push_back("RES");
    for (const char* w : words)
      expand(out, pattern.substr(0, at) + w + pattern.substr(at + 3), act);
    return;
  }
  out[pattern] = act;
}

const std::map<std::string, Act>& headers(Model model) {
  static const auto build = [](const Header* own, std::size_t n) {
    std::map<std::string, Act> out;
    for (const auto& h : kCommon) expand(out, h.pattern, h.act);
    for (std::size_t i = 0; i < n; ++i) expand(out, own[i].pattern, own[i].act);
    return out;
  };
  static const auto h2450 = build(k2450, std::size(k2450));
  static const auto h2400 = build(k2400, std::size(k2400));
  static const auto h2900 = build(k2900, std::size(k2900));
  return model == Model::K2400 ? h2400 : model == Model::B2900 ? h2900 : h2450;
}

struct ParsedHeader {
  std::string text;     // short form, optional nodes dropped
  unsigned suffix = 0;  // the first numeric node suffix, 0 when none
  bool bad = false;
};

// Header nodes in short form with their numeric suffixes taken off.
ParsedHeader parse_header(const std::string& header) {
  static const std::map<std::string, std::string> shorten = {
      {"SOURCE", "SOUR"},        {"VOLTAGE", "VOLT"},  {"CURRENT", "CURR"},
      {"SENSE", "SENS"},         {"FUNCTION", "FUNC"}, {"OUTPUT", "OUTP"},
      {"PROTECTION", "PROT"},    {"MEASURE", "MEAS"},  {"RANGE", "RANG"},
      {"ILIMIT", "ILIM"},        {"VLIMIT", "VLIM"},   {"NPLCYCLES", "NPLC"},
      {"RESISTANCE", "RES"},     {"SYSTEM", "SYST"},   {"ERROR", "ERR"},
      {"FORMAT", "FORM"},        {"ELEMENTS", "ELEM"}, {"TRACE", "TRAC"},
      {"TRIGGER", "TRIG"},       {"BLOCK", "BLOC"},    {"ABORT", "ABOR"},
      {"INITIATE", "INIT"},      {"ACTUAL", "ACT"},    {"POINTS", "POIN"},
      {"CLEAR", "CLE"},          {"DELAY", "DEL"},     {"CONSTANT", "CONS"},
      {"BRANCH", "BRAN"},        {"COUNTER", "COUN"},  {"BUFFER", "BUFF"},
      {"CONFIGURATION", "CONF"}, {"ROUTE", "ROUT"},    {"TERMINALS", "TERM"},
      {"AZERO", "AZER"},         {"AVERAGE", "AVER"},  {"TCONTROL", "TCON"},
      {"COUNT", "COUN"},         {"RSENSE", "RSEN"},   {"READBACK", "READ"},
      {"CONCURRENT", "CONC"},    {"LOCAL", "LOC"},     {"REMOTE", "REM"},
      {"FETCH", "FETC"},         {"APERTURE", "APER"}, {"AUTO", "AUTO"},
      {"MODE", "MODE"}};
  ParsedHeader out;
  std::string h = upper(header);
  if (!h.empty() && h[0] == ':') h.erase(0, 1);
  std::stringstream nodes(h);
  std::string node;
  while (std::getline(nodes, node, ':')) {
    if (node.empty()) {
      out.bad = true;
      continue;
    }
    bool query = node.back() == '?';
    if (query) node.pop_back();
    std::string digits;
    while (!node.empty() && std::isdigit(static_cast<unsigned char>(node.back()))) {
      digits.insert(digits.begin(), node.back());
      node.pop_back();
    }
    if (!digits.empty() && out.suffix == 0)
      out.suffix = static_cast<unsigned>(std::stoul(digits.substr(0, 6)));
    if (auto it = shorten.find(node); it != shorten.end()) node = it->second;
    bool optional = node == "LEV" || node == "LEVEL" || node == "IMM" || node == "IMMEDIATE" ||
                    node == "AMPL" || node == "AMPLITUDE" || node == "STAT" || node == "STATE" ||
                    node == "DC";
    if (!optional) out.text += (out.text.empty() ? "" : ":") + node;
    if (query) out.text += "?";
  }
  return out;
}

// A numeric parameter; MAX and MIN stand for the largest magnitude the setting takes.
bool number(const std::string& text, double& value, double bound = 1e3) {
  std::string t = upper(text);
  if (t == "MAX" || t == "MAXIMUM") {
    value = bound;
    return true;
  }
  if (t == "MIN" || t == "MINIMUM") {
    value = -bound;
    return true;
  }
  if (t == "DEF" || t == "DEFAULT") {
    value = 0;
    return true;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

std::string format_reading(double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6E", value);
  return buffer;
}

// The words of a parameter list: `"VOLT","CURR"` or `VOLT,CURR`.
std::vector<std::string> words(const std::string& argument) {
  std::vector<std::string> out;
  std::stringstream in(argument);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    std::string w;
    for (char c : piece) {
      if (c != '"' && c != '\'' && !std::isspace(static_cast<unsigned char>(c))) w += c;
    }
    out.push_back(upper(w));
  }
  return out;
}

bool measure_of(const std::string& word, Measure& out) {
  std::string w = word.substr(0, word.find(':'));  // "CURR:DC"
  if (w == "VOLT" || w == "VOLTAGE")
    out = Measure::Voltage;
  else if (w == "CURR" || w == "CURRENT")
    out = Measure::Current;
  else if (w == "RES" || w == "RESISTANCE")
    out = Measure::Resistance;
  else
    return false;
  return true;
}

// One value of a reading reply on the 2400 and 2900: the sourced quantity reads back as its
// level, a function that is switched off as "not a number".
double element_value(const Instrument& instrument, const Channel& ch, const std::string& element) {
  double v = 0, i = 0;
  ch.terminals(v, i);
  bool on_v = ch.sense_on.count(Measure::Voltage) != 0 || !ch.source_current;
  bool on_i = ch.sense_on.count(Measure::Current) != 0 || ch.source_current;
  if (element == "VOLT") return on_v ? v : kNotANumber;
  if (element == "CURR") return on_i ? i : kNotANumber;
  if (element == "RES") {
    if (ch.sense_on.count(Measure::Resistance) == 0) return kNotANumber;
    return ch.measured(Measure::Resistance);
  }
  if (element == "TIME") return instrument.clock_seconds;
  if (element == "SOUR") return ch.source_current ? ch.level_i : ch.level_v;
  return 0;  // STAT: no status bit set
}

class Dialect {
 public:
  Dialect(Instrument& instrument) : in_(instrument) {}

  void run(const std::string& command);

 private:
  Channel* channel_for(unsigned suffix);
  std::string reading(Channel& ch);
  void read_elements(Channel& ch);
  // The 2400 measures only with its output on: READ? and INIT are refused while it is off
  // (unless auto output-off switches it on for each reading); MEAS? switches it on itself.
  bool output_ready(Channel& ch, const std::string& header);

  Instrument& in_;
};

Channel* Dialect::channel_for(unsigned suffix) {
  auto& channels = in_.channels();
  if (suffix == 0) return &channels[0];
  if (in_.model() != Model::B2900 && suffix != 1) return nullptr;
  if (suffix > channels.size()) return nullptr;
  return &channels[suffix - 1];
}

bool Dialect::output_ready(Channel& ch, const std::string& header) {
  if (in_.model() != Model::K2400 || ch.output || ch.auto_output_off) return true;
  if (header.rfind("MEAS", 0) == 0) {
    ch.output = true;
    return true;
  }
  in_.error("+803,\"Not permitted with OUTPUT off\"");
  return false;
}

// With auto output-off the 2400 switches the output on for each reading and off again.
struct OutputForReading {
  Channel& ch;
  bool was_on = ch.output;
  explicit OutputForReading(Channel& c) : ch(c) { ch.output = ch.output || ch.auto_output_off; }
  ~OutputForReading() { ch.output = was_on; }
};

void Dialect::read_elements(Channel& ch) {
  auto& elements = in_.model() == Model::B2900 ? in_.sense_elements : in_.elements;
  // The instruments answer in their own fixed element order, whatever order was listed.
  static const char* kOrder[] = {"VOLT", "CURR", "RES", "TIME", "STAT", "SOUR"};
  std::string out;
  for (const char* e : kOrder) {
    if (std::find(elements.begin(), elements.end(), e) == elements.end()) continue;
    if (!out.empty()) out += ",";
    out += format_reading(element_value(in_, ch, e));
  }
  in_.reply(out);
}

void Dialect::run(const std::string& line) {
  std::string text = line;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  auto space = text.find_first_of(" \t");
  auto parsed = parse_header(text.substr(0, space));
  std::string argument;
  if (space != std::string::npos) {
    argument = text.substr(space + 1);
    while (!argument.empty() && std::isspace(static_cast<unsigned char>(argument.front()))) {
      argument.erase(0, 1);
    }
  }
  if (parsed.bad) {
    in_.error("-102,\"Syntax error\"");
    return;
  }
  auto undefined = [&] { in_.error("-113,\"Undefined header\""); };
  auto bad_value = [&] { in_.error("-224,\"Illegal parameter value\""); };

  // A "(@n)" channel list picks the channel of a 2900 query.
  unsigned suffix = parsed.suffix;
  if (auto at = argument.find("(@"); at != std::string::npos) {
    if (in_.model() != Model::B2900) {
      in_.error("-103,\"Invalid separator\"");
      return;
    }
    suffix = static_cast<unsigned>(std::strtoul(argument.c_str() + at + 2, nullptr, 10));
    argument.erase(at);
    if (suffix == 0 || suffix > in_.channels().size()) {
      in_.error("-222,\"Data out of range\"");
      return;
    }
  }
  Channel* chosen = channel_for(suffix);
  if (chosen == nullptr) {
    in_.error("-114,\"Header suffix out of range\"");
    return;
  }
  Channel& ch = *chosen;
  if (in_.model() == Model::K2450 && run_trigger_scpi(in_, ch, parsed.text, argument)) return;
  if (run_setup_scpi(in_, ch, parsed.text, argument)) return;

  const auto& known = headers(in_.model());
  auto found = known.find(parsed.text);
  if (found == known.end()) {
    undefined();
    return;
  }
  auto list = words(argument);
  const Ranges range = ranges_of(in_.model());
  // A level or limit beyond the model's range is refused and the setting kept.
  auto set_within = [&](double& setting, double bound) {
    double v = 0;
    if (!number(argument, v, bound)) {
      bad_value();
    } else if (std::fabs(v) > bound * (1 + 1e-12)) {
      in_.error(out_of_range_error(in_.model(), v > 0));
    } else {
      setting = v;
    }
  };
  switch (found->second) {
    case Act::SourceFunction: {
      auto w = upper(argument);
      if (w.rfind("VOLT", 0) == 0)
        ch.source_current = false;
      else if (w.rfind("CURR", 0) == 0)
        ch.source_current = true;
      else
        bad_value();
      break;
    }
    case Act::VoltageLevel:
      set_within(ch.level_v, range.volts);
      break;
    case Act::CurrentLevel:
      set_within(ch.level_i, range.amps);
      break;
    case Act::CurrentLimit:
      set_within(ch.limit_i, range.amps);
      break;
    case Act::VoltageLimit:
      set_within(ch.limit_v, range.volts);
      break;
    case Act::VoltageLevelQuery:
      in_.reply(format_reading(ch.level_v));
      break;
    case Act::CurrentLevelQuery:
      in_.reply(format_reading(ch.level_i));
      break;
    case Act::CurrentLimitQuery:
      in_.reply(format_reading(ch.limit_i));
      break;
    case Act::VoltageLimitQuery:
      in_.reply(format_reading(ch.limit_v));
      break;
    case Act::AutoOutputOff: {
      auto w = upper(argument);
      if (w == "ON" || w == "1")
        ch.auto_output_off = true;
      else if (w == "OFF" || w == "0")
        ch.auto_output_off = false;
      else
        bad_value();
      break;
    }
    case Act::Initiate:
      output_ready(ch, parsed.text);
      break;
    case Act::Output: {
      auto w = upper(argument);
      if (w == "ON" || w == "1")
        ch.output = true;
      else if (w == "OFF" || w == "0")
        ch.output = false;
      else
        bad_value();
      break;
    }
    case Act::OutputQuery:
      in_.reply(ch.output ? "1" : "0");
      break;
    case Act::SenseFunction:
    case Act::SenseFunctionOff: {
      std::vector<Measure> named;
      for (const auto& w : list) {
        Measure m;
        if (!measure_of(w, m)) {
          bad_value();
          return;
        }
        named.push_back(m);
      }
      if (named.empty()) {
        in_.error("-109,\"Missing parameter\"");
        break;
      }
      if (in_.model() == Model::K2450) {
        ch.measure = named.front();
      } else if (found->second == Act::SenseFunctionOff) {
        for (auto m : named) ch.sense_on.erase(m);
      } else {
        if (!in_.concurrent) ch.sense_on.clear();
        for (auto m : named) ch.sense_on.insert(m);
      }
      break;
    }
    case Act::SenseAll:
      ch.sense_on = {Measure::Voltage, Measure::Current, Measure::Resistance};
      break;
    case Act::SenseNone:
      ch.sense_on.clear();
      break;
    case Act::Concurrent: {
      auto w = upper(argument);
      if (w == "ON" || w == "1")
        in_.concurrent = true;
      else if (w == "OFF" || w == "0")
        in_.concurrent = false;
      else
        bad_value();
      break;
    }
    case Act::Elements: {
      static const std::vector<std::string> k2400Elements = {"VOLT", "CURR", "RES", "TIME", "STAT"};
      static const std::vector<std::string> k2900Elements = {"VOLT", "CURR", "RES",
                                                             "TIME", "STAT", "SOUR"};
      const auto& allowed = in_.model() == Model::B2900 ? k2900Elements : k2400Elements;
      std::vector<std::string> chosen_elements;
      for (auto w : list) {
        w = parse_header(w).text;  // long forms
        if (w == "VOLTAGE") w = "VOLT";
        if (std::find(allowed.begin(), allowed.end(), w) == allowed.end()) {
          bad_value();
          return;
        }
        chosen_elements.push_back(w);
      }
      if (chosen_elements.empty()) {
        in_.error("-109,\"Missing parameter\"");
        break;
      }
      (in_.model() == Model::B2900 ? in_.sense_elements : in_.elements) = chosen_elements;
      break;
    }
    case Act::Read: {
      if (parsed.text != "FETC?" && !output_ready(ch, parsed.text)) break;
      OutputForReading on(ch);
      in_.spend_measurement(ch);
      if (in_.model() == Model::K2450) {
        in_.reply(format_reading(ch.measured(ch.measure)));
      } else {
        read_elements(ch);
      }
      break;
    }
    case Act::MeasureVoltage:
    case Act::MeasureCurrent:
    case Act::MeasureResistance: {
      output_ready(ch, parsed.text);
      OutputForReading on(ch);
      in_.spend_measurement(ch);
      auto what = found->second == Act::MeasureVoltage   ? Measure::Voltage
                  : found->second == Act::MeasureCurrent ? Measure::Current
                                                         : Measure::Resistance;
      in_.reply(format_reading(ch.measured(what)));
      break;
    }
    case Act::ErrorQuery: {
      auto& errors = in_.errors();
      const char* none = in_.model() == Model::B2900 ? "+0,\"No error\"" : "0,\"No error\"";
      if (errors.empty()) {
        in_.reply(none);
      } else {
        in_.reply(errors.front());
        errors.erase(errors.begin());
      }
      break;
    }
    case Act::Local:
      // The 2400 takes this command over RS-232 only; on its bus it changes nothing.
      if (upper(in_.resource()).rfind("ASRL", 0) == 0) in_.remote = false;
      break;
    case Act::Accept:
      break;
  }
}

}  // namespace

void run_scpi(Instrument& instrument, const std::string& command) {
  Dialect(instrument).run(command);
}

}  // namespace visa_sim
