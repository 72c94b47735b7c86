#include "commands/source_meter/made_pulse.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halvora::source_meter {

namespace {

std::vector<double> phase_instants_ms(const std::vector<SampleInstant>& instants, bool on_phase) {
  std::vector<double> out;
  for (const auto& s : instants) {
    if (s.on_phase == on_phase) out.push_back(std::max(s.seconds, 0.0) * 1000);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Within a millionth of a millisecond the pulse is the one asked for: the instants and times
// pass through decimal text on their way to the instrument.
constexpr double kSameMs = 1e-6;

bool longer(double made, double asked) { return made > asked + kSameMs; }

// The integration is all that is counted; the rest depends on settings and ranges the run
// does not choose, so it is named instead.
constexpr const char* kNotCounted =
    "；只计积分时间：仪器的源延时、测量延时和自动归零（需要时另做参考与零点两次转换）开启时，"
    "实际还会更长";

std::string reading_words(double nplc) {
  return fmt::format("每次读数 {:g} ms（NPLC {:g}，按 50 Hz 电源）", reading_ms(nplc), nplc);
}

std::optional<std::string> pulse_notice(const char* headline, double on_ms, double off_ms,
                                        const MadePulse& made, double nplc) {
  double period = on_ms + off_ms;
  if (!longer(made.on_ms, on_ms) && !longer(made.period_ms, period)) return std::nullopt;
  return fmt::format(
      "{}：{}，仪器实际脉宽 {:.3f} ms、周期 {:.3f} ms（所设脉宽 {:.3f} ms、周期 {:.3f} ms）{}",
      headline, reading_words(nplc), made.on_ms, made.period_ms, on_ms, period, kNotCounted);
}

}  // namespace

double reading_ms(double nplc) { return integration_ms(1, nplc); }

MadePulse made_pulse(double on_ms, double off_ms, const std::vector<SampleInstant>& instants,
                     double reading) {
  double at = 0;  // where the instrument is in the pulse: when its last reading ends
  for (double instant : phase_instants_ms(instants, true)) at = std::max(at, instant) + reading;
  double made_on = std::max(on_ms, at);
  at = made_on;
  for (double instant : phase_instants_ms(instants, false)) {
    at = std::max(at, on_ms + instant) + reading;
  }
  return {made_on, std::max(on_ms + off_ms, at)};
}

MadePulse made_trigger_model_pulse(double on_ms, double off_ms, std::size_t readings_per_pulse,
                                   double reading) {
  double added = static_cast<double>(readings_per_pulse) * reading;
  return {on_ms + added, on_ms + off_ms + added};
}

MadeWave made_wave(double period_ms, std::uint32_t points, double reading) {
  if (points == 0) return {0, period_ms};
  double step = std::max(period_ms / points, reading);
  return {step, std::max(period_ms, step * points)};
}

std::optional<std::string> script_pulse_notice(double on_ms, double off_ms,
                                               const std::vector<SampleInstant>& instants,
                                               double nplc) {
  return pulse_notice("读数放不进所设脉冲", on_ms, off_ms,
                      made_pulse(on_ms, off_ms, instants, reading_ms(nplc)), nplc);
}

std::optional<std::string> trigger_model_pulse_notice(double on_ms, double off_ms,
                                                      std::size_t readings_per_pulse, double nplc) {
  return pulse_notice("2450 触发模型逐块执行，读数时间加在所设脉冲上", on_ms, off_ms,
                      made_trigger_model_pulse(on_ms, off_ms, readings_per_pulse, reading_ms(nplc)),
                      nplc);
}

std::optional<std::string> wave_notice(double period_ms, std::uint32_t points, double nplc) {
  auto made = made_wave(period_ms, points, reading_ms(nplc));
  if (!longer(made.period_ms, period_ms)) return std::nullopt;
  double step = points == 0 ? period_ms : period_ms / points;
  return fmt::format(
      "读数放不进所设波形：{}，每周期 {} 点，仪器实际每点 {:.3f} ms、周期 {:.3f} ms（所设每点 "
      "{:.3f} ms、周期 {:.3f} ms）{}",
      reading_words(nplc), points, made.step_ms, made.period_ms, step, period_ms, kNotCounted);
}

}  // namespace halvora::source_meter
