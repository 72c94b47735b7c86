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

std::optional<std::string> made_pulse_notice(double on_ms, double off_ms,
                                             const std::vector<SampleInstant>& instants,
                                             double nplc) {
  double reading = reading_ms(nplc);
  auto made = made_pulse(on_ms, off_ms, instants, reading);
  double period = on_ms + off_ms;
  if (made.on_ms <= on_ms + kSameMs && made.period_ms <= period + kSameMs) return std::nullopt;
  return fmt::format(
      "读数放不进所设脉冲：每次读数 {:g} ms（NPLC {:g}，按 50 Hz 电源），仪器实际脉宽 {:.3f} "
      "ms、周期 {:.3f} ms（所设脉宽 {:.3f} ms、周期 {:.3f} ms）；行时间为仪器计时器的读数开始时刻",
      reading, nplc, made.on_ms, made.period_ms, on_ms, period);
}

}  // namespace halvora::source_meter
