#include "bridge/models/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "bridge/models/bridge_response.hpp"

namespace halvora::models {

namespace {

// Lays out the shortest digits the way the tree writer does, so that both give the same text:
// plain notation with ".0" for integral values while the decimal point lies within 15 digits,
// "0.000ddd" down to four leading zeros, otherwise "d.ddde+XX" with at least two exponent
// digits. `digits` holds the k significant digits; the value is 0.digits * 10^point.
char* lay_out(char* out, const char* digits, int k, int point) {
  constexpr int kMinPoint = -4;
  constexpr int kMaxPoint = 15;
  if (k <= point && point <= kMaxPoint) {
    std::memcpy(out, digits, static_cast<std::size_t>(k));
    std::memset(out + k, '0', static_cast<std::size_t>(point - k));
    out += point;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (0 < point && point <= kMaxPoint) {
    std::memcpy(out, digits, static_cast<std::size_t>(point));
    out[point] = '.';
    std::memcpy(out + point + 1, digits + point, static_cast<std::size_t>(k - point));
    return out + k + 1;
  }
  if (kMinPoint < point && point <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-point));
    out += -point;
    std::memcpy(out, digits, static_cast<std::size_t>(k));
    return out + k;
  }
  *out++ = digits[0];
  if (k > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(k - 1));
    out += k - 1;
  }
  *out++ = 'e';
  int exponent = point - 1;
  *out++ = exponent < 0 ? '-' : '+';
  exponent = std::abs(exponent);
  if (exponent >= 100) {
    *out++ = static_cast<char>('0' + exponent / 100);
    exponent %= 100;
  }
  *out++ = static_cast<char>('0' + exponent / 10);
  *out++ = static_cast<char>('0' + exponent % 10);
  return out;
}

bool plain_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void JsonWriter::number(std::int64_t value) {
  value_prefix();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(std::uint64_t value) {
  value_prefix();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  value_prefix();
  char buf[40];
  char* out = buf;
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    out_.append(buf, out);
    out_ += "0.0";
    return;
  }
  // Counts from a detector are whole numbers: their text is the integer and ".0".
  if (value < 1e15 && value == std::floor(value)) {
    out = std::to_chars(out, buf + sizeof buf, static_cast<std::uint64_t>(value)).ptr;
    *out++ = '.';
    *out++ = '0';
    out_.append(buf, out);
    return;
  }
  // The shortest digits that read back to the value, and their exponent. libstdc++'s own
  // shortest to_chars spends several hundred instructions per number, far too many for a
  // spectrum of thousands of them; Dragonbox in fmt finds the same digits in a fraction.
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  char digits[24];
  const int k = static_cast<int>(
      std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
  out_.append(buf, lay_out(out, digits, k, decimal.exponent + k));
}

void JsonWriter::string(std::string_view text) {
  value_prefix();
  if (plain_ascii(text)) {
    out_ += '"';
    out_ += text;
    out_ += '"';
    return;
  }
  // Escapes and UTF-8 checking are left to the tree writer; such texts are short and rare.
  out_ += nlohmann::ordered_json(std::string(text)).dump();
}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  first_ = true;
}

void write_json(JsonWriter& w, const nlohmann::json& value) { w.raw(sorted_value(value).dump()); }

}  // namespace halvora::models
