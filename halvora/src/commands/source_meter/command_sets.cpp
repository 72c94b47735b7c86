#include "commands/source_meter/command_sets.hpp"

#include <array>
#include <cstddef>

#include "commands/source_meter/script_numbers.hpp"

namespace halvora::source_meter {

namespace {

using enum InstrumentOp;

constexpr std::size_t kOps = static_cast<std::size_t>(Count_);

struct Entry {
  InstrumentOp op;
  const char* text;
};
using Table = std::array<const char*, kOps>;

template <std::size_t N>
constexpr Table make_table(const Entry (&entries)[N]) {
  Table table{};
  for (const auto& e : entries) table[static_cast<std::size_t>(e.op)] = e.text;
  return table;
}

// {n} is a number, {ch} the channel.
constexpr Entry kScpi[] = {
    {SourceFunctionVoltage, "SOUR:FUNC VOLT"},
    {SourceFunctionCurrent, "SOUR:FUNC CURR"},
    {SourceAutorangeVoltage, "SOUR:VOLT:RANG:AUTO ON"},
    {SourceAutorangeCurrent, "SOUR:CURR:RANG:AUTO ON"},
    {SourceFixedRangeVoltage, "SOUR:VOLT:RANG:AUTO OFF"},
    {SourceFixedRangeCurrent, "SOUR:CURR:RANG:AUTO OFF"},
    {SourceRangeVoltage, "SOUR:VOLT:RANG {n}"},
    {SourceRangeCurrent, "SOUR:CURR:RANG {n}"},
    {SourceLevelVoltage, "SOUR:VOLT {n}"},
    {SourceLevelCurrent, "SOUR:CURR {n}"},
    {CurrentLimit, "SOUR:VOLT:ILIM {n}"},
    {VoltageLimit, "SOUR:CURR:VLIM {n}"},
    {SelectVoltage, "SENS:FUNC \"VOLT\""},
    {SelectCurrent, "SENS:FUNC \"CURR\""},
    {SelectResistance, "SENS:FUNC \"RES\""},
    {ReadVoltage, "READ?"},
    {ReadCurrent, "READ?"},
    {ReadResistance, "READ?"},
    {OutputOn, "OUTP ON"},
    {OutputOff, "OUTP OFF"},
    {ClearErrors, "*CLS"},
    {ErrorQuery, "SYST:ERR?"},
};

// Keithley 2400 SourceMeter: compliance is a SENSe setting, and READ? answers the elements of
// :FORMat:ELEMents (voltage, current, resistance, time and status after a reset), so each
// reading names the one element it wants.
constexpr Entry kScpi2400[] = {
    {SourceFunctionVoltage, ":SOUR:FUNC VOLT"},
    {SourceFunctionCurrent, ":SOUR:FUNC CURR"},
    {SourceAutorangeVoltage, ":SOUR:VOLT:RANG:AUTO ON"},
    {SourceAutorangeCurrent, ":SOUR:CURR:RANG:AUTO ON"},
    {SourceFixedRangeVoltage, ":SOUR:VOLT:RANG:AUTO OFF"},
    {SourceFixedRangeCurrent, ":SOUR:CURR:RANG:AUTO OFF"},
    {SourceRangeVoltage, ":SOUR:VOLT:RANG {n}"},
    {SourceRangeCurrent, ":SOUR:CURR:RANG {n}"},
    {SourceLevelVoltage, ":SOUR:VOLT:LEV {n}"},
    {SourceLevelCurrent, ":SOUR:CURR:LEV {n}"},
    {CurrentLimit, ":SENS:CURR:PROT {n}"},
    {VoltageLimit, ":SENS:VOLT:PROT {n}"},
    {SelectVoltage, ":SENS:FUNC \"VOLT\""},
    {SelectCurrent, ":SENS:FUNC \"CURR\""},
    {SelectResistance, ":SENS:FUNC \"RES\""},
    {ElementVoltage, ":FORM:ELEM VOLT"},
    {ElementCurrent, ":FORM:ELEM CURR"},
    {ElementResistance, ":FORM:ELEM RES"},
    {ReadVoltage, ":READ?"},
    {ReadCurrent, ":READ?"},
    {ReadResistance, ":READ?"},
    {OutputOn, ":OUTP ON"},
    {OutputOff, ":OUTP OFF"},
    {ClearErrors, "*CLS"},
    {ErrorQuery, ":SYST:ERR?"},
    {GoToLocal, ":SYST:LOC"},
};

// Keysight B2900: every source, sense and output header carries the channel number, a
// measurement names its channel in a channel list, and :FORMat:ELEMents:SENSe chooses what
// the reply holds.
constexpr Entry kScpi2900[] = {
    {SourceFunctionVoltage, ":SOUR{ch}:FUNC:MODE VOLT"},
    {SourceFunctionCurrent, ":SOUR{ch}:FUNC:MODE CURR"},
    {SourceAutorangeVoltage, ":SOUR{ch}:VOLT:RANG:AUTO ON"},
    {SourceAutorangeCurrent, ":SOUR{ch}:CURR:RANG:AUTO ON"},
    {SourceFixedRangeVoltage, ":SOUR{ch}:VOLT:RANG:AUTO OFF"},
    {SourceFixedRangeCurrent, ":SOUR{ch}:CURR:RANG:AUTO OFF"},
    {SourceRangeVoltage, ":SOUR{ch}:VOLT:RANG {n}"},
    {SourceRangeCurrent, ":SOUR{ch}:CURR:RANG {n}"},
    {SourceLevelVoltage, ":SOUR{ch}:VOLT {n}"},
    {SourceLevelCurrent, ":SOUR{ch}:CURR {n}"},
    {CurrentLimit, ":SENS{ch}:CURR:PROT {n}"},
    {VoltageLimit, ":SENS{ch}:VOLT:PROT {n}"},
    {SelectVoltage, ":SENS{ch}:FUNC \"VOLT\""},
    {SelectCurrent, ":SENS{ch}:FUNC \"CURR\""},
    {SelectResistance, ":SENS{ch}:FUNC \"RES\""},
    {ElementVoltage, ":FORM:ELEM:SENS VOLT"},
    {ElementCurrent, ":FORM:ELEM:SENS CURR"},
    {ElementResistance, ":FORM:ELEM:SENS RES"},
    {ReadVoltage, ":MEAS? (@{ch})"},
    {ReadCurrent, ":MEAS? (@{ch})"},
    {ReadResistance, ":MEAS? (@{ch})"},
    {OutputOn, ":OUTP{ch} ON"},
    {OutputOff, ":OUTP{ch} OFF"},
    {ClearErrors, "*CLS"},
    {ErrorQuery, ":SYST:ERR?"},
};

constexpr Entry kTsp2450[] = {
    {SourceFunctionVoltage, "smu.source.func = smu.FUNC_DC_VOLTAGE"},
    {SourceFunctionCurrent, "smu.source.func = smu.FUNC_DC_CURRENT"},
    {SourceAutorangeVoltage, "smu.source.autorange = smu.ON"},
    {SourceAutorangeCurrent, "smu.source.autorange = smu.ON"},
    {SourceFixedRangeVoltage, "smu.source.autorange = smu.OFF"},
    {SourceFixedRangeCurrent, "smu.source.autorange = smu.OFF"},
    {SourceRangeVoltage, "smu.source.range = {n}"},
    {SourceRangeCurrent, "smu.source.range = {n}"},
    {SourceLevelVoltage, "smu.source.level = {n}"},
    {SourceLevelCurrent, "smu.source.level = {n}"},
    {CurrentLimit, "smu.source.ilimit.level = {n}"},
    {VoltageLimit, "smu.source.vlimit.level = {n}"},
    {SelectVoltage, "smu.measure.func = smu.FUNC_DC_VOLTAGE"},
    {SelectCurrent, "smu.measure.func = smu.FUNC_DC_CURRENT"},
    {SelectResistance, "smu.measure.func = smu.FUNC_RESISTANCE"},
    {ReadVoltage, "print(smu.measure.read())"},
    {ReadCurrent, "print(smu.measure.read())"},
    {ReadResistance, "print(smu.measure.read())"},
    {OutputOn, "smu.source.output = smu.ON"},
    {OutputOff, "smu.source.output = smu.OFF"},
    {ClearErrors, "eventlog.clear()"},
    {ErrorQuery, "print(eventlog.next(eventlog.SEV_ERROR))"},
};

constexpr Entry kTsp2600[] = {
    {SourceFunctionVoltage, "{ch}.source.func = {ch}.OUTPUT_DCVOLTS"},
    {SourceFunctionCurrent, "{ch}.source.func = {ch}.OUTPUT_DCAMPS"},
    {SourceAutorangeVoltage, "{ch}.source.autorangev = {ch}.AUTORANGE_ON"},
    {SourceAutorangeCurrent, "{ch}.source.autorangei = {ch}.AUTORANGE_ON"},
    {SourceFixedRangeVoltage, "{ch}.source.autorangev = {ch}.AUTORANGE_OFF"},
    {SourceFixedRangeCurrent, "{ch}.source.autorangei = {ch}.AUTORANGE_OFF"},
    {SourceRangeVoltage, "{ch}.source.rangev = {n}"},
    {SourceRangeCurrent, "{ch}.source.rangei = {n}"},
    {SourceLevelVoltage, "{ch}.source.levelv = {n}"},
    {SourceLevelCurrent, "{ch}.source.leveli = {n}"},
    {CurrentLimit, "{ch}.source.limiti = {n}"},
    {VoltageLimit, "{ch}.source.limitv = {n}"},
    {ReadVoltage, "print({ch}.measure.v())"},
    {ReadCurrent, "print({ch}.measure.i())"},
    {ReadResistance, "print({ch}.measure.r())"},
    {ReadVoltageCurrent, "print({ch}.measure.v(), {ch}.measure.i())"},
    {OutputOn, "{ch}.source.output = {ch}.OUTPUT_ON"},
    {OutputOff, "{ch}.source.output = {ch}.OUTPUT_OFF"},
    {ClearErrors, "errorqueue.clear()"},
    {ErrorQuery, "print(errorqueue.next())"},
};

constexpr Table kScpiTable = make_table(kScpi);
constexpr Table kScpi2400Table = make_table(kScpi2400);
constexpr Table kScpi2900Table = make_table(kScpi2900);
constexpr Table kTsp2450Table = make_table(kTsp2450);
constexpr Table kTsp2600Table = make_table(kTsp2600);

const char* lookup(CommandSetKind kind, InstrumentOp op) {
  const Table* table = &kScpiTable;
  switch (kind) {
    case CommandSetKind::Scpi:
      table = &kScpiTable;
      break;
    case CommandSetKind::Scpi2400:
      table = &kScpi2400Table;
      break;
    case CommandSetKind::Scpi2900:
      table = &kScpi2900Table;
      break;
    case CommandSetKind::Tsp2450:
      table = &kTsp2450Table;
      break;
    case CommandSetKind::Tsp2600:
      table = &kTsp2600Table;
      break;
  }
  return (*table)[static_cast<std::size_t>(op)];
}

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

}  // namespace

CommandSetKind command_set_kind(std::string_view protocol_id) {
  if (protocol_id.find("-tsp") == std::string_view::npos) {
    if (protocol_id == "keithley2400-scpi") return CommandSetKind::Scpi2400;
    if (protocol_id == "keysight2900-scpi") return CommandSetKind::Scpi2900;
    return CommandSetKind::Scpi;
  }
  return protocol_id == "keithley2450-tsp" ? CommandSetKind::Tsp2450 : CommandSetKind::Tsp2600;
}

bool is_scpi(CommandSetKind kind) {
  return kind == CommandSetKind::Scpi || kind == CommandSetKind::Scpi2400 ||
         kind == CommandSetKind::Scpi2900;
}

bool CommandSet::has(InstrumentOp op) const { return lookup(kind, op) != nullptr; }

std::string CommandSet::text(InstrumentOp op, double n) const {
  const char* pattern = lookup(kind, op);
  if (pattern == nullptr) return {};
  std::string out(pattern);
  replace_all(out, "{ch}", channel);
  if (out.find("{n}") != std::string::npos) replace_all(out, "{n}", format_exponent12(n));
  return out;
}

std::string_view quantity_word(Quantity q) {
  switch (q) {
    case Quantity::Voltage:
      return "VOLT";
    case Quantity::Current:
      return "CURR";
    case Quantity::Resistance:
      return "RES";
  }
  return "CURR";
}

InstrumentOp select_op(Quantity q) {
  return q == Quantity::Voltage   ? SelectVoltage
         : q == Quantity::Current ? SelectCurrent
                                  : SelectResistance;
}

InstrumentOp element_op(Quantity q) {
  return q == Quantity::Voltage   ? ElementVoltage
         : q == Quantity::Current ? ElementCurrent
                                  : ElementResistance;
}

InstrumentOp read_op(Quantity q) {
  return q == Quantity::Voltage   ? ReadVoltage
         : q == Quantity::Current ? ReadCurrent
                                  : ReadResistance;
}

}  // namespace halvora::source_meter
