#include "sim_config.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config_file.hpp"
#include "oceansim.h"

namespace oceansim {
namespace {

DeviceConfig from_json(const nlohmann::json& j, long long position) {
  DeviceConfig d;
  d.id = j.value("id", position + 1);
  d.type = j.value("type", d.type);
  d.serial = j.value("serial", d.serial);
  d.pixels = j.value("pixels", d.pixels);
  if (d.pixels < 1 || d.pixels > 100000) throw std::invalid_argument("pixels must be 1 to 100000");
  d.coefficients = j.value("coefficients", d.coefficients);
  if (d.coefficients.empty() || d.coefficients.size() > 8) {
    throw std::invalid_argument("coefficients must hold 1 to 8 values");
  }
  d.max_counts = j.value("max_counts", d.max_counts);
  d.dark_counts = j.value("dark_counts", d.dark_counts);
  d.light_scale = j.value("light_scale", d.light_scale);
  d.min_integration_us = j.value("min_integration_us", d.min_integration_us);
  d.max_integration_us = j.value("max_integration_us", d.max_integration_us);
  d.has_tec = j.value("tec", d.has_tec);
  d.ambient_celsius = j.value("ambient_celsius", d.ambient_celsius);
  return d;
}

}  // namespace

std::optional<std::vector<DeviceConfig>> parse_config(const std::string& text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::vector<DeviceConfig>> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  auto read = simcommon::read_device_list<DeviceConfig>(
      text, why, [](const nlohmann::json& item, std::size_t index) {
        return from_json(item, static_cast<long long>(index));
      });
  if (!read) return std::nullopt;
  auto devices = std::move(*read);
  // The library addresses devices by id: two with one id could not be told apart.
  for (size_t i = 0; i < devices.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (devices[k].id == devices[i].id) {
        return refuse("two devices with id " + std::to_string(devices[i].id));
      }
    }
  }
  return devices;
}

std::vector<DeviceConfig> default_config() {
  return simcommon::configured_devices<std::vector<DeviceConfig>>(
      "oceandirect-sim", OCEANSIM_CONFIG_ENV,
      [](const std::string& text, std::string* why) { return parse_config(text, why); },
      [] { return std::vector<DeviceConfig>{DeviceConfig{}}; });
}

}  // namespace oceansim
