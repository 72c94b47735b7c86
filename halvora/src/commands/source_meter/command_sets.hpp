#pragma once
// The instruments' command sets as data: one enum of the logical operations every instrument
// operation is made of, and one table per command set that gives each operation's text. An
// operation a command set has no text for (a measure-function switch on a 2600 channel) is
// simply not sent.
#include <optional>
#include <string>
#include <string_view>

namespace halvora::source_meter {

enum class CommandSetKind { Scpi, Tsp2450, Tsp2600 };

enum class InstrumentOp {
  SourceFunctionVoltage,
  SourceFunctionCurrent,
  SourceAutorangeVoltage,
  SourceAutorangeCurrent,
  SourceFixedRangeVoltage,  // autorange off, before the range value
  SourceFixedRangeCurrent,
  SourceRangeVoltage,  // {n}
  SourceRangeCurrent,
  SourceLevelVoltage,  // {n}
  SourceLevelCurrent,
  CurrentLimit,   // {n}, amperes: the limit of a voltage source
  VoltageLimit,   // {n}, volts: the limit of a current source
  SelectVoltage,  // the measure function, where the command set has one
  SelectCurrent,
  SelectResistance,
  ReadVoltage,  // one reading of the selected (SCPI, 2450) or named (2600) quantity
  ReadCurrent,
  ReadResistance,
  ReadVoltageCurrent,  // both in one reply; 2600 only
  OutputOn,
  OutputOff,
  Count_,
};

// The command set an effective protocol id chooses.
CommandSetKind command_set_kind(std::string_view protocol_id);

// One command set bound to its channel ("smua" or "smub" for the 2600; unused otherwise).
struct CommandSet {
  CommandSetKind kind = CommandSetKind::Scpi;
  std::string channel = "smua";

  bool has(InstrumentOp op) const;
  // The text of `op`, its {n} written in the exponent form of instrument commands; empty when
  // the command set has no such operation.
  std::string text(InstrumentOp op, double n = 0) const;
};

enum class Quantity { Voltage, Current, Resistance };

std::string_view quantity_word(Quantity q);  // "VOLT", "CURR", "RES"
InstrumentOp select_op(Quantity q);
InstrumentOp read_op(Quantity q);

}  // namespace halvora::source_meter
