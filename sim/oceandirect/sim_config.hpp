// What one simulated Ocean spectrometer is: its id, type, serial, detector and TEC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oceansim {

struct DeviceConfig {
  long long id = 1;
  std::string type = "OSIM-2048";
  std::string serial = "OS2048A0001";
  int pixels = 2048;
  // Wavelength of pixel p: c0 + c1 p + c2 p^2 + c3 p^3 (nm).
  std::vector<double> coefficients = {340.0, 0.37, -1.5e-5, 0.0};
  double max_counts = 65535.0;  // detector full scale; brighter pixels saturate
  double dark_counts = 1500.0;
  double light_scale = 1.0;  // counts of the lamp per 10 ms, relative
  std::uint32_t min_integration_us = 1000;
  std::uint32_t max_integration_us = 65000000;
  bool has_tec = true;
  double ambient_celsius = 22.0;
};

// The devices of a configuration text, or nothing when it is refused, with the reason in `why`.
std::optional<std::vector<DeviceConfig>> parse_config(const std::string& json,
                                                      std::string* why = nullptr);
// The devices of the file the environment names; none, said on standard error, when that file
// is refused; one device when the variable is unset.
std::vector<DeviceConfig> default_config();

}  // namespace oceansim
