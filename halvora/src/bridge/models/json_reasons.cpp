/*
 * Builds the refusal texts and decodes unsigned integers with them. A decoder first words the
 * offending value with value_wording, then puts it into invalid_type when the kind of value is
 * wrong or invalid_value when the kind fits but the content does not.
 */
#include "bridge/models/json_reasons.hpp"

#include "bridge/models/response_meta.hpp"

#include <charconv>
#include <cmath>

namespace halvora::models {

std::string shortest_double(double value) {
  // NaN and infinity are handled first, because their to_chars text has neither a point nor an
  // exponent and would pick up ".0" below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // 9600 becomes "9600.0", while 100000 comes out of to_chars as "1e+05" and stays, since the
  // exponent already marks it as floating point.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string value_wording(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      // Read as unsigned, since a number above 9223372036854775807 would come out negative through
      // the signed type.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + shortest_double(value.get<double>()) + "`";
    case T::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const std::string& found, const std::string& expected) {
  return "invalid type: " + found + ", expected " + expected;
}

std::string invalid_value(const std::string& found, const std::string& expected) {
  return "invalid value: " + found + ", expected " + expected;
}

std::string invalid_length(std::size_t length, const std::string& expected) {
  return "invalid length " + std::to_string(length) + ", expected " + expected;
}

Decoded<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                       const char* word) {
  using R = Decoded<std::uint64_t>;
  // Tested first because is_number_integer is true for unsigned numbers too.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > max) return R::fail(invalid_value(value_wording(value), word));
    return R::ok(n);
  }
  if (value.is_number_integer()) {  // only negative integers are stored signed
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass a
    // 64-bit limit. A json value built in code from a signed int can be non-negative here and is
    // accepted.
    if (value.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
      return R::ok(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    }
    return R::fail(invalid_value(value_wording(value), word));
  }
  // Floating-point numbers end here even when whole: 3.0 is refused for its type, -1 for its
  // value.
  return R::fail(invalid_type(value_wording(value), word));
}

std::string missing_field(const std::string& key) { return "missing field `" + key + "`"; }

std::string duplicate_field(const std::string& key) { return "duplicate field `" + key + "`"; }

}  // namespace halvora::models
