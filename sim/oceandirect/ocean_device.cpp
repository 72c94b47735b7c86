#include "ocean_device.hpp"

#include <algorithm>
#include <cmath>

#include "spectrum_tally.hpp"

namespace oceansim {
namespace {

constexpr double kReferenceUs = 10000.0;  // lamp counts below are per 10 ms
constexpr double kTecTimeConstantS = 8.0;
constexpr double kStableWithinC = 0.2;

// A lamp continuum with three emission lines, by position across the detector.
double lamp(double x) {
  double counts = 9000.0 * std::exp(-std::pow((x - 0.5) / 0.28, 2));
  const double lines[][2] = {{0.18, 24000.0}, {0.52, 40000.0}, {0.77, 15000.0}};
  for (const auto& [pos, height] : lines)
    counts += height * std::exp(-std::pow((x - pos) / 0.005, 2));
  return counts;
}

}  // namespace

OceanDevice::OceanDevice(DeviceConfig config)
    : config_(std::move(config)),
      rng_(static_cast<std::uint32_t>(config_.id * 2654435761u)),
      temperature_(config_.ambient_celsius) {}

std::vector<double> OceanDevice::wavelengths() const {
  std::vector<double> out(static_cast<std::size_t>(config_.pixels));
  for (int p = 0; p < config_.pixels; ++p) {
    double value = 0.0;
    double power = 1.0;
    for (double c : config_.coefficients) {
      value += c * power;
      power *= p;
    }
    out[static_cast<std::size_t>(p)] = value;
  }
  return out;
}

Spectrum OceanDevice::acquire() {
  simcommon::count_spectrum();
  const std::size_t n = static_cast<std::size_t>(config_.pixels);
  const double scale = config_.light_scale * integration_us / kReferenceUs;
  const int scans = std::max(1, scans_to_average);
  std::normal_distribution<double> unit(0.0, 1.0);
  Spectrum s;
  s.counts.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = n > 1 ? double(i) / double(n - 1) : 0.0;
    const double mean = config_.dark_counts + scale * lamp(x);
    const double sigma = (std::sqrt(std::max(mean, 1.0)) + 6.0) / std::sqrt(double(scans));
    double v = mean + sigma * unit(rng_);
    if (v >= config_.max_counts) {
      v = config_.max_counts;
      s.saturated = true;
    }
    s.counts[i] = std::max(v, 0.0);
  }
  if (boxcar_width > 0) {
    std::vector<double> smoothed(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t lo = i >= std::size_t(boxcar_width) ? i - boxcar_width : 0;
      const std::size_t hi = std::min(n - 1, i + std::size_t(boxcar_width));
      double sum = 0.0;
      for (std::size_t k = lo; k <= hi; ++k) sum += s.counts[k];
      smoothed[i] = sum / double(hi - lo + 1);
    }
    s.counts.swap(smoothed);
  }
  last_saturated = saturation_check && s.saturated;
  return s;
}

void OceanDevice::advance(double seconds) {
  if (seconds <= 0.0) return;
  const double target = tec_enabled ? setpoint : config_.ambient_celsius;
  temperature_ = target + (temperature_ - target) * std::exp(-seconds / kTecTimeConstantS);
}

bool OceanDevice::tec_stable() const {
  return tec_enabled && std::fabs(temperature_ - setpoint) < kStableWithinC;
}

}  // namespace oceansim
