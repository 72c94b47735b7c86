// One simulated Ocean spectrometer: acquisition settings, spectra that follow them, a
// saturation check and a TEC that moves toward its setpoint as simulated time passes.
#pragma once

#include <random>
#include <vector>

#include "sim_config.hpp"

namespace oceansim {

struct Spectrum {
  std::vector<double> counts;
  bool saturated = false;
};

class OceanDevice {
 public:
  explicit OceanDevice(DeviceConfig config);

  const DeviceConfig& config() const { return config_; }
  std::vector<double> wavelengths() const;
  // A spectrum with the current settings.
  Spectrum acquire();

  bool open = false;
  // Unplugged: the probe does not find it and calls on its id fail; plugged back in it is
  // found again, closed, as a fresh enumeration finds it.
  bool attached = true;
  std::uint32_t integration_us = 100000;
  int scans_to_average = 1;
  int boxcar_width = 0;
  bool saturation_check = false;
  bool last_saturated = false;

  // TEC
  void advance(double seconds);
  double temperature() const { return temperature_; }
  double setpoint = 20.0;  // exactly as last received
  bool tec_enabled = false;
  bool tec_stable() const;

 private:
  DeviceConfig config_;
  std::mt19937 rng_;
  double temperature_;
};

}  // namespace oceansim
