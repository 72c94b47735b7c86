// Number texts, reply parsers and the generated TSP scripts, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/source_meter/made_pulse.hpp"
#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/tsp_scripts.hpp"

namespace sm = halvora::source_meter;

TEST(ScriptNumbers, FormatScriptNumber) {
  // Up to twelve decimals are kept and trailing zeros dropped, so 1/3 gives 3.333333333333e-1
  // while 100 gives 1e2. Negative zero loses its sign. Infinity and NaN also become "0", so a
  // caller that must not send a zero in their place has to refuse them first, as
  // normalize_list_pulse_rows does for NaN.
  const std::pair<double, const char*> cases[] = {{0.001, "1e-3"},
                                                  {1, "1e0"},
                                                  {1.5, "1.5e0"},
                                                  {100, "1e2"},
                                                  {-0.5, "-5e-1"},
                                                  {123.456, "1.23456e2"},
                                                  {1.0 / 3, "3.333333333333e-1"},
                                                  {0.0001, "1e-4"},
                                                  {2.5e-7, "2.5e-7"},
                                                  {1234567.891, "1.234567891e6"},
                                                  {-2, "-2e0"},
                                                  {0.0, "0"},
                                                  {-0.0, "0"},
                                                  {std::numeric_limits<double>::infinity(), "0"},
                                                  {std::nan(""), "0"}};
  for (auto [value, text] : cases) EXPECT_EQ(sm::format_script_number(value), text) << value;
}

TEST(ScriptNumbers, EchoFormats) {
  // Unlike format_script_number, these keep a fixed count of decimals and spell out non-finite
  // values. The raw_response texts checked below use the exponent form for source and reading and
  // the six-decimal form for the time.
  EXPECT_EQ(sm::format_exponent12(0.001), "1.000000000000e-3");
  EXPECT_EQ(sm::format_exponent12(-2.5), "-2.500000000000e0");
  EXPECT_EQ(sm::format_exponent12(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(sm::format_fixed6(12.5), "12.500000");
  EXPECT_EQ(sm::format_fixed6(std::nan("")), "NaN");
}

TEST(ScriptNumbers, WriteCommandsAndMeasureWord) {
  // Entries are trimmed before they are judged, so " *RST " is kept as "*RST" and the blank ones
  // vanish without an error. The call fails when nothing is left, which makes a list of blanks
  // equal to an empty list.
  auto kept = sm::validate_write_commands({" *RST ", "", "   "});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value(), std::vector<std::string>{"*RST"});
  for (const auto& list : {std::vector<std::string>{}, std::vector<std::string>{" ", "\t"}}) {
    auto refused = sm::validate_write_commands(list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().message, "VISA write command list cannot be empty");
    EXPECT_EQ(refused.failure().code, sm::SourceMeterErrorCode::InvalidParameter);
  }
  // With "vi" or "r" the word names the quantity that is not being sourced. An explicit "i"
  // overrides that: a current source measured with "i" gives CURR, where "vi" would give VOLT.
  EXPECT_EQ(sm::function_scpi_word("current", "vi"), "VOLT");
  EXPECT_EQ(sm::function_scpi_word("voltage", "vi"), "CURR");
  EXPECT_EQ(sm::function_scpi_word("current", "v"), "VOLT");
  EXPECT_EQ(sm::function_scpi_word("current", "i"), "CURR");
  EXPECT_EQ(sm::function_scpi_word("voltage", "r"), "CURR");
}

TEST(ReplyParsers, CountsAndNumbers) {
  EXPECT_EQ(sm::parse_reply_count("42\n").value(), 42u);
  EXPECT_EQ(sm::parse_reply_count("+7").value(), 7u);
  // A count is an unsigned whole number with an optional plus sign. The last entry is 2 to the
  // power 64, one more than 64 bits can hold, and must fail, not wrap to 0.
  for (const char* bad : {"-1", "4.0", "", "+", "18446744073709551616"}) {
    EXPECT_FALSE(sm::parse_reply_count(bad)) << bad;
  }
  // The message quotes the reply untrimmed, newline included, although a trailing newline is
  // accepted when the digits are valid.
  EXPECT_EQ(sm::parse_reply_count("12a\n").failure().message, "无法解析源表返回计数：12a\n");

  auto numbers = sm::parse_reply_numbers("1.5E-3, -2,3e0");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers.value(), (std::vector<double>{0.0015, -2, 3}));
  // A trailing comma opens a last field that is empty, and the field is refused instead of
  // dropped. The message therefore ends right after its colon.
  auto trailing = sm::parse_reply_numbers("1,2,");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.failure().message, "无法解析源表返回数值：");
  // An infinite reading parses successfully, so code using these numbers has to expect values that
  // are not finite. Unfinished forms such as "1e" are refused.
  EXPECT_TRUE(std::isinf(sm::parse_reply_numbers("-INF").value()[0]));
  EXPECT_FALSE(sm::parse_reply_numbers("1e"));
  EXPECT_FALSE(sm::parse_reply_numbers("."));
}

TEST(ReplyParsers, Tsp2600Rows) {
  // A blank reply is a successful run with no rows. In the next reply the empty piece between the
  // two semicolons is skipped, and index still counts 1, 2 because it follows the rows kept.
  EXPECT_TRUE(sm::parse_tsp2600_pulse_rows("  \n", "voltage", "CURR", 9).value().empty());
  auto two =
      sm::parse_tsp2600_pulse_rows("1,1,0.5,1,0.0025;;2,1,10.5,1,0.0025\n", "voltage", "CURR", 9);
  ASSERT_TRUE(two);
  ASSERT_EQ(two.value().size(), 2u);
  EXPECT_EQ(two.value()[1].index, 2u);
  EXPECT_EQ(two.value()[0].reading.raw_response,
            "PULSE=1; SAMPLE=1; T_MS=0.500000; SOUR=1.000000000000e0; READ=2.500000000000e-3");

  // A row with fewer than five fields is quoted whole; otherwise the first bad field is named.
  // Fields are not trimmed, so " 0.5" fails here although parse_reply_numbers accepts such a
  // space. Pulse numbers are 32-bit, which rules out 4294967296.
  const std::pair<const char*, const char*> failures[] = {
      {"1,1,0.5,0.001", "无法解析 2600 TSP 脉冲返回行：1,1,0.5,0.001"},
      {"x,1,0.5,1,2", "无法解析脉冲序号：x"},
      {"1,-1,0.5,1,2", "无法解析采样序号：-1"},
      {"1,1, 0.5,1,2", "无法解析采样时间： 0.5"},
      {"1,1,0.5,v,2", "无法解析源输出值：v"},
      {"1,1,0.5,1,", "无法解析测量值："},
      {"4294967296,1,0.5,1,2", "无法解析脉冲序号：4294967296"},
  };
  for (auto [reply, message] : failures) {
    auto r = sm::parse_tsp2600_pulse_rows(reply, "voltage", "CURR", 9);
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.failure().message, message);
    EXPECT_EQ(r.failure().code, sm::SourceMeterErrorCode::ParseError);
  }
  EXPECT_TRUE(sm::parse_tsp2600_pulse_rows("1,1,0.5,1,2,extra", "voltage", "CURR", 9));

  // The script prints amperes, while samples carry milliamperes: 0.0012 becomes 1.2 in current_ma
  // and raw_reading keeps 0.0012. With a voltage source, the voltage comes from the echoed source
  // level and the current from the reading.
  auto curr = sm::parse_tsp2600_pulse_rows("3,1,12.5,5,0.0012", "voltage", "CURR", 9).value()[0];
  EXPECT_EQ(curr.reading.voltage, 5);
  EXPECT_DOUBLE_EQ(curr.reading.current_ma, 1.2);
  EXPECT_EQ(curr.reading.raw_reading, 0.0012);
  EXPECT_EQ(curr.pulse_index, 3u);
  EXPECT_EQ(curr.sample_index, 1u);
  EXPECT_EQ(curr.elapsed_ms, 12.5);
  EXPECT_EQ(curr.source_level, 5);
  EXPECT_FALSE(curr.row_index);
  // The roles swap for a current source. The echoed level 5 is already in milliamperes and is
  // taken unscaled, and the reading is the voltage.
  auto volt = sm::parse_tsp2600_pulse_rows("3,1,12.5,5,0.0012", "current", "VOLT", 9).value()[0];
  EXPECT_EQ(volt.reading.voltage, 0.0012);
  EXPECT_EQ(volt.reading.current_ma, 5);
}

TEST(ReplyParsers, RowsBeyondTheRequestedSamplesAreRefused) {
  // Seven fields fit both row layouts. A 32 MiB reply is refused without building its rows.
  std::string flood;
  while (flood.size() < 32u << 20) flood += "1,1,1,1,0.5,1,2;";
  // The last argument is the largest number of rows allowed, and the message reports that limit,
  // not the number received. Blank pieces do not count: the second reply has two real rows among
  // the separators and breaks a limit of 1.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"1,1,1,1,0.5,1,2;2,1,2,1,1.5,1,2;3,1,3,1,2.5,1,2", 2},
      {"1,1,1,1,0.5,1,2; ;\n;2,1,2,1,1.5,1,2", 1},
      {flood, 4}};
  for (const auto& [reply, rows] : cases) {
    // Both parsers go through one loop as plain function pointers, which compiles only while their
    // signatures are the same.
    for (auto parse : {sm::parse_tsp2600_pulse_rows, sm::parse_tsp_list_pulse_rows}) {
      auto r = parse(reply, "voltage", "CURR", rows);
      ASSERT_FALSE(r) << rows;
      EXPECT_EQ(r.failure().message, fmt::format("源表返回的脉冲行多于请求的 {} 行", rows));
    }
  }
  // Exactly the requested number of rows is accepted, and the closing semicolon does not count as
  // a third.
  EXPECT_EQ(
      sm::parse_tsp2600_pulse_rows("1,1,0.5,1,2;2,1,1.5,1,2;", "voltage", "CURR", 2).value().size(),
      2u);
}

TEST(ReplyParsers, ListRows) {
  // A list row puts the row number and the pulse number within that row before the overall pulse
  // number. The second row, 2,1,4,1,30,2,0.002, is thus the first pulse of row 2 and the fourth of
  // the run.
  auto rows =
      sm::parse_tsp_list_pulse_rows("1,1,1,1,0.5,1,0.001;2,1,4,1,30,2,0.002", "voltage", "CURR", 9);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 2u);
  const auto& s = rows.value()[1];
  EXPECT_EQ(s.index, 2u);
  EXPECT_EQ(*s.row_index, 2u);
  EXPECT_EQ(*s.row_pulse_index, 1u);
  EXPECT_EQ(s.pulse_index, 4u);
  EXPECT_EQ(s.reading.raw_response,
            "ROW=2; ROW_PULSE=1; PULSE=4; SAMPLE=1; T_MS=30.000000; SOUR=2.000000000000e0; "
            "READ=2.000000000000e-3");
  EXPECT_EQ(sm::parse_tsp_list_pulse_rows("1,1,1,1,0.5,1", "voltage", "CURR", 9).failure().message,
            "无法解析 TSP 列表脉冲返回行：1,1,1,1,0.5,1");
  EXPECT_EQ(
      sm::parse_tsp_list_pulse_rows("1,1,z,1,0.5,1,2", "voltage", "CURR", 9).failure().message,
      "无法解析全局脉冲序号：z");
}

TEST(ReplyParsers, Buffer2450) {
  // The reply is a flat run of triplets: source value, reading and relative time in seconds. Its
  // twelve numbers make the four samples asked for, and two samples per pulse number them 1/1,
  // 1/2, 2/1 and 2/2.
  const char* twelve = "1e-3,0.5,0,2e-3,0.6,0.001,3e-3,0.7,0.01,4e-3,0.8,0.011";
  auto samples = sm::parse_2450_buffer_samples(twelve, 4, 2, "current", "VOLT");
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples.value().size(), 4u);
  const std::pair<unsigned, unsigned> numbering[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(samples.value()[i].pulse_index, numbering[i].first);
    EXPECT_EQ(samples.value()[i].sample_index, numbering[i].second);
  }
  // The second triplet, 2e-3,0.6,0.001, is converted to 2 mA, 0.6 V and 1 ms. raw_response keeps
  // the instrument's own units, as the first sample shows.
  EXPECT_DOUBLE_EQ(samples.value()[1].source_level, 2);
  EXPECT_DOUBLE_EQ(samples.value()[1].reading.current_ma, 2);
  EXPECT_DOUBLE_EQ(samples.value()[1].reading.voltage, 0.6);
  EXPECT_DOUBLE_EQ(samples.value()[1].elapsed_ms, 1);
  EXPECT_EQ(samples.value()[0].reading.raw_response,
            "SOUR=1.000000000000e-3; READ=5.000000000000e-1; REL=0.000000000000e0");

  // A short buffer is refused rather than read as a shorter run.
  auto short_reply = sm::parse_2450_buffer_samples("1,2,3,4,5,6,7", 4, 2, "current", "VOLT");
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.failure().code, sm::SourceMeterErrorCode::ParseError);
  // With zero samples requested, the text is not parsed, so even one that holds no numbers gives
  // an empty list.
  EXPECT_TRUE(sm::parse_2450_buffer_samples("garbage", 0, 2, "current", "VOLT").value().empty());
  // Zero samples per pulse is treated as one, which avoids a division by zero: the second triplet
  // becomes pulse 2, sample 1.
  auto single = sm::parse_2450_buffer_samples("1,2,3,4,5,6", 2, 0, "voltage", "CURR").value();
  EXPECT_EQ(single[1].pulse_index, 2u);
  EXPECT_EQ(single[1].sample_index, 1u);

  // A full-size reply: every reading it holds is read, and one more than it holds is refused.
  const std::string triplet = "+1.000000E-03,+4.998812E+00,+1.000000E-03,";
  std::string full;
  while (full.size() + triplet.size() < 32u << 20) full += triplet;
  full.pop_back();
  // The final comma has been removed, so the length is one short of a multiple of the 42-character
  // triplet and the division rounds down by one triplet. Adding 1 restores the count: 798915
  // triplets leave 33554429 characters, which divide to 798914.
  const auto held = static_cast<std::uint32_t>(full.size() / triplet.size() + 1);
  EXPECT_EQ(sm::parse_2450_buffer_samples(full, held, 1, "voltage", "CURR").value().size(), held);
  EXPECT_FALSE(sm::parse_2450_buffer_samples(full, held + 1, 1, "voltage", "CURR"));
}

namespace {

// On 1 ms and off 9 ms give a 10 ms period, and a 50 percent position puts the reading 0.5 ms into
// the pulse. These appear in the scripts as 1e-3, 1e-2 and 5e-4 seconds. The optional fields stay
// unset, so the golden texts show the defaults.
sm::SourceMeterPulseSequenceRequest pulse_request() {
  sm::SourceMeterPulseSequenceRequest r;
  r.channel = "smua";
  r.source_mode = "voltage";
  r.base_level = 0;
  r.pulse_level = 1;
  r.compliance = 10;
  r.on_ms = 1;
  r.off_ms = 9;
  r.count = 5;
  r.sample_position_percent = 50;
  r.end_action = "off";
  r.sample_mode = "single";
  return r;
}

// Copies the timing into the plan and derives the sampling instants from the same request, so a
// variant needs to change the request alone. Levels, compliance and end action are not in the
// plan; the builder takes them from r.
std::string pulse_script(const sm::SourceMeterPulseSequenceRequest& r, const char* word = "CURR") {
  sm::Tsp2600PulsePlan plan;
  plan.channel = r.channel;
  plan.pulse_count = r.count;
  plan.on_ms = r.on_ms;
  plan.off_ms = r.off_ms;
  plan.pre_delay_ms = r.pre_delay_ms;
  plan.instants =
      sm::pulse_sample_offsets(r.on_ms, r.off_ms, r.sample_position_percent, r.sample_mode);
  plan.measure_word = word;
  return sm::build_tsp2600_pulse_script(r, plan);
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

}  // namespace

TEST(TspPulseScript, Golden) {
  // In the script, u waits until a time counted from the pulse start st. If a pulse begins late,
  // bg moves st to the present so that the pulse keeps its width. k compares the error count with
  // the one taken at the start, so old errors do not stop the run. The body runs under pcall, and
  // a failure sets the level to 0 and the output off before SCRIPT_FAILED is printed.
  EXPECT_EQ(
      pulse_script(pulse_request()),
      "do local c=smua;local o={};local i=1;local st=0;local function u(s) local "
      "d=st+s-timer.measure.t();if d>0 then delay(d) end end;local function bg(s) st=s;local "
      "nw=timer.measure.t();if nw>st then st=nw end end;local function m() return c.measure.i() "
      "end;local function e(p,n,l) local t=timer.measure.t();local r=m();"
      "o[i]=p..\",\"..n..\",\"..(t*1000)..\",\"..l..\",\"..r;i=i+1 "
      "end;local ne=errorqueue.count;local function k() if errorqueue.count>ne then "
      "error(\"the instrument refused a setting\",0) end end;local ok,err=pcall(function() "
      "c.source.output=c.OUTPUT_OFF;c.source.func=c.OUTPUT_DCVOLTS;"
      "c.source.autorangev = c.AUTORANGE_ON;c.source.levelv=0;"
      "c.source.limiti=1e-2;c.measure.nplc=1e0;k();timer.reset();u(0);c.source.output=c.OUTPUT_ON;"
      "for p=1,5 do bg((p-1)*1e-2);c.source.levelv=1e0;if p==1 then k() end;u(5e-4);e(p,1,1e0);"
      "u(1e-3);c.source.levelv=0;u(1e-2);end;"
      "c.source.levelv=0;c.source.output=c.OUTPUT_OFF; end);if ok then "
      "print(table.concat(o,\";\")) "
      "else "
      "c.source.levelv=0;c.source.output=c.OUTPUT_OFF;print(\"SCRIPT_FAILED:\"..tostring(err)) end "
      "end");
}

TEST(TspPulseScript, Variants) {
  auto r = pulse_request();
  // In multi mode the position setting is not used: readings fall at 10, 50 and 90 percent of the
  // 1 ms on time.
  r.sample_mode = "multi";
  EXPECT_TRUE(contains(pulse_script(r),
                       "u(1e-4);e(p,1,1e0);u(5e-4);e(p,2,1e0);u(9e-4);e(p,3,1e0);u(1e-3);"
                       "c.source.levelv=0;u(1e-2);end;"));
  // The mode is trimmed and matched without regard to case. Shape adds a fourth reading halfway
  // through the off time, 1 + 9/2 = 5.5 ms, labelled with the base level. With no off time there
  // is no place for it, so it is left out.
  r.sample_mode = " Shape ";
  EXPECT_TRUE(contains(pulse_script(r), "c.source.levelv=0;u(5.5e-3);e(p,4,0);u(1e-2);end;"));
  r.off_ms = 0;
  EXPECT_FALSE(contains(pulse_script(r), "e(p,4,"));

  // The on time is raised to at least 0.1 ms before the position is applied, so 100 percent of
  // 0.05 ms gives 1e-4 s and not 5e-5.
  auto offsets = sm::pulse_sample_offsets(0.05, 0, 100, "single");
  EXPECT_DOUBLE_EQ(offsets[0].seconds, 1e-4);
  r = pulse_request();
  // Positions are limited to 0 through 100. At -10 the reading comes at the rising edge, u(0), and
  // at 150 it still precedes the return to the base level.
  r.sample_position_percent = -10;
  EXPECT_TRUE(contains(pulse_script(r), "c.source.levelv=1e0;if p==1 then k() end;u(0);e(p,1,"));
  r.sample_position_percent = 150;
  EXPECT_TRUE(contains(pulse_script(r), "e(p,1,1e0);u(1e-3);c.source.levelv=0"));

  // Current levels are given in milliamperes and divided by 1000 for the instrument, so 5 is set
  // as 5e-3. The level echoed in the row stays 5, because the reply parser reads that field as
  // milliamperes. Compliance is then a voltage and is not scaled.
  auto c = pulse_request();
  c.source_mode = "current";
  c.pulse_level = 5;
  c.compliance = 2;
  auto current = pulse_script(c, "VOLT");
  for (const char* piece :
       {"c.source.func=c.OUTPUT_DCAMPS;", "c.source.leveli=0;", "c.source.limitv=2e0;",
        "c.source.leveli=5e-3;", "e(p,1,5e0)", "c.measure.v()"}) {
    EXPECT_TRUE(contains(current, piece)) << piece;
  }

  // The integration time is held between 0.001 and 25 power line cycles on this instrument. An
  // unset value gives 1 here, whereas the waveform and list scripts default to 0.01.
  const std::pair<std::optional<double>, const char*> nplc[] = {
      {0.0, "c.measure.nplc=1e-3;"},
      {50.0, "c.measure.nplc=2.5e1;"},
      {std::nullopt, "c.measure.nplc=1e0;"}};
  for (auto [value, piece] : nplc) {
    auto n = pulse_request();
    n.nplc = value;
    EXPECT_TRUE(contains(pulse_script(n), piece)) << piece;
  }
  // Hold keeps the pulse level and base keeps the base level, both with the output on. The match
  // is exact, unlike that of the sample mode: "Hold" is not recognised and ends with the output
  // off.
  auto hold = pulse_request();
  hold.end_action = "hold";
  EXPECT_TRUE(
      contains(pulse_script(hold), "end;c.source.levelv=1e0;c.source.output=c.OUTPUT_ON; end);"));
  hold.end_action = "Hold";
  EXPECT_TRUE(
      contains(pulse_script(hold), "end;c.source.levelv=0;c.source.output=c.OUTPUT_OFF; end);"));
  hold.end_action = "base";
  EXPECT_TRUE(
      contains(pulse_script(hold), "end;c.source.levelv=0;c.source.output=c.OUTPUT_ON; end);"));
}

namespace {
// Four points 25 ms apart make a 100 ms period, and two cycles take 200 ms.
sm::Tsp2600WavePlan sine_plan() {
  sm::Tsp2600WavePlan plan;
  plan.channel = "smua";
  plan.wave_type = "sine";
  plan.cycles = 2;
  plan.points = 4;
  plan.step_seconds = 0.025;
  plan.offset = 0;
  plan.amplitude = 1;
  plan.measure_word = "CURR";
  return plan;
}
}  // namespace

TEST(TspWaveformScript, Golden) {
  auto script = sm::build_tsp2600_waveform_script(pulse_request(), sine_plan());
  ASSERT_TRUE(script);
  // Point q uses q-1 in the sine, so a cycle starts at phase zero. The wait runs to the end of the
  // step: the first reading comes at 25 ms and the eighth at 200 ms, after its level has been
  // held. Times count from the single timer reset, so a late point does not shift those after it.
  // During the first cycle k checks each new level for a refused setting.
  EXPECT_EQ(
      script.value(),
      "do local c=smua;local o={};local i=1;local n=4;local dt=2.5e-2;local "
      "off=0;local a=1e0;local function y(q)return off+a*math.sin(6.28318530718*(q-1)/n) "
      "end;local function s(v)c.source.levelv=v end;local st=0;local function u(s) local "
      "d=st+s-timer.measure.t();if d>0 then delay(d) end end;local function m() return "
      "c.measure.i() end;local function e(p,q,v) local t=timer.measure.t();local r=m();"
      "o[i]=p..\",\"..q..\",\"..(t*1000)..\",\"..v..\",\"..r;i=i+1 "
      "end;local ne=errorqueue.count;local function k() if errorqueue.count>ne then "
      "error(\"the instrument refused a setting\",0) end end;local ok,err=pcall(function() "
      "c.source.output=c.OUTPUT_OFF;c.source.func=c.OUTPUT_DCVOLTS;"
      "c.source.autorangev = c.AUTORANGE_ON;c.source.levelv=0;"
      "c.source.limiti=1e-2;c.measure.nplc=1e-2;k();timer.reset();c.source.output=c.OUTPUT_ON;"
      "for p=1,2 do for q=1,n do local v=y(q);s(v);if p==1 then k() end;u(((p-1)*n+q)*dt);"
      "e(p,q,v) end end;s(0);c.source.output=c.OUTPUT_OFF; end);"
      "if ok then print(table.concat(o,\";\")) else s(0);c.source.output=c.OUTPUT_OFF;"
      "print(\"SCRIPT_FAILED:\"..tostring(err)) end end");
}

TEST(TspWaveformScript, Variants) {
  auto r = pulse_request();
  // Wave types are matched exactly, so "Sine" is refused like an unknown type, and the message
  // repeats the name as it was given.
  for (const char* type : {"pulse", "Sine"}) {
    auto plan = sine_plan();
    plan.wave_type = type;
    auto refused = sm::build_tsp2600_waveform_script(r, plan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().code, sm::SourceMeterErrorCode::UnsupportedWaveform);
    EXPECT_EQ(refused.failure().message, std::string("2600 TSP 波形类型暂不支持：") + type);
  }
  // Both the type and the amplitude are wrong here. The expected text shows that the numbers are
  // checked before the type.
  auto nan_plan = sine_plan();
  nan_plan.wave_type = "pulse";
  nan_plan.amplitude = std::nan("");
  EXPECT_EQ(sm::build_tsp2600_waveform_script(r, nan_plan).failure().message,
            "2600 TSP 波形参数不是有效数字");

  auto square = sine_plan();
  square.wave_type = "square";
  square.duty = 0.05;
  EXPECT_TRUE(contains(sm::build_tsp2600_waveform_script(r, square).value(), "local d=5e-2;"));
  // A zero step is a valid number and is passed on, so the script takes its points without waiting
  // between them.
  square.step_seconds = 0;
  EXPECT_TRUE(contains(sm::build_tsp2600_waveform_script(r, square).value(), "local dt=0;"));

  // The end action the run answers is the one the script applies.
  auto ending = [&](const char* action) {
    auto e = pulse_request();
    e.end_action = action;
    e.base_level = 0.5;
    auto text = sm::build_tsp2600_waveform_script(e, sine_plan()).value();
    auto from = text.rfind("end end;") + 8;
    return text.substr(from, text.find(" end);", from) - from);
  };
  // Hold adds no statement, so the output stays on at the last point of the wave. An unknown
  // action is treated as off, which leaves the output disabled.
  EXPECT_EQ(ending("hold"), "");
  EXPECT_EQ(ending("base"), "s(5e-1);");
  EXPECT_EQ(ending("off"), "s(0);c.source.output=c.OUTPUT_OFF;");
  EXPECT_EQ(ending("anything"), ending("off"));

  // The milliampere scaling sits inside s, so the wave values and the echoed levels stay in
  // milliamperes while the instrument receives amperes.
  auto c = pulse_request();
  c.source_mode = "current";
  c.compliance = 2;
  c.nplc = 20;
  auto current = sm::build_tsp2600_waveform_script(c, sine_plan()).value();
  for (const char* piece :
       {"local function s(v)c.source.leveli=v/1000 end;", "c.source.func=c.OUTPUT_DCAMPS;",
        "c.source.limitv=2e0;", "c.measure.nplc=2e1;"}) {
    EXPECT_TRUE(contains(current, piece)) << piece;
  }
}

namespace {
// Row values are level, on time, off time and count. The two rows make 3 + 2 pulses with a 10 ms
// period each, 50 ms in total.
sm::SourceMeterPulseSequenceRequest list_request() {
  auto r = pulse_request();
  r.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>{{1, 1, 9, 3}, {2, 2, 8, 2}};
  return r;
}
}  // namespace

TEST(TspListPulseScript, Golden2450) {
  auto r = list_request();
  auto rows = sm::normalize_list_pulse_rows(r);
  ASSERT_TRUE(rows);
  // The rows become four parallel tables, indexed by r, for level, on time, off time and count. nx
  // adds up the planned periods, so the next pulse starts on schedule even when row timings
  // differ. g numbers pulses over the whole run and advances with each reading, which works
  // because a pulse has one reading here.
  EXPECT_EQ(
      sm::build_tsp2450_list_pulse_script(r, rows.value(), "CURR"),
      "do local l={1e0,2e0};local a={1e-3,2e-3};local b={9e-3,8e-3};local n={3,2};local "
      "rc=2;local o={};local x=1;local g=1;local sp=5e-1;local base=0;local st=0;local "
      "function u(s) local d=st+s-timer.gettime();if d>0 then delay(d) end end;local function "
      "bg(s) st=s;local nw=timer.gettime();if nw>st then st=nw end end;local function "
      "s(v)smu.source.level=v end;local function m() return smu.measure.read() end;local "
      "function e(r,p,q,v) local t=timer.gettime();local z=m();"
      "o[x]=r..\",\"..p..\",\"..g..\",\"..q..\",\"..(t*1000)..\",\"..v..\",\"..z;"
      "x=x+1;g=g+1 "
      "end;local ne=eventlog.getcount(eventlog.SEV_ERROR);local function k() if "
      "eventlog.getcount(eventlog.SEV_ERROR)>ne then error(\"the instrument refused a "
      "setting\",0) end end;local ok,err=pcall(function() "
      "smu.source.output=smu.OFF;smu.source.func=smu.FUNC_DC_VOLTAGE;"
      "smu.source.autorange = smu.ON;s(base);smu.source."
      "ilimit.level=1e-2;smu.measure.func=smu.FUNC_DC_CURRENT;smu.measure.nplc=1e-2;k();"
      "timer.cleartime();u(0);smu.source.output=smu.ON;local nx=0;for r=1,rc do for p=1,n[r] do "
      "bg(nx);nx=nx+a[r]+b[r];s(l[r]);if p==1 then k() "
      "end;u(a[r]*sp);e(r,p,1,l[r]);u(a[r]);s(base);u(a[r]+b[r]);end "
      "end;s(base);smu.source.output=smu.OFF; end);if ok then print(table.concat(o,\";\")) else "
      "s(0);smu.source.output=smu.OFF;print(\"SCRIPT_FAILED:\"..tostring(err)) end end");
  // The limit is 15000 ms plus twice the expected run. Five 10 ms periods and five readings of 0.2
  // ms, from 0.01 cycles at 20 ms per cycle, make 51 ms, and 15000 + 102 is 15102.
  EXPECT_EQ(sm::list_pulse_timeout_ms(r, rows.value()), 15102u);
}

// A value outside the instrument's range stops the script there, so each script keeps to its
// own instrument's.
TEST(TspListPulseScript, IntegrationTimeWithinEachInstrumentsRange) {
  struct Case {
    std::optional<double> nplc;
    const char* k2450;
    const char* k2600;
  };
  // The same request is limited differently: 0.001 is raised to 0.01 for the 2450 but kept for the
  // 2600, and 50 drops to 10 and 25. When unset, both list scripts use 0.01.
  const Case cases[] = {{0.001, "smu.measure.nplc=1e-2;", "c.measure.nplc=1e-3;"},
                        {50.0, "smu.measure.nplc=1e1;", "c.measure.nplc=2.5e1;"},
                        {std::nullopt, "smu.measure.nplc=1e-2;", "c.measure.nplc=1e-2;"}};
  for (const auto& c : cases) {
    auto r = list_request();
    r.nplc = c.nplc;
    auto rows = sm::normalize_list_pulse_rows(r).value();
    EXPECT_TRUE(contains(sm::build_tsp2450_list_pulse_script(r, rows, "CURR"), c.k2450)) << c.k2450;
    EXPECT_TRUE(contains(sm::build_tsp2600_list_pulse_script(r, "smua", rows, "CURR"), c.k2600))
        << c.k2600;
  }
}

TEST(TspListPulseScript, RowsTimeoutsAndVariants) {
  auto r = list_request();
  // There are 65 rows and their levels are NaN, so both checks would fail. The row limit is
  // expected first. Shrinking to 64 keeps the NaN rows and brings out the other message.
  r.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>(65, {std::nan(""), 1, 1, 1});
  EXPECT_EQ(sm::normalize_list_pulse_rows(r).failure().message, "TSP 列表脉冲最多支持 64 行");
  r.list_rows->resize(64, {1, 1, 1, 1});
  EXPECT_EQ(sm::normalize_list_pulse_rows(r).failure().message, "TSP 列表脉冲行参数不是有效数字");
  r.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>(64, {1, 1, 1, 1});
  EXPECT_TRUE(sm::normalize_list_pulse_rows(r));

  // An empty list is not an error: it falls back to one row made from the request's own pulse
  // level, timing and count.
  r.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>{};
  auto one = sm::normalize_list_pulse_rows(r).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].level, 1);
  EXPECT_EQ(one[0].count, 5u);

  // Finite values out of range are corrected, not refused. On times rise to 0.1 ms, negative off
  // times become 0, and counts stay between 1 and 100000.
  r.list_rows =
      std::vector<sm::SourceMeterPulseListRowRequest>{{1, 0.02, -5, 0}, {1, 1, 1, 250000}};
  auto clamped = sm::normalize_list_pulse_rows(r).value();
  EXPECT_EQ(clamped[0].on_ms, 0.1);
  EXPECT_EQ(clamped[0].off_ms, 0);
  EXPECT_EQ(clamped[0].count, 1u);
  EXPECT_EQ(clamped[1].count, 100000u);

  // One 0.1 ms pulse with a 0.2 ms reading gives 2 * 0.3 = 0.6 ms, which becomes a whole extra
  // millisecond. With 200 ms readings, 1000 pulses take 202000 ms, and twice that plus 15000 is
  // 419000.
  EXPECT_EQ(sm::list_pulse_timeout_ms(r, {{1, 0.1, 0, 1}}), 15001u);
  r.nplc = 10;  // 200 ms per reading
  EXPECT_EQ(sm::list_pulse_timeout_ms(r, {{1, 1, 1, 1000}}), 419000u);
  r.nplc.reset();
  // Twice the run time here is about 25.6 billion ms, more than 32 bits can hold. The result stops
  // at the largest u32, because wrapping would give a far shorter timeout.
  EXPECT_EQ(
      sm::list_pulse_timeout_ms(r, std::vector<sm::ListPulseRow>(64, {1, 1000, 1000, 100000})),
      4294967295u);

  auto c = list_request();
  c.source_mode = "current";
  c.compliance = 2;
  c.sample_position_percent = 120;
  c.end_action = "hold";
  // The rows end at different levels so that hold can be checked: the script must finish at 2.5,
  // the last row's level, and not at the request's pulse_level. The position of 120 is limited to
  // 1 in sp.
  c.list_rows = std::vector<sm::SourceMeterPulseListRowRequest>{{1, 1, 9, 3}, {2.5, 2, 8, 2}};
  auto rows = sm::normalize_list_pulse_rows(c).value();
  auto s2600 = sm::build_tsp2600_list_pulse_script(c, "smub", rows, "VOLT");
  for (const char* piece : {"do local c=smub;local l={1e0,2.5e0};", "local sp=1e0;",
                            "local function s(v)c.source.leveli=v/1000 end;",
                            "c.source.limitv=2e0;", "local function m() return c.measure.v() end;",
                            "s(2.5e0);c.source.output=c.OUTPUT_ON; end);"}) {
    EXPECT_TRUE(contains(s2600, piece)) << piece;
  }
  auto s2450 = sm::build_tsp2450_list_pulse_script(c, rows, "VOLT");
  for (const char* piece :
       {"smu.source.func=smu.FUNC_DC_CURRENT;", "smu.source.vlimit.level=2e0;",
        "smu.measure.func=smu.FUNC_DC_VOLTAGE;", "s(2.5e0);smu.source.output=smu.ON; end);"}) {
    EXPECT_TRUE(contains(s2450, piece)) << piece;
  }
}

TEST(TspScripts, ReplySizeGuard) {
  // "12,3,<n>,<n>,<n>;": counters of 2 and 1 digits, three numbers of at most 21 characters.
  sm::ScriptRowFormat pulse{{12, 3}, 3};
  EXPECT_EQ(sm::script_reply_bytes(1, pulse), 2u + 1 + 3 * 21 + 5);
  std::uint64_t widest = sm::script_reply_bytes(1, pulse);
  // 33554432 is 32 MiB, the largest reply accepted. At 71 bytes a row, 472597 rows fit and one
  // more does not. check_script_reply_fits returns an error or nothing, so a false result means
  // that the rows fit.
  std::uint64_t fitting = 33554432 / widest;
  EXPECT_FALSE(sm::check_script_reply_fits(fitting, pulse));
  EXPECT_TRUE(sm::check_script_reply_fits(fitting + 1, pulse));
  // The size saturates at the 64-bit maximum. A wrapped product could look small and let an
  // enormous run through.
  EXPECT_EQ(sm::script_reply_bytes(~0ull, pulse), ~0ull);

  // Runs that fit in a reply are not refused: 100000 pulses with three samples each print at
  // most 75 bytes a row, about 22 MB.
  EXPECT_FALSE(sm::check_script_reply_fits(300000, {{100000, 3}, 3}));
  // 100000 list points in 64 rows, at most 85 bytes a row.
  EXPECT_FALSE(sm::check_script_reply_fits(100000, {{64, 100000, 100000, 1}, 3}));
}

// Every run sets the source range it is asked for right after the source function, before any
// level: autorange when none, else the fixed range in the instrument's unit.
TEST(TspScripts, SetTheRequestedSourceRangeBeforeAnyLevel) {
  struct Case {
    const char* mode;
    std::optional<std::string> range;
    const char* k2600;
    const char* k2450;
  };
  // A named range is looked up by source mode: "low" for voltage is 2 V, and "10" for current is
  // 10 mA, written as 1e-2 A. "auto" gives the same text as no range.
  const Case cases[] = {
      {"voltage", std::nullopt, "c.source.autorangev = c.AUTORANGE_ON;",
       "smu.source.autorange = smu.ON;"},
      {"voltage", "low",
       "c.source.autorangev = c.AUTORANGE_OFF;c.source.rangev = 2.000000000000e0;",
       "smu.source.autorange = smu.OFF;smu.source.range = 2.000000000000e0;"},
      {"current", "10",
       "c.source.autorangei = c.AUTORANGE_OFF;c.source.rangei = 1.000000000000e-2;",
       "smu.source.autorange = smu.OFF;smu.source.range = 1.000000000000e-2;"},
      {"current", "auto", "c.source.autorangei = c.AUTORANGE_ON;",
       "smu.source.autorange = smu.ON;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k2600);
    auto r = list_request();
    r.source_mode = c.mode;
    r.source_range = c.range;
    bool current = std::string(c.mode) == "current";
    // The function and range texts are joined before the search, so a match also proves that
    // nothing stands between them. Searching for the two pieces separately would miss a level set
    // in between.
    std::string k2600 = std::string(current ? "c.source.func=c.OUTPUT_DCAMPS;"
                                            : "c.source.func=c.OUTPUT_DCVOLTS;") +
                        c.k2600;
    std::string k2450 = std::string(current ? "smu.source.func=smu.FUNC_DC_CURRENT;"
                                            : "smu.source.func=smu.FUNC_DC_VOLTAGE;") +
                        c.k2450;
    auto rows = sm::normalize_list_pulse_rows(r).value();
    EXPECT_TRUE(contains(pulse_script(r), k2600));
    EXPECT_TRUE(contains(sm::build_tsp2600_waveform_script(r, sine_plan()).value(), k2600));
    EXPECT_TRUE(contains(sm::build_tsp2600_list_pulse_script(r, "smua", rows, "CURR"), k2600));
    EXPECT_TRUE(contains(sm::build_tsp2450_list_pulse_script(r, rows, "CURR"), k2450));
  }
}

// What the operator is told before a run whose readings do not fit, for the numbers of each
// case; the page's pre-run notice is held to the same table.
TEST(MadeTiming, NoticesAreThePagesForTheSameNumbers) {
  // HALVORA_TEST_FIXTURES has to be a string literal supplied by the build, because it is joined
  // to the file name at compile time. If the file cannot be opened, the parse throws and the test
  // fails.
  std::ifstream in(HALVORA_TEST_FIXTURES "/made_timing_notices.json");
  auto cases = nlohmann::json::parse(in).at("cases");
  // With an empty table the loop would check nothing and the test would pass, so at least one case
  // is required.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    std::optional<std::string> told;
    auto run = c.at("run").get<std::string>();
    double nplc = c.at("nplc").get<double>();
    // The run kind decides which keys a case must have, since at throws on an absent one. A kind
    // other than wave or triggerModel is taken as a script pulse and must supply both instant
    // lists.
    if (run == "wave") {
      told = sm::wave_notice(c.at("periodMs").get<double>(), c.at("points").get<std::uint32_t>(),
                             nplc);
    } else if (run == "triggerModel") {
      told = sm::trigger_model_pulse_notice(c.at("onMs").get<double>(), c.at("offMs").get<double>(),
                                            c.at("readingsPerPulse").get<std::size_t>(), nplc);
    } else {
      std::vector<sm::SampleInstant> instants;
      // The table gives milliseconds and SampleInstant holds seconds, hence the division. The flag
      // is true for readings in the on time and false for those in the off time, and the on
      // instants are added first.
      for (double ms : c.at("onInstantsMs")) instants.push_back({ms / 1000, true});
      for (double ms : c.at("offInstantsMs")) instants.push_back({ms / 1000, false});
      told = sm::script_pulse_notice(c.at("onMs").get<double>(), c.at("offMs").get<double>(),
                                     instants, nplc);
    }
    // A null in the table means that nothing is told to the operator, which is different from an
    // empty text. In the other branch value_or turns an absent notice into a readable mismatch
    // instead of an exception.
    if (c.at("notice").is_null()) {
      EXPECT_EQ(told, std::nullopt);
    } else {
      EXPECT_EQ(told.value_or("(none)"), c.at("notice").get<std::string>());
    }
  }
}
