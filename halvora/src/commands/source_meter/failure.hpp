#pragma once
// What an engine operation returns instead of its result, and the result-or-failure value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace halvora::source_meter {

enum class SourceMeterErrorCode {
  InvalidParameter,
  DeviceNotFound,
  Timeout,
  VisaError,
  ParseError,
  SessionError,
  UnsupportedTransport,
  CommandSetMismatch,
  UnsupportedProtocol,
  UnsupportedWaveform,
  ReadTooLarge,
  VisaNotFound,
  VisaLoadFailed,
  InstrumentError,  // the instrument's error queue held an entry after an operation
};

std::string_view error_code_text(SourceMeterErrorCode code);

struct SourceMeterFailure {
  std::string message;
  std::optional<std::string> operation;
  std::optional<std::int32_t> status;
  SourceMeterErrorCode code = SourceMeterErrorCode::InvalidParameter;

  // A failure made from a message alone: no VISA operation, no status.
  static SourceMeterFailure of(SourceMeterErrorCode code, std::string message) {
    return {std::move(message), std::nullopt, std::nullopt, code};
  }
};

struct Done {};

// The result of an engine operation, or its failure.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(SourceMeterFailure failure) : value_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return value_.index() == 0; }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  SourceMeterFailure& failure() { return std::get<1>(value_); }
  const SourceMeterFailure& failure() const { return std::get<1>(value_); }

 private:
  std::variant<T, SourceMeterFailure> value_;
};

}  // namespace halvora::source_meter
