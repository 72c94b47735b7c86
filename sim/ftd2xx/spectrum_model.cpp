#include "spectrum_model.h"

#include <algorithm>
#include <cmath>

namespace ftsim {
namespace {

constexpr double kDarkCounts = 500.0;
constexpr double kReferenceUs = 10000.0;  // counts below are per 10 ms of light

double light(double nm, double lo, double hi) {
  const double span = hi > lo ? hi - lo : 1.0;
  const double x = (nm - lo) / span;
  double counts = 8000.0 * std::exp(-std::pow((x - 0.55) / 0.3, 2));  // lamp continuum
  const double lines[][2] = {{0.2, 20000.0}, {0.47, 35000.0}, {0.81, 12000.0}};
  for (const auto& [pos, height] : lines) {
    counts += height * std::exp(-std::pow((x - pos) / 0.004, 2));
  }
  return counts;
}

}  // namespace

std::vector<uint16_t> SpectrumModel::acquire(const std::vector<double>& wavelengths,
                                             uint32_t integration_us, int averages) {
  std::vector<uint16_t> out(wavelengths.size());
  if (wavelengths.empty()) return out;
  const auto [lo_it, hi_it] = std::minmax_element(wavelengths.begin(), wavelengths.end());
  const double scale = integration_us / kReferenceUs;
  const int n = std::max(1, averages);
  std::normal_distribution<double> unit(0.0, 1.0);
  for (size_t i = 0; i < wavelengths.size(); ++i) {
    const double mean = kDarkCounts + scale * light(wavelengths[i], *lo_it, *hi_it);
    const double sigma = (std::sqrt(std::max(mean, 1.0)) + 4.0) / std::sqrt(double(n));
    const double v = std::clamp(mean + sigma * unit(rng_), 0.0, 65535.0);
    out[i] = static_cast<uint16_t>(std::lround(v));
  }
  return out;
}

}  // namespace ftsim
