#include "commands/source_meter/reply_parsers.hpp"

#include <charconv>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "commands/source_meter/script_numbers.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using enum SourceMeterErrorCode;

SourceMeterFailure parse_error(std::string message) {
  return SourceMeterFailure::of(ParseError, std::move(message));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The pieces of `text` between separators, one at a time: a reply of up to 32 MiB is never
// held a second time as a list of its pieces.
class Pieces {
 public:
  Pieces(std::string_view text, char separator) : text_(text), separator_(separator) {}
  bool next(std::string_view& piece) {
    if (done_) return false;
    auto at = text_.find(separator_, start_);
    if (at == std::string_view::npos) {
      piece = text_.substr(start_);
      done_ = true;
    } else {
      piece = text_.substr(start_, at - start_);
      start_ = at + 1;
    }
    return true;
  }

 private:
  std::string_view text_;
  char separator_;
  std::size_t start_ = 0;
  bool done_ = false;
};

void derive_reading(SourceMeterReading& reading, double source, double value,
                    std::string_view source_mode, std::string_view measure_word,
                    double current_source_scale) {
  reading.raw_reading = value;
  if (measure_word == "VOLT") {
    reading.voltage = value;
    reading.current_ma = source_mode == "current" ? source * current_source_scale : 0;
  } else {
    reading.voltage = source_mode == "voltage" ? source : 0;
    reading.current_ma = value * 1000;
  }
}

struct RowField {
  const char* message;
  bool index;
};

// Reads the rows of a TSP script reply: `fields` fields per row, index fields first, fields
// beyond them ignored. More rows than the run asked for are refused before they are built: the
// script prints one per sample, so they can only come from something else on the line.
Result<std::vector<SourceMeterPulseSample>> parse_rows(
    std::string_view reply, std::string_view source_mode, std::string_view measure_word,
    std::uint64_t max_rows, const std::vector<RowField>& layout, const char* short_row_message) {
  std::vector<SourceMeterPulseSample> samples;
  auto trimmed = trim(reply);
  if (trimmed.empty()) return samples;
  std::uint64_t row_number = 0;
  Pieces rows(trimmed, ';');
  for (std::string_view row; rows.next(row);) {
    if (trim(row).empty()) continue;
    if (++row_number > max_rows) {
      return parse_error(fmt::format("源表返回的脉冲行多于请求的 {} 行", max_rows));
    }
    std::vector<std::string_view> fields;
    Pieces pieces(row, ',');
    for (std::string_view field; fields.size() < layout.size() && pieces.next(field);) {
      fields.push_back(field);
    }
    if (fields.size() < layout.size()) return parse_error(short_row_message + std::string(row));
    std::vector<std::uint32_t> indexes;
    std::vector<double> numbers;
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (layout[i].index) {
        auto n = parse_index_field(fields[i], UINT32_MAX);
        if (!n) return parse_error(layout[i].message + std::string(fields[i]));
        indexes.push_back(static_cast<std::uint32_t>(*n));
      } else {
        auto n = parse_number_field(fields[i]);
        if (!n) return parse_error(layout[i].message + std::string(fields[i]));
        numbers.push_back(*n);
      }
    }
    SourceMeterPulseSample sample;
    sample.index = static_cast<std::uint32_t>(row_number);
    double time = numbers[0], level = numbers[1], value = numbers[2];
    if (indexes.size() == 4) {
      sample.row_index = indexes[0];
      sample.row_pulse_index = indexes[1];
      sample.pulse_index = indexes[2];
      sample.sample_index = indexes[3];
      sample.reading.raw_response = fmt::format("ROW={}; ROW_PULSE={}; PULSE={}; SAMPLE={}; ",
                                                indexes[0], indexes[1], indexes[2], indexes[3]);
    } else {
      sample.pulse_index = indexes[0];
      sample.sample_index = indexes[1];
      sample.reading.raw_response = fmt::format("PULSE={}; SAMPLE={}; ", indexes[0], indexes[1]);
    }
    sample.elapsed_ms = time;
    sample.source_level = level;
    derive_reading(sample.reading, level, value, source_mode, measure_word, 1);
    sample.reading.raw_response += "T_MS=" + format_fixed6(time) +
                                   "; SOUR=" + format_exponent12(level) +
                                   "; READ=" + format_exponent12(value);
    samples.push_back(std::move(sample));
  }
  return samples;
}

}  // namespace

std::optional<std::string> script_failure_reason(std::string_view reply) {
  auto text = trim(reply);
  if (!text.starts_with(kScriptFailedMark)) return std::nullopt;
  return std::string(trim(text.substr(kScriptFailedMark.size())));
}

std::optional<double> parse_number_field(std::string_view field) {
  std::string_view body = field;
  bool plus = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    plus = body[0] == '+';
    body.remove_prefix(1);
  }
  auto lower = ascii_lower(body);
  bool word = lower == "inf" || lower == "infinity" || lower == "nan";
  if (!word) {
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
  }
  // from_chars takes no leading "+"; the grammar has been checked above.
  std::string_view text = plus ? field.substr(1) : field;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: an overflow reads as infinity, an underflow as zero.
    bool negative = !text.empty() && text[0] == '-';
    auto e = ascii_lower(text).find('e');
    bool tiny = e != std::string::npos && text.substr(e + 1).find('-') != std::string_view::npos;
    value = tiny ? (negative ? -0.0 : 0.0)
                 : (negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());
    return value;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_index_field(std::string_view field, std::uint64_t max) {
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::uint64_t> parse_reply_count(std::string_view reply) {
  auto n = parse_index_field(trim(reply), UINT64_MAX);
  if (!n) return parse_error("无法解析源表返回计数：" + std::string(reply));
  return *n;
}

Result<std::vector<double>> parse_reply_numbers(std::string_view reply) {
  std::vector<double> numbers;
  Pieces pieces(reply, ',');
  for (std::string_view piece; pieces.next(piece);) {
    auto n = parse_number_field(trim(piece));
    if (!n) return parse_error("无法解析源表返回数值：" + std::string(piece));
    numbers.push_back(*n);
  }
  return numbers;
}

Result<std::vector<SourceMeterPulseSample>> parse_tsp2600_pulse_rows(std::string_view reply,
                                                                     std::string_view source_mode,
                                                                     std::string_view measure_word,
                                                                     std::uint64_t max_rows) {
  static const std::vector<RowField> layout = {{"无法解析脉冲序号：", true},
                                               {"无法解析采样序号：", true},
                                               {"无法解析采样时间：", false},
                                               {"无法解析源输出值：", false},
                                               {"无法解析测量值：", false}};
  return parse_rows(reply, source_mode, measure_word, max_rows, layout,
                    "无法解析 2600 TSP 脉冲返回行：");
}

Result<std::vector<SourceMeterPulseSample>> parse_tsp_list_pulse_rows(std::string_view reply,
                                                                      std::string_view source_mode,
                                                                      std::string_view measure_word,
                                                                      std::uint64_t max_rows) {
  static const std::vector<RowField> layout = {
      {"无法解析列表行号：", true},     {"无法解析行内脉冲序号：", true},
      {"无法解析全局脉冲序号：", true}, {"无法解析采样序号：", true},
      {"无法解析采样时间：", false},    {"无法解析源输出值：", false},
      {"无法解析测量值：", false}};
  return parse_rows(reply, source_mode, measure_word, max_rows, layout,
                    "无法解析 TSP 列表脉冲返回行：");
}

Result<std::vector<SourceMeterPulseSample>> parse_2450_buffer_samples(
    std::string_view reply, std::uint32_t sample_count, std::uint32_t samples_per_pulse,
    std::string_view source_mode, std::string_view measure_word) {
  std::vector<SourceMeterPulseSample> samples;
  if (sample_count == 0 || trim(reply).empty()) return samples;
  auto numbers = parse_reply_numbers(reply);
  if (!numbers) return numbers.failure();
  const auto& n = numbers.value();
  std::size_t complete = n.size() / 3;
  if (complete < sample_count) {
    return parse_error(
        fmt::format("源表缓冲区读数不足：需要 {} 组，收到 {} 组", sample_count, complete));
  }
  std::uint32_t per_pulse = samples_per_pulse == 0 ? 1 : samples_per_pulse;
  for (std::uint32_t i = 0; i < sample_count; ++i) {
    double source = n[3 * i], value = n[3 * i + 1], relative = n[3 * i + 2];
    SourceMeterPulseSample sample;
    sample.index = i + 1;
    sample.pulse_index = i / per_pulse + 1;
    sample.sample_index = i % per_pulse + 1;
    sample.elapsed_ms = relative * 1000;
    sample.source_level = source_mode == "current" ? source * 1000 : source;
    derive_reading(sample.reading, source, value, source_mode, measure_word, 1000);
    sample.reading.raw_response = "SOUR=" + format_exponent12(source) +
                                  "; READ=" + format_exponent12(value) +
                                  "; REL=" + format_exponent12(relative);
    samples.push_back(std::move(sample));
  }
  return samples;
}

}  // namespace halvora::source_meter
