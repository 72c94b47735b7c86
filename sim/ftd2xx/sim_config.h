// What one simulated spectrometer is: identity, family, pixels and wavelength table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ftsim {

enum class Family { Uvvis, Nir };

struct DeviceConfig {
  std::string chip_serial = "TX000001";
  std::string description = "Tolvex UV-VIS Spectrometer";
  Family family = Family::Uvvis;
  std::string model = "QUZ-UV2048";
  std::string serial = "QZ2401000001";
  std::string detector_serial = "DET00001";
  std::string hardware_version = "NIR-HW 1.3";  // NIR reply text; UV-VIS uses hardware_bytes
  uint8_t hardware_bytes[4] = {0x01, 0x02, 0x0A, 0xFF};
  uint8_t nir_model_type = 3;
  uint16_t nir_model_code = 0x1234;
  uint32_t usb_id = 0x04036001;
  int pixels = 2048;
  std::vector<double> wavelengths;  // one per pixel
  double temperature_c = 25.0;
  // When set, every exposure takes this long whatever the integration time (benchmarks that
  // want the host's own cost without the device's wait).
  std::optional<uint64_t> exposure_us;
};

// A fault of one device as a configuration names it (`"fault"` and `"fault_arg"` of its entry).
struct FaultConfig {
  int fault = 0;  // an FtsimFault
  int arg = 0;
};

// The devices of a configuration text, or nothing when it is refused, with the reason in `why`.
std::optional<std::vector<DeviceConfig>> parse_config(const std::string& json,
                                                      std::string* why = nullptr);
// The fault of each device of a configuration text, in list order, or nothing when the text is
// not valid or names a fault that does not exist.
std::optional<std::vector<FaultConfig>> parse_faults(const std::string& json);
// The devices of the file the environment names; none, said on standard error, when that file
// is refused; one UV-VIS device when the variable is unset.
std::vector<DeviceConfig> default_config();

}  // namespace ftsim
