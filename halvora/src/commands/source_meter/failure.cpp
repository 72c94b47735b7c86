/*
 * Gives each engine error code its fixed text, spelled like its enumerator.
 */
#include "commands/source_meter/failure.hpp"

namespace halvora::source_meter {

// The returned views point at string literals, so they stay valid for the whole run and need no
// owner.
std::string_view error_code_text(SourceMeterErrorCode code) {
  using enum SourceMeterErrorCode;
  // There is no default case, so a compiler that warns about unhandled enumerators points out a
  // new code without a text.
  switch (code) {
    case InvalidParameter:
      return "InvalidParameter";
    case DeviceNotFound:
      return "DeviceNotFound";
    case Timeout:
      return "Timeout";
    case VisaError:
      return "VisaError";
    case ParseError:
      return "ParseError";
    case SessionError:
      return "SessionError";
    case UnsupportedTransport:
      return "UnsupportedTransport";
    case CommandSetMismatch:
      return "CommandSetMismatch";
    case UnsupportedProtocol:
      return "UnsupportedProtocol";
    case UnsupportedWaveform:
      return "UnsupportedWaveform";
    case ReadTooLarge:
      return "ReadTooLarge";
    case VisaNotFound:
      return "VisaNotFound";
    case VisaLoadFailed:
      return "VisaLoadFailed";
    case InstrumentError:
      return "InstrumentError";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer.
  return "InvalidParameter";
}

}  // namespace halvora::source_meter
