#include "device_under_test.hpp"

#include <cmath>

namespace visa_sim {

double DeviceUnderTest::current_at(double volts) const {
  if (kind == Kind::Resistor) return volts / ohms;
  double x = std::min(volts / (ideality * thermal_voltage), 700.0);
  return saturation_current * std::expm1(x);
}

double DeviceUnderTest::voltage_at(double amps) const {
  if (kind == Kind::Resistor) return amps * ohms;
  // Reverse currents beyond the saturation current need an unbounded voltage; compliance
  // clamps what the caller gets.
  if (amps <= -saturation_current) return -1e6;
  return ideality * thermal_voltage * std::log1p(amps / saturation_current);
}

}  // namespace visa_sim
