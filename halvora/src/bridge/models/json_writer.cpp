#include "bridge/models/json_writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bridge/models/bridge_response.hpp"

namespace halvora::models {

namespace {

// The longest text of a double ("-1.7976931348623157e+308"), and the scratch room one is
// written into: the fixed-length copies below may run past the text's own end.
constexpr std::size_t kNumberText = 24;
constexpr std::size_t kNumberRoom = 48;
// Scratch a thread keeps between arrays: room for some 160,000 numbers.
constexpr std::size_t kKeptScratch = 4 * 1024 * 1024;
// Longest wavelength grid whose text a thread keeps for reuse.
constexpr std::size_t kKeptGridLength = 65536;

// Two decimal digits per entry, so that a significand is printed a pair at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int decimal_length(std::uint64_t v) {
  static constexpr std::uint64_t kPowersOfTen[] = {1ULL,
                                                   10ULL,
                                                   100ULL,
                                                   1000ULL,
                                                   10000ULL,
                                                   100000ULL,
                                                   1000000ULL,
                                                   10000000ULL,
                                                   100000000ULL,
                                                   1000000000ULL,
                                                   10000000000ULL,
                                                   100000000000ULL,
                                                   1000000000000ULL,
                                                   10000000000000ULL,
                                                   100000000000000ULL,
                                                   1000000000000000ULL,
                                                   10000000000000000ULL,
                                                   100000000000000000ULL,
                                                   1000000000000000000ULL,
                                                   10000000000000000000ULL};
  // log10(2) ~ 1233 / 4096 turns the bit length into the digit count or one less.
  const int guess = (std::bit_width(v | 1) * 1233) >> 12;
  return guess + (v >= kPowersOfTen[guess]);
}

// Writes the eight digits of v < 10^8, leading zeros included, at out[0..8).
void write_eight_digits(char* out, std::uint32_t v) {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  std::memcpy(out, kDigitPairs + (high / 100) * 2, 2);
  std::memcpy(out + 2, kDigitPairs + (high % 100) * 2, 2);
  std::memcpy(out + 4, kDigitPairs + (low / 100) * 2, 2);
  std::memcpy(out + 6, kDigitPairs + (low % 100) * 2, 2);
}

// Writes the k = decimal_length(v) digits of v at out[0..k).
void write_digits(char* out, std::uint64_t v, int k) {
  char* p = out + k;
  // Whole blocks of eight in 32-bit arithmetic, which is cheaper than a 64-bit step per pair.
  while (v >= 100000000) {
    p -= 8;
    write_eight_digits(p, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto rest = static_cast<std::uint32_t>(v);
  while (rest >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + (rest % 100) * 2, 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(p - 2, kDigitPairs + rest * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + rest);
  }
}

// Lays out the shortest digits the way the tree writer does, so that both give the same text:
// plain notation with ".0" for integral values while the decimal point lies within 15 digits,
// "0.000ddd" down to four leading zeros, otherwise "d.ddde+XX" with at least two exponent
// digits. `digits` holds the k significant digits followed by at least 24 bytes of room; the
// value is 0.digits * 10^point. `out` has room for kNumberRoom bytes. The copies are of fixed
// length on purpose: short copies of varying length would each be a call into the C library.
char* lay_out(char* out, const char* digits, int k, int point) {
  constexpr int kMinPoint = -4;
  constexpr int kMaxPoint = 15;
  if (k <= point && point <= kMaxPoint) {
    std::memcpy(out, digits, 24);
    std::memset(out + k, '0', static_cast<std::size_t>(point - k));
    out += point;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (0 < point && point <= kMaxPoint) {
    std::memcpy(out, digits, 16);
    out[point] = '.';
    std::memcpy(out + point + 1, digits + point, 24);
    return out + k + 1;
  }
  if (kMinPoint < point && point <= 0) {
    std::memcpy(out, "0.00000", 8);
    out += 2 - point;
    std::memcpy(out, digits, 24);
    return out + k;
  }
  *out++ = digits[0];
  if (k > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, 24);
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

// The text of one double at `out`, which has room for kNumberRoom bytes; returns its end.
char* write_double(char* out, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  char digits[48];
  // Counts from a detector are whole numbers: their text is the integer and ".0".
  if (value < 1e15 && static_cast<double>(static_cast<std::uint64_t>(value)) == value) {
    const auto whole = static_cast<std::uint64_t>(value);
    const int k = decimal_length(whole);
    write_digits(out, whole, k);
    std::memcpy(out + k, ".0", 2);
    return out + k + 2;
  }
  // The shortest digits that read back to the value, and their exponent. libstdc++'s own
  // shortest to_chars spends several hundred instructions per number, far too many for a
  // spectrum of thousands of them; Dragonbox in fmt finds the same digits in a fraction.
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  const int k = decimal_length(decimal.significand);
  write_digits(digits, decimal.significand, k);
  return lay_out(out, digits, k, decimal.exponent + k);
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
  value_prefix();
  char buf[kNumberRoom];
  out_.append(buf, write_double(buf, value));
}

void JsonWriter::numbers(const double* values, std::size_t count) {
  value_prefix();
  // Written into a scratch buffer with one bound for the whole array instead of a check and a
  // copy per number, then appended at its exact length. The scratch stays with the thread, so a
  // spectrum's worth of fresh pages is not faulted in and zeroed for every envelope.
  thread_local std::vector<char> scratch;
  const std::size_t room = 2 + count * (kNumberText + 1) + kNumberRoom;
  if (scratch.size() < room) scratch.resize(room);
  char* const begin = scratch.data();
  char* out = begin;
  *out++ = '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i) *out++ = ',';
    out = write_double(out, values[i]);
  }
  *out++ = ']';
  out_.append(begin, out);
  // An unusually long array does not keep its scratch for the rest of the thread's life.
  if (scratch.size() > kKeptScratch) std::vector<char>().swap(scratch);
}

void JsonWriter::repeated_numbers(const std::vector<double>& values) {
  // A device's wavelength grid comes back unchanged with every spectrum, and finding the
  // shortest digits of thousands of full-precision wavelengths costs more than the rest of the
  // answer. Each thread keeps the text of the last few grids it wrote; a grid that is the same
  // bit for bit reuses its text, anything else is written afresh.
  struct Kept {
    std::vector<double> values;
    std::string text;
  };
  constexpr std::size_t kKept = 4;  // one per device in a multi-device acquisition
  thread_local std::array<Kept, kKept> kept;
  thread_local std::size_t next = 0;
  for (const auto& entry : kept) {
    if (!values.empty() && entry.values.size() == values.size() &&
        std::memcmp(entry.values.data(), values.data(), values.size() * sizeof(double)) == 0) {
      value_prefix();
      out_ += entry.text;
      return;
    }
  }
  const std::size_t start = out_.size() + (first_ ? 0 : 1);
  numbers(values.data(), values.size());
  // An empty grid is cheaper to write than to look up, and must not push out a real one.
  if (values.empty() || values.size() > kKeptGridLength) return;
  Kept& slot = kept[next];
  next = (next + 1) % kKept;
  slot.values = values;
  slot.text.assign(out_, start);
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
