#pragma once
// The outcome of decoding one value from JSON: the value, or the reader's refusal text.
#include <optional>
#include <string>
#include <utility>

namespace halvora::models {

template <class T>
class Decoded {
 public:
  static Decoded ok(T value) { return Decoded(std::move(value), {}); }
  static Decoded fail(std::string reason) { return Decoded(std::nullopt, std::move(reason)); }

  explicit operator bool() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Decoded(std::optional<T> value, std::string error)
      : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace halvora::models
