#include "sim_config.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config_file.hpp"

#include "ftsim.h"

namespace ftsim {
namespace {

void fill_linear_table(DeviceConfig& d, double lo, double hi) {
  d.wavelengths.resize(static_cast<size_t>(d.pixels));
  for (int i = 0; i < d.pixels; ++i) {
    d.wavelengths[static_cast<size_t>(i)] = d.pixels > 1 ? lo + (hi - lo) * i / (d.pixels - 1) : lo;
  }
}

DeviceConfig from_json(const nlohmann::json& j) {
  DeviceConfig d;
  const bool nir = j.value("family", std::string("uvvis")) == "nir";
  if (nir) {
    d.family = Family::Nir;
    d.description = "Tolvex NIR Spectrometer";
    d.model = "NIR";
    d.serial = "NIR";
    d.pixels = 512;
  }
  d.chip_serial = j.value("chip_serial", d.chip_serial);
  d.description = j.value("description", d.description);
  d.model = j.value("model", d.model);
  d.serial = j.value("serial", d.serial);
  d.detector_serial = j.value("detector_serial", d.detector_serial);
  d.hardware_version = j.value("hardware_version", d.hardware_version);
  d.nir_model_type = j.value("nir_model_type", d.nir_model_type);
  d.nir_model_code = j.value("nir_model_code", d.nir_model_code);
  d.usb_id = j.value("usb_id", d.usb_id);
  d.pixels = j.value("pixels", d.pixels);
  // The device reports its pixel count in 16 bits.
  if (d.pixels < 1 || d.pixels > 65535) throw std::invalid_argument("pixels must be 1 to 65535");
  d.temperature_c = j.value("temperature_c", d.temperature_c);
  if (j.contains("exposure_us")) d.exposure_us = j.at("exposure_us").get<uint64_t>();
  if (j.contains("wavelengths")) {
    d.wavelengths = j.at("wavelengths").get<std::vector<double>>();
    if (d.wavelengths.empty() || d.wavelengths.size() > 65535) {
      throw std::invalid_argument("wavelengths must hold 1 to 65535 values");
    }
    d.pixels = static_cast<int>(d.wavelengths.size());
  } else {
    fill_linear_table(d, j.value("wavelength_min_nm", nir ? 900.0 : 190.0),
                      j.value("wavelength_max_nm", nir ? 1700.0 : 1100.0));
  }
  return d;
}

}  // namespace

std::optional<std::vector<DeviceConfig>> parse_config(const std::string& text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::vector<DeviceConfig>> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  auto read = simcommon::read_device_list<DeviceConfig>(
      text, why, [](const nlohmann::json& item, std::size_t) { return from_json(item); });
  if (!read) return std::nullopt;
  auto devices = std::move(*read);
  // A fault the simulator does not know would leave the device without the fault it was meant
  // to have.
  if (!parse_faults(text)) return refuse("a fault or fault_arg it does not know");
  // Chips are told apart by serial; two with one serial would make opening by serial a guess.
  for (size_t i = 0; i < devices.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (devices[k].chip_serial == devices[i].chip_serial) {
        return refuse("two devices with chip serial " + devices[i].chip_serial);
      }
    }
  }
  return devices;
}

std::optional<std::vector<FaultConfig>> parse_faults(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {
      {"none", FTSIM_FAULT_NONE},
      {"no_reply", FTSIM_FAULT_NO_REPLY},
      {"bad_crc", FTSIM_FAULT_BAD_CRC},
      {"short_reply", FTSIM_FAULT_SHORT_REPLY},
      {"reply_code", FTSIM_FAULT_REPLY_CODE},
      {"unplugged", FTSIM_FAULT_UNPLUGGED},
      {"status_busy", FTSIM_FAULT_STATUS_BUSY},
      {"status_failed", FTSIM_FAULT_STATUS_FAILED},
  };
  try {
    const auto j = nlohmann::json::parse(text);
    std::vector<FaultConfig> faults;
    for (const auto& item : j.at("devices")) {
      FaultConfig f;
      const std::string name = item.value("fault", std::string("none"));
      const auto known = std::find_if(std::begin(kNames), std::end(kNames),
                                      [&](const auto& n) { return name == n.first; });
      if (known == std::end(kNames)) return std::nullopt;
      f.fault = known->second;
      f.arg = item.value("fault_arg", 0);
      faults.push_back(f);
    }
    return faults;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::vector<DeviceConfig> default_config() {
  return simcommon::configured_devices<std::vector<DeviceConfig>>(
      "ftd2xx-sim", FTSIM_CONFIG_ENV,
      [](const std::string& text, std::string* why) { return parse_config(text, why); },
      [] {
        DeviceConfig d;
        fill_linear_table(d, 190.0, 1100.0);
        return std::vector<DeviceConfig>{d};
      });
}

}  // namespace ftsim
