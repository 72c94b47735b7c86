// The streaming envelope writer against the document tree it replaced: the same values must give
// the same bytes, for the numbers and texts a device or a file can produce and for whole
// envelopes built from random records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::models {
namespace {

using Tree = nlohmann::ordered_json;

std::string streamed(double value) {
  JsonWriter w;
  w.number(value);
  return w.take();
}

std::string streamed(const std::string& text) {
  JsonWriter w;
  w.string(text);
  return w.take();
}

TEST(JsonWriter, NumbersMatchTheTreeWriter) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> table{
      {700.0, "700.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {1.2345678901234568e16, "1.2345678901234568e+16"},
      {0.0001, "0.0001"},
      {0.00001234, "1.234e-05"},
      {-3.5e-300, "-3.5e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [value, text] : table) {
    EXPECT_EQ(streamed(value), text) << text;
    EXPECT_EQ(streamed(value), Tree(value).dump()) << text;
  }
  // The tree's digit search is not always the shortest (about one value in a thousand of
  // random bit patterns gets a 17th digit, or the other of two equally short forms); there
  // the streamed text is the shortest and still reads back to the same value.
  EXPECT_EQ(streamed(6.842131187978015e-12), "6.842131187978015e-12");
  EXPECT_EQ(Tree(6.842131187978015e-12).dump(), "6.8421311879780146e-12");

  // Random bit patterns cover every exponent; values of a spectrum's own scale cover the
  // plain and the "0.000ddd" layouts densely.
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> counts(-1e5, 1e5);
  std::uniform_int_distribution<int> decimals(-8, 17);
  int differ = 0;
  for (int i = 0; i < 200000; ++i) {
    const double bits = std::bit_cast<double>(random());
    const double scaled = counts(random) * std::pow(10.0, -decimals(random));
    const double rounded = std::round(counts(random) * 1e3) / 1e3;
    for (double value : {bits, scaled, rounded}) {
      const std::string ours = streamed(value);
      const std::string tree = Tree(value).dump();
      if (ours == tree) continue;
      ++differ;
      ASSERT_LE(ours.size(), tree.size()) << tree;
      ASSERT_EQ(Tree::parse(ours).get<double>(), value) << ours;
    }
  }
  EXPECT_LT(differ, 2000) << "of 600000";
}

TEST(JsonWriter, TextsMatchTheTreeWriter) {
  for (const std::string& text :
       {std::string(""), std::string("plain"), std::string("q\"b\\s/"), std::string("\b\f\n\r\t"),
        std::string("\x01\x1f\x7f", 3), std::string("\0", 1), std::string("光谱仪"),
        std::string("\xF0\x9F\x94\xA6 ok")}) {
    EXPECT_EQ(streamed(text), Tree(text).dump()) << text;
  }
  for (const char* bad : {"\xFF", "ab\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_THROW(streamed(std::string(bad)), nlohmann::json::exception) << bad;
  }
}

// Today's tree for a spectrum envelope, field by field, as the reference.
Tree reference(const BridgeResponse<VendorSpectrum>& r) {
  Tree meta = nullptr;
  if (r.meta) {
    const auto opt = [](const auto& v) { return v ? Tree(*v) : Tree(nullptr); };
    meta = Tree::object();
    meta["vendor_error_code"] = opt(r.meta->vendor_error_code);
    meta["vendor_error_message"] = opt(r.meta->vendor_error_message);
    meta["raw_function"] = opt(r.meta->raw_function);
    meta["session_id"] = opt(r.meta->session_id);
  }
  Tree data = nullptr;
  if (r.data) {
    data = Tree::object();
    data["vendor"] = std::string(to_string(r.data->vendor));
    data["wavelengths_nm"] = r.data->wavelengths_nm ? Tree(*r.data->wavelengths_nm) : Tree();
    data["intensities"] = r.data->intensities ? Tree(*r.data->intensities) : Tree();
  }
  Tree j = Tree::object();
  j["vendor"] = std::string(to_string(r.vendor));
  j["supported"] = r.supported;
  j["success"] = r.success;
  j["data"] = data;
  j["error"] = r.error ? Tree(std::string(to_string(*r.error))) : Tree(nullptr);
  j["meta"] = meta;
  return j;
}

TEST(JsonWriter, RandomEnvelopesMatchTheTreeWriter) {
  std::mt19937_64 random(7);
  const auto coin = [&] { return random() % 2 == 0; };
  const auto number = [&]() -> double {
    switch (random() % 4) {
      case 0:
        return std::bit_cast<double>(random());
      case 1:
        return static_cast<double>(random() % 65536);
      case 2:
        return 200.0 + static_cast<double>(random() % 100000) * 1e-3;
      default:
        return std::ldexp(static_cast<double>(random() % 1000), -static_cast<int>(random() % 40));
    }
  };
  // Numbers where the tree's digits are the shortest; the others are the case above.
  const auto numbers = [&] {
    std::vector<double> values(random() % 300);
    for (auto& v : values) {
      do {
        v = number();
      } while (streamed(v) != Tree(v).dump());
    }
    return values;
  };
  const std::vector<std::string> texts{"", "FT-1", "a\"b", "光谱", "\t\x01"};
  const auto text = [&] { return texts[random() % texts.size()]; };
  for (int i = 0; i < 2000; ++i) {
    BridgeResponse<VendorSpectrum> r;
    r.vendor = coin() ? VendorKind::Tolvex : VendorKind::Ocean;
    r.supported = coin();
    r.success = coin();
    if (coin()) {
      r.data = VendorSpectrum{coin() ? VendorKind::Ocean : VendorKind::Tolvex,
                              coin() ? std::optional(numbers()) : std::nullopt,
                              coin() ? std::optional(numbers()) : std::nullopt};
    }
    if (coin()) r.error = static_cast<BridgeErrorKind>(random() % 8);
    if (coin()) {
      r.meta =
          ResponseMeta{coin() ? std::optional(static_cast<std::int32_t>(random())) : std::nullopt,
                       coin() ? std::optional(text()) : std::nullopt,
                       coin() ? std::optional(text()) : std::nullopt,
                       coin() ? std::optional(text()) : std::nullopt};
    }
    ASSERT_EQ(to_json_text(r), reference(r).dump()) << i;
  }
}

// Wavelength grids reuse the text of an earlier answer on the same thread: a grid that differs
// in one bit, in length, or that was pushed out by other grids must never get a stale text.
TEST(JsonWriter, RepeatedGridsNeverReuseAStaleText) {
  const auto grid = [](double start, std::size_t n) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = start + static_cast<double>(i) * 0.2137;
    return values;
  };
  const auto base = grid(200.0, 512);
  auto one_bit = base;
  one_bit[300] = std::nextafter(one_bit[300], 1e9);
  auto shorter = base;
  shorter.pop_back();
  auto with_gaps = base;
  with_gaps[7] = std::numeric_limits<double>::quiet_NaN();
  // Cycled so that every grid is both freshly written and found again after others.
  const std::vector<std::vector<double>> grids{
      base,           one_bit,      shorter, with_gaps, grid(350.5, 512),
      grid(200.0, 0), grid(900, 3), base,    one_bit};
  for (int round = 0; round < 3; ++round) {
    for (const auto& g : grids) {
      const SpectrumData spectrum{g, grid(1000.5, g.size())};
      Tree expected = Tree::object();
      Tree wavelengths = Tree::array();
      for (double v : g) wavelengths.push_back(std::isfinite(v) ? Tree(v) : Tree(nullptr));
      expected["wavelengths_nm"] = wavelengths;
      expected["intensities"] = Tree(spectrum.intensities);
      ASSERT_EQ(to_json_text(spectrum), expected.dump()) << round << " " << g.size();
    }
  }
}

// A record that only has a tree converter still fits into a streamed envelope.
struct TreeOnly {
  int n = 0;
};
void to_json(Tree& j, const TreeOnly& r) { j = Tree{{"n", r.n}, {"a", "x"}}; }

TEST(JsonWriter, TreeOnlyRecordsStillFit) {
  EXPECT_EQ(to_json_text(BridgeResponse<std::vector<TreeOnly>>::ok(VendorKind::Ocean, {{1}, {-2}})),
            R"({"vendor":"Ocean","supported":true,"success":true,)"
            R"("data":[{"n":1,"a":"x"},{"n":-2,"a":"x"}],"error":null,"meta":null})");
}

}  // namespace
}  // namespace halvora::models
