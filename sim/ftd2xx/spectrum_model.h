// Light the simulated detector sees: a lamp continuum with a few emission lines over a dark
// level, scaled by integration time, with shot noise that averaging reduces.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ftsim {

class SpectrumModel {
 public:
  explicit SpectrumModel(uint32_t seed) : rng_(seed) {}
  std::vector<uint16_t> acquire(const std::vector<double>& wavelengths, uint32_t integration_us,
                                int averages);

 private:
  std::mt19937 rng_;
};

}  // namespace ftsim
