// The measurement set-up commands of the SCPI models and the queries that read them back, each
// from its own reference: the 2450 keeps integration time, sensing, auto-zero and filter per
// measure function and readback per source function; the 2400 has one of each for every
// function (remote sense and auto-zero under SYSTem); the 2900 has remote sense and one
// integration time per channel, and no terminals, auto-zero, filter or readback command.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "instrument.hpp"

namespace visa_sim {

namespace {

using Measure = Channel::Measure;

enum class Setting {
  Terminals,
  RemoteSense,
  Nplc,
  Autozero,
  Filter,
  FilterType,
  FilterCount,
  Readback
};

struct SetupHeader {
  const char* pattern;  // {F}: VOLT, CURR or RES; {S}: VOLT or CURR
  Setting setting;
};

constexpr SetupHeader k2450[] = {
    {"ROUT:TERM", Setting::Terminals},
    {"SENS:{F}:RSEN", Setting::RemoteSense},
    {"SENS:{F}:NPLC", Setting::Nplc},
    {"SENS:{F}:AZER", Setting::Autozero},
    {"SENS:{F}:AVER", Setting::Filter},
    {"SENS:{F}:AVER:TCON", Setting::FilterType},
    {"SENS:{F}:AVER:COUN", Setting::FilterCount},
    {"SOUR:{S}:READ:BACK", Setting::Readback},
};

constexpr SetupHeader k2400[] = {
    {"ROUT:TERM", Setting::Terminals},        {"SYST:RSEN", Setting::RemoteSense},
    {"SENS:{F}:NPLC", Setting::Nplc},         {"SYST:AZER", Setting::Autozero},
    {"SENS:AVER", Setting::Filter},           {"SENS:AVER:TCON", Setting::FilterType},
    {"SENS:AVER:COUN", Setting::FilterCount},
};

constexpr SetupHeader k2900[] = {
    {"SENS:REM", Setting::RemoteSense},
    {"SENS:{F}:NPLC", Setting::Nplc},
};

std::vector<std::string> nodes_of(const std::string& header) {
  std::vector<std::string> out;
  std::stringstream in(header);
  std::string node;
  while (std::getline(in, node, ':')) out.push_back(node);
  return out;
}

// Whether `header` (short form, no "?") fits `pattern`; the function or source word it names.
bool matches(const char* pattern, const std::string& header, Measure& function, bool& current) {
  auto want = nodes_of(pattern);
  auto have = nodes_of(header);
  if (want.size() != have.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{F}" || want[i] == "{S}") {
      if (have[i] == "VOLT") {
        function = Measure::Voltage;
        current = false;
      } else if (have[i] == "CURR") {
        function = Measure::Current;
        current = true;
      } else if (have[i] == "RES" && want[i] == "{F}") {
        function = Measure::Resistance;
      } else {
        return false;
      }
    } else if (want[i] != have[i]) {
      return false;
    }
  }
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

bool switch_word(const std::string& argument, bool& on) {
  auto w = upper(argument);
  if (w == "ON" || w == "1") {
    on = true;
  } else if (w == "OFF" || w == "0") {
    on = false;
  } else {
    return false;
  }
  return true;
}

std::string exponent(double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6E", value);
  return buffer;
}

class Setup {
 public:
  Setup(Instrument& in, Channel& ch, Measure function, bool current)
      : in_(in), ch_(ch), function_(function), current_(current) {}

  void set(Setting setting, const std::string& argument);
  void query(Setting setting);

 private:
  void refuse_value() { in_.error("-224,\"Illegal parameter value\""); }
  void out_of_range() {
    in_.error(in_.model() == Model::B2900 ? "-222,\"Data out of range\""
                                          : "-222,\"Parameter data out of range\"");
  }
  Channel::MeasureSetup& setup() { return ch_.setup(function_); }
  // The 2450 keeps the time per function; the others have one for every function.
  double& nplc() { return ch_.per_function ? setup().nplc : ch_.nplc; }
  void set_nplc(const std::string& argument);

  Instrument& in_;
  Channel& ch_;
  Measure function_;
  bool current_;
};

void Setup::set_nplc(const std::string& argument) {
  // The 2400 and 2450 take 0.01 to 10 PLC and refuse the rest; the 2900 takes 8 us to 2 s of
  // line time and sets what lies beyond to its minimum or maximum.
  bool b2900 = in_.model() == Model::B2900;
  double lo = b2900 ? 8e-6 * in_.time().line_hz : 0.01;
  double hi = b2900 ? 2 * in_.time().line_hz : 10;
  auto w = upper(argument);
  if (w == "MIN" || w == "MINIMUM") {
    nplc() = lo;
    return;
  }
  if (w == "MAX" || w == "MAXIMUM") {
    nplc() = hi;
    return;
  }
  if (w == "DEF" || w == "DEFAULT") {
    nplc() = b2900 ? 0.1 : 1;
    return;
  }
  char* end = nullptr;
  double value = std::strtod(argument.c_str(), &end);
  if (end == argument.c_str() || !upper(end).empty() || !std::isfinite(value)) {
    refuse_value();
  } else if (b2900) {
    nplc() = value < lo ? lo : value > hi ? hi : value;
  } else if (value < lo || value > hi) {
    out_of_range();
  } else {
    nplc() = value;
  }
}

void Setup::set(Setting setting, const std::string& argument) {
  bool on = false;
  auto w = upper(argument);
  switch (setting) {
    case Setting::Terminals:
      if (w == "FRON" || w == "FRONT")
        ch_.select_terminals(false);
      else if (w == "REAR")
        ch_.select_terminals(true);
      else
        refuse_value();
      return;
    case Setting::Nplc:
      set_nplc(argument);
      return;
    case Setting::Autozero:
      // The 2400's ONCE zeroes now and leaves auto-zero off.
      if (in_.model() == Model::K2400 && w == "ONCE")
        setup().autozero = false;
      else if (switch_word(argument, on))
        setup().autozero = on;
      else
        refuse_value();
      return;
    case Setting::FilterType:
      if (w == "MOV" || w == "MOVING")
        setup().filter_moving = true;
      else if (w == "REP" || w == "REPEAT")
        setup().filter_moving = false;
      else
        refuse_value();
      return;
    case Setting::FilterCount: {
      char* end = nullptr;
      long count = std::strtol(argument.c_str(), &end, 10);
      if (end == argument.c_str() || !upper(end).empty())
        refuse_value();
      else if (count < 1 || count > 100)
        out_of_range();
      else
        setup().filter_count = static_cast<int>(count);
      return;
    }
    case Setting::RemoteSense:
    case Setting::Filter:
    case Setting::Readback:
      if (!switch_word(argument, on)) {
        refuse_value();
      } else if (setting == Setting::RemoteSense) {
        setup().remote_sense = on;
      } else if (setting == Setting::Filter) {
        setup().filter = on;
      } else {
        ch_.readback[current_ ? 1 : 0] = on;
      }
      return;
  }
}

void Setup::query(Setting setting) {
  auto flag = [](bool on) { return on ? "1" : "0"; };
  switch (setting) {
    case Setting::Terminals:
      in_.reply(ch_.rear_terminals ? "REAR" : "FRON");
      return;
    case Setting::RemoteSense:
      in_.reply(flag(setup().remote_sense));
      return;
    case Setting::Nplc:
      in_.reply(exponent(nplc()));
      return;
    case Setting::Autozero:
      in_.reply(flag(setup().autozero));
      return;
    case Setting::Filter:
      in_.reply(flag(setup().filter));
      return;
    case Setting::FilterType:
      in_.reply(setup().filter_moving ? "MOV" : "REP");
      return;
    case Setting::FilterCount:
      in_.reply(std::to_string(setup().filter_count));
      return;
    case Setting::Readback:
      in_.reply(flag(ch_.readback[current_ ? 1 : 0]));
      return;
  }
}

}  // namespace

bool run_setup_scpi(Instrument& instrument, Channel& channel, const std::string& header,
                    const std::string& argument) {
  const SetupHeader* table = k2450;
  std::size_t n = std::size(k2450);
  switch (instrument.model()) {
    case Model::K2400:
      table = k2400;
      n = std::size(k2400);
      break;
    case Model::B2900:
      table = k2900;
      n = std::size(k2900);
      break;
    case Model::K2450:
      break;
    case Model::K2600:
      return false;
  }
  bool query = !header.empty() && header.back() == '?';
  std::string bare = query ? header.substr(0, header.size() - 1) : header;
  for (std::size_t i = 0; i < n; ++i) {
    Measure function = channel.measure;
    bool current = channel.source_current;
    if (!matches(table[i].pattern, bare, function, current)) continue;
    Setup setup(instrument, channel, function, current);
    if (query) {
      setup.query(table[i].setting);
    } else {
      setup.set(table[i].setting, argument);
    }
    return true;
  }
  return false;
}

}  // namespace visa_sim
