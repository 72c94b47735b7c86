#include "commands/source_meter/tsp_scripts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/source_meter/reply_parsers.hpp"
#include "commands/source_meter/script_numbers.hpp"
#include "commands/source_meter/source_commands.hpp"
#include "commands/source_meter/visa_limits.hpp"
#include "lib/text.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

using N = double;
std::string num(N value) { return format_script_number(value); }

bool is_current(std::string_view source_mode) { return source_mode == "current"; }

// The source range the run asks for (autorange when none), in statements of a script whose
// channel is the local `c` (2600) or `smu` (2450). A level beyond a fixed range left from an
// earlier set-up would otherwise be refused in the middle of the run.
std::string range_statements(CommandSetKind kind, const SourceMeterPulseSequenceRequest& request) {
  std::string out;
  for (const auto& command :
       range_commands(CommandSet{kind, "c"}, request.source_mode, request.source_range)) {
    out += command + ";";
  }
  return out;
}

// A setting the instrument refuses does not stop a script: the instrument queues its error, the
// statement has no effect and the script goes on, so a refused base level would leave the output
// at the pulse level for the whole run. The script therefore counts the instrument's errors at
// its start; `k()` raises an error inside the protected body when the count has grown since.
// The scripts call it after their set-up, before the output goes on, and after each level of
// the first pass: a later pass sets the same levels on the same range, which the instrument
// takes again.
constexpr std::string_view kSettingRefusedReason = "the instrument refused a setting";

std::string error_check(CommandSetKind kind) {
  std::string_view count = kind == CommandSetKind::Tsp2450 ? "eventlog.getcount(eventlog.SEV_ERROR)"
                                                           : "errorqueue.count";
  return fmt::format("local ne={};local function k() if {}>ne then error(\"{}\",0) end end;", count,
                     count, kSettingRefusedReason);
}

// `head` declares the run's locals, `body` sets up and runs it. The body runs protected: when a
// run-time error or `k()` ends the body, the script still takes the level to 0 and the output
// off (`safe`) and prints the failure mark with the reason, so the run ends at once with a safe
// channel instead of going on or waiting out its time-out with the output on.
std::string protected_script(CommandSetKind kind, std::string_view head, std::string_view body,
                             std::string_view safe) {
  return fmt::format(
      "{}{}local ok,err=pcall(function() {} end);if ok then print(table.concat(o,\";\")) else "
      "{}print(\"{}\"..tostring(err)) end end",
      head, error_check(kind), body, safe, kScriptFailedMark);
}

// Checks the error count on the first pass of a loop over `p` only. Its time is counted: the
// waits after it run to instants on the instrument's timer, so it shortens the wait that follows
// instead of lengthening the pulse.
constexpr std::string_view kFirstPassCheck = "if p==1 then k() end";

// The scripts keep time on the instrument's own timer, reset where the run starts: each row's
// time is the timer at the start of its reading, and each wait runs to an instant of the plan,
// so the time a reading or a check takes comes out of the wait after it. `u(s)` waits until `s`
// seconds after the start `st` of the current pulse (or of the run, where `st` stays 0);
// `bg(s)` starts a pulse at its planned instant `s`, or now when the pulse before it overran.
// Lua 5.0 is the instruments' dialect: no "%" or "#" operators.
std::string timer_read(CommandSetKind kind) {
  return kind == CommandSetKind::Tsp2450 ? "timer.gettime()" : "timer.measure.t()";
}

std::string timer_reset(CommandSetKind kind) {
  return kind == CommandSetKind::Tsp2450 ? "timer.cleartime();" : "timer.reset();";
}

std::string timing_functions(CommandSetKind kind, bool pulses) {
  std::string now = timer_read(kind);
  std::string out = fmt::format(
      "local st=0;local function u(s) local d=st+s-{};if d>0 then delay(d) end end;", now);
  if (pulses)
    out += fmt::format("local function bg(s) st=s;local nw={};if nw>st then st=nw end end;", now);
  return out;
}

std::vector<SampleInstant> sorted_phase(const std::vector<SampleInstant>& all, bool on_phase) {
  std::vector<SampleInstant> out;
  for (const auto& s : all) {
    if (s.on_phase == on_phase) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(), [](const SampleInstant& a, const SampleInstant& b) {
    return a.seconds < b.seconds;
  });
  return out;
}

}  // namespace

double script_nplc(const std::optional<double>& nplc, double fallback, CommandSetKind kind) {
  double value = nplc && std::isfinite(*nplc) ? *nplc : fallback;
  if (kind == CommandSetKind::Tsp2450) return std::clamp(value, 0.01, 10.0);
  return std::clamp(value, 0.001, 25.0);
}

double integration_ms(std::uint64_t readings, double nplc) {
  constexpr double kSlowestMainsHz = 50;
  return static_cast<double>(readings) * nplc * 1000 / kSlowestMainsHz;
}

SampleFractions sample_fractions(double position_percent, std::string_view sample_mode) {
  auto mode = ascii_lower(trim(sample_mode));
  SampleFractions f;
  if (mode == "multi" || mode == "shape") {
    f.on = {0.1, 0.5, 0.9};
  } else {
    f.on = {std::clamp(position_percent, 0.0, 100.0) / 100};
  }
  if (mode == "shape") f.off = {0.5};
  return f;
}

std::size_t samples_per_pulse(const SampleFractions& fractions, double off_ms) {
  return fractions.on.size() + (off_ms > 0 ? fractions.off.size() : 0);
}

std::vector<SampleInstant> pulse_sample_offsets(double on_ms, double off_ms,
                                                double position_percent,
                                                std::string_view sample_mode) {
  double on_s = (std::isnan(on_ms) ? 0.1 : std::max(on_ms, 0.1)) / 1000;
  double off_s = std::max(off_ms, 0.0) / 1000;
  auto fractions = sample_fractions(position_percent, sample_mode);
  std::vector<SampleInstant> instants;
  for (double f : fractions.on) instants.push_back({on_s * f, true});
  if (off_s > 0) {
    for (double f : fractions.off) instants.push_back({off_s * f, false});
  }
  return instants;
}

std::string build_tsp2600_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                       const Tsp2600PulsePlan& plan) {
  bool current = is_current(request.source_mode);
  const char* function = current ? "OUTPUT_DCAMPS" : "OUTPUT_DCVOLTS";
  const char* level = current ? "leveli" : "levelv";
  const char* limit = current ? "limitv" : "limiti";
  double scale = current ? 1.0 / 1000 : 1.0;
  std::string base = num(request.base_level * scale);
  std::string pulse = num(request.pulse_level * scale);
  std::string compliance = num(current ? request.compliance : request.compliance / 1000);

  // Instants from the start of the pulse: the off phase's count from the end of the on time.
  double on_s = plan.on_ms / 1000;
  double period_s = on_s + plan.off_ms / 1000;
  std::vector<std::string> body{std::string(kFirstPassCheck)};
  unsigned sample = 1;
  for (const auto& s : sorted_phase(plan.instants, true)) {
    body.push_back("u(" + num(std::max(s.seconds, 0.0)) + ")");
    body.push_back(fmt::format("e(p,{},{})", sample++, num(request.pulse_level)));
  }
  body.push_back("u(" + num(on_s) + ")");
  body.push_back(fmt::format("c.source.{}={}", level, base));
  for (const auto& s : sorted_phase(plan.instants, false)) {
    body.push_back("u(" + num(on_s + std::max(s.seconds, 0.0)) + ")");
    body.push_back(fmt::format("e(p,{},{})", sample++, num(request.base_level)));
  }
  body.push_back("u(" + num(period_s) + ")");

  std::string end;
  if (request.end_action == "hold") {
    end = fmt::format("c.source.{}={};c.source.output=c.OUTPUT_ON", level, pulse);
  } else if (request.end_action == "base") {
    end = fmt::format("c.source.{}={};c.source.output=c.OUTPUT_ON", level, base);
  } else {
    end = fmt::format("c.source.{}={};c.source.output=c.OUTPUT_OFF", level, base);
  }

  constexpr auto kind = CommandSetKind::Tsp2600;
  std::string h;
  h += fmt::format("do local c={};", plan.channel);
  h += "local o={};local i=1;";
  h += timing_functions(kind, true);
  h += fmt::format("local function m() return c.measure.{}() end;",
                   plan.measure_word == "VOLT" ? "v" : "i");
  h += fmt::format(
      "local function e(p,n,l) local t={};local r=m();"
      "o[i]=p..\",\"..n..\",\"..(t*1000)..\",\"..l..\",\"..r;i=i+1 end;",
      timer_read(kind));
  std::string s;
  s += "c.source.output=c.OUTPUT_OFF;";
  s += fmt::format("c.source.func=c.{};", function);
  s += range_statements(CommandSetKind::Tsp2600, request);
  s += fmt::format("c.source.{}={};", level, base);
  s += fmt::format("c.source.{}={};", limit, compliance);
  s +=
      fmt::format("c.measure.nplc={};", num(script_nplc(request.nplc, 1, CommandSetKind::Tsp2600)));
  s += "k();";
  double pre_s = plan.pre_delay_ms / 1000;
  s += timer_reset(kind);
  s += fmt::format("u({});", num(pre_s));
  s += "c.source.output=c.OUTPUT_ON;";
  std::string start = fmt::format("(p-1)*{}", num(period_s));
  if (pre_s > 0) start = num(pre_s) + "+" + start;
  s += fmt::format("for p=1,{} do bg({});c.source.{}={};{};end;", plan.pulse_count, start, level,
                   pulse, fmt::join(body, ";"));
  s += end + ";";
  return protected_script(CommandSetKind::Tsp2600, h, s,
                          fmt::format("c.source.{}=0;c.source.output=c.OUTPUT_OFF;", level));
}

Result<std::string> build_tsp2600_waveform_script(const SourceMeterPulseSequenceRequest& request,
                                                  const Tsp2600WavePlan& plan) {
  if (!std::isfinite(plan.step_seconds) || !std::isfinite(plan.offset) ||
      !std::isfinite(plan.amplitude)) {
    return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                  "2600 TSP 波形参数不是有效数字");
  }
  std::string shape;
  if (plan.wave_type == "sine") {
    shape = "local function y(q)return off+a*math.sin(6.28318530718*(q-1)/n) end";
  } else if (plan.wave_type == "triangle") {
    shape =
        "local function y(q)local ph=(q-1)/n;if ph<.5 then return off+a*(-1+4*ph) else return "
        "off+a*(3-4*ph) end end";
  } else if (plan.wave_type == "square") {
    shape = "local d=" + num(plan.duty) +
            ";local function y(q)local ph=(q-1)/n;if ph<d then return off+a else return off-a "
            "end end";
  } else {
    return SourceMeterFailure::of(SourceMeterErrorCode::UnsupportedWaveform,
                                  "2600 TSP 波形类型暂不支持：" + std::string(plan.wave_type));
  }
  bool current = is_current(request.source_mode);
  std::string h;
  h += fmt::format("do local c={};", plan.channel);
  h += "local o={};local i=1;";
  h += fmt::format("local n={};local dt={};local off={};local a={};", plan.points,
                   num(plan.step_seconds), num(plan.offset), num(plan.amplitude));
  h += shape + ";";
  h += fmt::format("local function s(v){} end;",
                   current ? "c.source.leveli=v/1000" : "c.source.levelv=v");
  h += timing_functions(CommandSetKind::Tsp2600, false);
  h += fmt::format("local function m() return c.measure.{}() end;",
                   plan.measure_word == "VOLT" ? "v" : "i");
  h += fmt::format(
      "local function e(p,q,v) local t={};local r=m();"
      "o[i]=p..\",\"..q..\",\"..(t*1000)..\",\"..v..\",\"..r;i=i+1 end;",
      timer_read(CommandSetKind::Tsp2600));
  std::string s;
  s += "c.source.output=c.OUTPUT_OFF;";
  s += fmt::format("c.source.func=c.{};", current ? "OUTPUT_DCAMPS" : "OUTPUT_DCVOLTS");
  s += range_statements(CommandSetKind::Tsp2600, request);
  s += fmt::format("c.source.{}=0;", current ? "leveli" : "levelv");
  s += fmt::format("c.source.{}={};", current ? "limitv" : "limiti",
                   num(current ? request.compliance : request.compliance / 1000));
  s += fmt::format("c.measure.nplc={};",
                   num(script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2600)));
  // The base level the run ends on is a level like the wave's: the instrument is asked for it
  // here, with the output still off, so a refusal ends the run before the wave instead of after.
  std::string end_level = num(request.base_level);
  s += request.end_action == "base" ? "s(" + end_level + ");k();s(0);" : "k();";
  s += timer_reset(CommandSetKind::Tsp2600);
  s += "c.source.output=c.OUTPUT_ON;";
  // Point q of cycle p is read dt after its level, at its own instant of the run's timer.
  s += fmt::format(
      "for p=1,{} do for q=1,n do local v=y(q);s(v);{};u(((p-1)*n+q)*dt);e(p,q,v) end end;",
      plan.cycles, kFirstPassCheck);
  // The run answers the request's end action, so the script must be the one that applies it:
  // "hold" keeps the last point, "base" the base level, both with the output on.
  if (request.end_action == "hold") {
  } else if (request.end_action == "base") {
    s += "s(" + end_level + ");";
  } else {
    s += "s(0);c.source.output=c.OUTPUT_OFF;";
  }
  return protected_script(CommandSetKind::Tsp2600, h, s, "s(0);c.source.output=c.OUTPUT_OFF;");
}

Result<std::vector<ListPulseRow>> normalize_list_pulse_rows(
    const SourceMeterPulseSequenceRequest& request) {
  std::vector<ListPulseRow> rows;
  if (request.list_rows && !request.list_rows->empty()) {
    if (request.list_rows->size() > kMaxListPulseRows) {
      return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                    "TSP 列表脉冲最多支持 64 行");
    }
    for (const auto& r : *request.list_rows) rows.push_back({r.level, r.on_ms, r.off_ms, r.count});
  } else {
    rows.push_back({request.pulse_level, request.on_ms, request.off_ms, request.count});
  }
  for (auto& row : rows) {
    if (!std::isfinite(row.level) || !std::isfinite(row.on_ms) || !std::isfinite(row.off_ms)) {
      return SourceMeterFailure::of(SourceMeterErrorCode::InvalidParameter,
                                    "TSP 列表脉冲行参数不是有效数字");
    }
    row.on_ms = std::max(row.on_ms, 0.1);
    row.off_ms = std::max(row.off_ms, 0.0);
    row.count = std::clamp<std::uint32_t>(row.count, 1, kMaxPulseCount);
  }
  return rows;
}

double list_pulse_run_ms(const SourceMeterPulseSequenceRequest& request,
                         const std::vector<ListPulseRow>& rows) {
  double total = 0;
  for (const auto& row : rows) {
    total += row.count * (std::max(row.on_ms, 0.1) + std::max(row.off_ms, 0.0));
  }
  total += std::max(request.pre_delay_ms, 0.0);
  auto fractions = sample_fractions(request.sample_position_percent, request.sample_mode);
  std::uint64_t readings = 0;
  for (const auto& row : rows) {
    readings += std::uint64_t{row.count} * samples_per_pulse(fractions, row.off_ms);
  }
  // The 2600's range is the wider one: a time-out holds for either instrument.
  total += integration_ms(readings, script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2600));
  return total;
}

std::uint32_t list_pulse_timeout_ms(const SourceMeterPulseSequenceRequest& request,
                                    const std::vector<ListPulseRow>& rows) {
  double ms = std::ceil(list_pulse_run_ms(request, rows) * 2 + 15000);
  if (std::isnan(ms)) ms = 5000;
  return static_cast<std::uint32_t>(std::clamp(ms, 5000.0, 4294967295.0));
}

namespace {

struct ListDialect {
  CommandSetKind kind = CommandSetKind::Tsp2600;
  std::string head;    // before the common locals
  std::string setter;  // body of s(v)
  std::string meter;   // body of m()
  std::string setup;   // output off .. nplc
  std::string output_on;
  std::string output_off;
};

std::string list_script(const SourceMeterPulseSequenceRequest& request,
                        const std::vector<ListPulseRow>& rows, const ListDialect& d) {
  std::vector<std::string> levels, on, off, counts;
  for (const auto& row : rows) {
    levels.push_back(num(row.level));
    on.push_back(num(row.on_ms / 1000));
    off.push_back(num(row.off_ms / 1000));
    counts.push_back(std::to_string(row.count));
  }
  std::string end;
  if (request.end_action == "hold") {
    end = "s(" + num(rows.empty() ? request.base_level : rows.back().level) + ");" + d.output_on;
  } else if (request.end_action == "base") {
    end = "s(base);" + d.output_on;
  } else {
    end = "s(base);" + d.output_off;
  }
  std::string h = d.head;
  h += fmt::format("local l={{{}}};local a={{{}}};local b={{{}}};local n={{{}}};local rc={};",
                   fmt::join(levels, ","), fmt::join(on, ","), fmt::join(off, ","),
                   fmt::join(counts, ","), rows.size());
  h += "local o={};local x=1;local g=1;";
  h += fmt::format("local sp={};local base={};",
                   num(std::clamp(request.sample_position_percent, 0.0, 100.0) / 100),
                   num(request.base_level));
  h += timing_functions(d.kind, true);
  h += "local function s(v)" + d.setter + " end;";
  h += "local function m() return " + d.meter + "() end;";
  // `g` numbers the pulses over the whole run: with one reading a pulse each record ends one.
  auto fractions = sample_fractions(request.sample_position_percent, request.sample_mode);
  bool one_reading = fractions.on.size() == 1 && fractions.off.empty();
  h += fmt::format(
      "local function e(r,p,q,v) local t={};local z=m();"
      "o[x]=r..\",\"..p..\",\"..g..\",\"..q..\",\"..(t*1000)..\",\"..v..\",\"..z;x=x+1;{} "
      "end;",
      timer_read(d.kind), one_reading ? "g=g+1" : "");
  std::string s = d.setup;
  s += "k();";
  std::string pre = num(std::max(request.pre_delay_ms, 0.0) / 1000);
  s += timer_reset(d.kind);
  s += fmt::format("u({});", pre);
  s += d.output_on + ";";
  // Each row has its own level: its first pulse checks it. `nx` is the next pulse's planned
  // start: the plan's, not the last pulse's, so one late pulse does not delay the rest.
  std::string samples;
  if (one_reading) {
    samples = "u(a[r]*sp);e(r,p,1,l[r]);u(a[r]);s(base);";
  } else {
    unsigned q = 1;
    for (double f : fractions.on) samples += fmt::format("u(a[r]*{});e(r,p,{},l[r]);", num(f), q++);
    samples += "u(a[r]);s(base);";
    for (double f : fractions.off) {
      samples += fmt::format("if b[r]>0 then u(a[r]+b[r]*{});e(r,p,{},base) end;", num(f), q++);
    }
  }
  s += fmt::format(
      "local nx={};for r=1,rc do for p=1,n[r] do "
      "bg(nx);nx=nx+a[r]+b[r];s(l[r]);{};{}u(a[r]+b[r]);{}end end;",
      pre, kFirstPassCheck, samples, one_reading ? "" : "g=g+1;");
  s += end + ";";
  return protected_script(d.kind, h, s, "s(0);" + d.output_off + ";");
}

}  // namespace

std::string build_tsp2450_list_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                            const std::vector<ListPulseRow>& rows,
                                            std::string_view measure_word) {
  bool current = is_current(request.source_mode);
  ListDialect d;
  d.kind = CommandSetKind::Tsp2450;
  d.head = "do ";
  d.setter = current ? "smu.source.level=v/1000" : "smu.source.level=v";
  d.meter = "smu.measure.read";
  d.setup = "smu.source.output=smu.OFF;";
  d.setup +=
      fmt::format("smu.source.func=smu.{};", current ? "FUNC_DC_CURRENT" : "FUNC_DC_VOLTAGE");
  d.setup += range_statements(CommandSetKind::Tsp2450, request);
  d.setup += "s(base);";
  d.setup += fmt::format("smu.source.{}={};", current ? "vlimit.level" : "ilimit.level",
                         num(current ? request.compliance : request.compliance / 1000));
  d.setup += fmt::format("smu.measure.func=smu.{};",
                         measure_word == "VOLT" ? "FUNC_DC_VOLTAGE" : "FUNC_DC_CURRENT");
  d.setup += fmt::format("smu.measure.nplc={};",
                         num(script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2450)));
  d.output_on = "smu.source.output=smu.ON";
  d.output_off = "smu.source.output=smu.OFF";
  return list_script(request, rows, d);
}

std::string build_tsp2600_list_pulse_script(const SourceMeterPulseSequenceRequest& request,
                                            std::string_view channel,
                                            const std::vector<ListPulseRow>& rows,
                                            std::string_view measure_word) {
  bool current = is_current(request.source_mode);
  ListDialect d;
  d.kind = CommandSetKind::Tsp2600;
  d.head = fmt::format("do local c={};", channel);
  d.setter = current ? "c.source.leveli=v/1000" : "c.source.levelv=v";
  d.meter = measure_word == "VOLT" ? "c.measure.v" : "c.measure.i";
  d.setup = "c.source.output=c.OUTPUT_OFF;";
  d.setup += fmt::format("c.source.func=c.{};", current ? "OUTPUT_DCAMPS" : "OUTPUT_DCVOLTS");
  d.setup += range_statements(CommandSetKind::Tsp2600, request);
  d.setup += "s(base);";
  d.setup += fmt::format("c.source.{}={};", current ? "limitv" : "limiti",
                         num(current ? request.compliance : request.compliance / 1000));
  d.setup += fmt::format("c.measure.nplc={};",
                         num(script_nplc(request.nplc, 0.01, CommandSetKind::Tsp2600)));
  d.output_on = "c.source.output=c.OUTPUT_ON";
  d.output_off = "c.source.output=c.OUTPUT_OFF";
  return list_script(request, rows, d);
}

std::uint64_t script_reply_bytes(std::uint64_t rows, const ScriptRowFormat& row) {
  // A number printed by the instrument's print(): at most "-1.2345678901234e-308" (Lua's
  // 14 significant digits; the instruments' own format is shorter).
  constexpr std::uint64_t kWidestNumber = 21;
  std::uint64_t width = row.numbers * kWidestNumber;
  for (auto largest : row.integer_maxima) width += std::to_string(largest).size();
  width += row.integer_maxima.size() + row.numbers;  // a "," after each field, ";" after the last
  if (rows != 0 && width > std::numeric_limits<std::uint64_t>::max() / rows) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return rows * width;
}

std::optional<SourceMeterFailure> check_script_reply_fits(std::uint64_t rows,
                                                          const ScriptRowFormat& row) {
  if (script_reply_bytes(rows, row) > kReplyLimitBytes) {
    return SourceMeterFailure::of(
        SourceMeterErrorCode::InvalidParameter,
        fmt::format("脉冲采样点过多：{} 个采样的返回数据可能超过 {} MB 读取上限", rows,
                    kReplyLimitBytes / (1024 * 1024)));
  }
  return std::nullopt;
}

}  // namespace halvora::source_meter
