// Any instrument reply through every reader of source-meter replies: each answers a value or a
// parse failure, and a buffer read that came back short never passes as a shorter run. The
// first five bytes choose how the reply is read (see `Shape`); the rest is the reply.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/source_meter/checked_exchange.hpp"
#include "commands/source_meter/measurement.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "fuzz_support.hpp"
#include "lib/text.hpp"

using namespace halvora::source_meter;

namespace {

// Replies reach 32 MiB while mutated inputs stay small: a reply can be its body repeated, with
// the expected buffer count scaled along. The repetition stops at 4 KiB, the longest input
// libFuzzer makes unless told otherwise. Each reader below walks the whole reply through code
// whose every comparison the fuzzer traces, and several copy it into their failure message, so
// an input costs in proportion to its reply: at 64 KiB up to 40 ms, a few hundred inputs a
// second. Coverage stops growing long before 4 KiB (a loop's turns are counted only up to 128);
// the parsers hold no threshold between there and the full size, and the unit tests read
// full-size replies.
constexpr std::size_t kLongestReply = 4 * 1024;

struct Shape {
  std::size_t repeat = 1;
  std::uint32_t row_count = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t samples_per_pulse = 0;
  bool current_source = false;
  bool measure_voltage = false;
};

Shape shape_of(const std::uint8_t* head, std::size_t body_size) {
  Shape shape;
  std::uint32_t count = head[1] | (head[2] << 8);
  shape.row_count = head[1];
  if ((head[0] & 0xF0) == 0xF0 && body_size > 0) {
    std::size_t factor = std::size_t{1} << ((head[0] & 0x0F) * 2);
    shape.repeat = std::max<std::size_t>(1, std::min(factor, kLongestReply / body_size));
    count *= static_cast<std::uint32_t>(shape.repeat);
  }
  shape.sample_count = count;
  shape.samples_per_pulse = head[3];
  shape.current_source = head[4] & 1;
  shape.measure_voltage = head[4] & 2;
  return shape;
}

bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

std::size_t non_blank_rows(std::string_view reply) {
  std::size_t rows = 0;
  std::size_t start = 0;
  while (start <= reply.size()) {
    auto end = reply.find(';', start);
    if (end == std::string_view::npos) end = reply.size();
    if (!halvora::text::trim(reply.substr(start, end - start)).empty()) ++rows;
    start = end + 1;
  }
  return rows;
}

void check_numbers(std::string_view reply) {
  auto numbers = parse_reply_numbers(reply);
  if (!numbers) return;
  std::size_t commas = 0;
  for (char c : reply) commas += c == ',';
  HALVORA_FUZZ_CHECK(numbers.value().size() == commas + 1);
  // What was read is what a reply written from it reads back as.
  for (double n : numbers.value()) {
    auto again = parse_number_field(fmt::format("{}", n));
    HALVORA_FUZZ_CHECK(again && same(*again, n));
  }
}

void check_count(std::string_view reply) {
  auto count = parse_reply_count(reply);
  if (!count) return;
  auto again = parse_reply_count(std::to_string(count.value()));
  HALVORA_FUZZ_CHECK(again && again.value() == count.value());
}

// The rows a script run asked for stay unscaled: a long reply must be refused without first
// building every row in it.
void check_rows(std::string_view reply, const Shape& shape, std::string_view mode,
                std::string_view word) {
  for (auto parse : {parse_tsp2600_pulse_rows, parse_tsp_list_pulse_rows}) {
    auto rows = parse(reply, mode, word, shape.row_count);
    if (!rows) continue;
    HALVORA_FUZZ_CHECK(rows.value().size() <= shape.row_count);
    HALVORA_FUZZ_CHECK(rows.value().size() == non_blank_rows(halvora::text::trim(reply)));
    for (std::size_t i = 0; i < rows.value().size(); ++i) {
      HALVORA_FUZZ_CHECK(rows.value()[i].index == i + 1);
    }
  }
}

void check_buffer(std::string_view reply, const Shape& shape, std::string_view mode,
                  std::string_view word) {
  auto samples =
      parse_2450_buffer_samples(reply, shape.sample_count, shape.samples_per_pulse, mode, word);
  if (!samples || shape.sample_count == 0 || halvora::text::trim(reply).empty()) return;
  HALVORA_FUZZ_CHECK(samples.value().size() == shape.sample_count);
  auto numbers = parse_reply_numbers(reply);
  HALVORA_FUZZ_CHECK(numbers && numbers.value().size() >= 3 * std::size_t{shape.sample_count});
  // The same reply with its last reading lost must be refused when it held no spare one.
  if (numbers.value().size() == 3 * std::size_t{shape.sample_count}) {
    auto cut = reply.substr(0, reply.rfind(','));
    HALVORA_FUZZ_CHECK(
        !parse_2450_buffer_samples(cut, shape.sample_count, shape.samples_per_pulse, mode, word));
  }
}

void check_error_queue(std::string_view reply) {
  auto outcome = error_queue_outcome(reply);
  if (outcome) return;
  HALVORA_FUZZ_CHECK(!outcome.failure().message.empty());
  HALVORA_FUZZ_CHECK(outcome.failure().code == SourceMeterErrorCode::ParseError ||
                     outcome.failure().code == SourceMeterErrorCode::InstrumentError);
}

void check_readings(std::string_view reply) {
  auto one = parse_source_meter_reading(reply);
  auto all = parse_source_meter_readings(reply);
  // A reply made only of numbers gives its first one to the single reading.
  if (all) HALVORA_FUZZ_CHECK(one && same(one.value(), all.value().front()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  halvora::fuzz::add_seeds_and_dictionary(argc, argv, HALVORA_FUZZ_SEEDS, HALVORA_FUZZ_DICT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 5;
  if (size < kHead) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + kHead, size - kHead);
  Shape shape = shape_of(data, body.size());
  std::string reply;
  reply.reserve(body.size() * shape.repeat);
  for (std::size_t i = 0; i < shape.repeat; ++i) reply += body;

  std::string_view mode = shape.current_source ? "current" : "voltage";
  std::string_view word = shape.measure_voltage ? "VOLT" : "CURR";
  check_numbers(reply);
  check_count(reply);
  check_rows(reply, shape, mode, word);
  check_buffer(reply, shape, mode, word);
  check_error_queue(reply);
  check_readings(reply);
  return 0;
}
