#pragma once
// The instruments' command sets as data: one enum of the logical operations every instrument
// operation is made of, and one table per command set that gives each operation's text. An
// operation a command set has no text for (a measure-function switch on a 2600 channel) is
// simply not sent.
#include <optional>
#include <string>
#include <string_view>

namespace halvora::source_meter {

// Scpi is the 2450's SCPI, also used for protocol ids the program does not know.
enum class CommandSetKind { Scpi, Scpi2400, Scpi2900, Tsp2450, Tsp2600 };

bool is_scpi(CommandSetKind kind);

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
  // The one element a reading reply carries, where the reply is a list of elements (2400, 2900).
  ElementVoltage,
  ElementCurrent,
  ElementResistance,
  ReadVoltage,  // one reading of the selected (SCPI, 2450) or named (2600) quantity
  ReadCurrent,
  ReadResistance,
  ReadVoltageCurrent,  // both in one reply; 2600 only
  OutputOn,
  OutputOff,
  ClearErrors,  // empties the error queue before an operation, so what it then holds is ours
  ErrorQuery,   // the oldest entry of the error queue, "0" first when it is empty
  GoToLocal,    // hands the front panel back; only the 2400 has it, and over RS-232 only
  Count_,
};

// The command set an effective protocol id chooses.
CommandSetKind command_set_kind(std::string_view protocol_id);

// One command set bound to its channel: "smua" or "smub" on the 2600, "1" or "2" on the 2900;
// unused otherwise.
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
InstrumentOp element_op(Quantity q);
InstrumentOp read_op(Quantity q);

}  // namespace halvora::source_meter
