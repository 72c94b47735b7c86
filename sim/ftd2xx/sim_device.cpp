#include "sim_device.h"

#include <functional>
#include <string>

#include "spectrum_tally.hpp"

namespace ftsim {

const uint8_t kFirmwareFlashUnlock = 0x5A;
const uint32_t kFirmwareResetRequest = 0x52535421;

std::unique_ptr<Device> make_uvvis_device(const DeviceConfig& cfg);
std::unique_ptr<Device> make_nir_device(const DeviceConfig& cfg);

Device::Device(DeviceConfig cfg)
    : cfg_(std::move(cfg)),
      model_(static_cast<uint32_t>(std::hash<std::string>{}(cfg_.chip_serial))) {}

std::vector<uint16_t> Device::acquire() {
  exposure_us_ =
      cfg_.exposure_us.value_or(uint64_t{integration_us_} * (average_ == 0 ? 1 : average_));
  simcommon::count_spectrum();
  return model_.acquire(cfg_.wavelengths, integration_us_, average_);
}

std::unique_ptr<Device> make_device(const DeviceConfig& cfg) {
  return cfg.family == Family::Nir ? make_nir_device(cfg) : make_uvvis_device(cfg);
}

}  // namespace ftsim
