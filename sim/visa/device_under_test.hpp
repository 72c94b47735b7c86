#pragma once
// The device wired to the simulated terminals: a resistor or a diode.
#include <string>

namespace visa_sim {

struct DeviceUnderTest {
  enum class Kind { Resistor, Diode } kind = Kind::Resistor;
  // Not 1 kOhm: there volts and milliamperes are the same number and hide a unit mix-up.
  double ohms = 4700;
  double saturation_current = 1e-12;  // A
  double ideality = 1.5;
  double thermal_voltage = 0.025852;  // V at 300 K

  double current_at(double volts) const;
  double voltage_at(double amps) const;
};

}  // namespace visa_sim
