// A simulated spectrometer behind one FTDI chip: it answers request frames with reply frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim_config.h"
#include "spectrum_model.h"

namespace ftsim {

// The byte that opens flash writes and the word that requests a reset, as this firmware
// defines them (sim_device.cpp); the library under test must send the same on its own.
extern const uint8_t kFirmwareFlashUnlock;
extern const uint32_t kFirmwareResetRequest;

class Device {
 public:
  explicit Device(DeviceConfig cfg);
  virtual ~Device() = default;

  // Answers one request frame; empty when the device stays silent.
  virtual std::vector<uint8_t> handle(const std::vector<uint8_t>& request) = 0;
  // Rewrites a reply's code (UV-VIS) or acknowledge byte (NIR), keeping its CRC right.
  virtual void force_reply_code(std::vector<uint8_t>& reply, uint8_t code) = 0;

  const DeviceConfig& config() const { return cfg_; }
  // Exposure time the last request started, in microseconds (the reply waits for it).
  uint64_t exposure_us() const { return exposure_us_; }
  void clear_exposure() { exposure_us_ = 0; }

  bool status_busy_fault = false;
  bool status_failed_fault = false;

 protected:
  std::vector<uint16_t> acquire();

  DeviceConfig cfg_;
  SpectrumModel model_;
  uint32_t integration_us_ = 10000;
  uint8_t average_ = 1;
  uint8_t level_ = 0;
  uint8_t flash_guard_ = 0;
  uint64_t exposure_us_ = 0;
  std::vector<std::vector<uint8_t>> sectors_;
};

std::unique_ptr<Device> make_device(const DeviceConfig& cfg);

}  // namespace ftsim
