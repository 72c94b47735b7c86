#pragma once
// What a vendor binding call gives back: a value, or the error kind the call failed with.
#include <optional>
#include <utility>
#include <variant>

#include "bridge/models/error_kind.hpp"

namespace halvora::models {

template <class T>
class KindResult {
 public:
  KindResult(T value) : value_(std::move(value)) {}
  KindResult(BridgeErrorKind kind) : value_(kind) {}
  bool ok() const { return std::holds_alternative<T>(value_); }
  T& value() { return std::get<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  BridgeErrorKind error() const { return std::get<BridgeErrorKind>(value_); }

 private:
  std::variant<T, BridgeErrorKind> value_;
};

// None on success.
using KindStatus = std::optional<BridgeErrorKind>;

}  // namespace halvora::models
