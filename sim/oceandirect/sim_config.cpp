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
  if (d.pixels < 1 || d.pixels > 100000) throw std::invalid_argument("pixels");
  d.coefficients = j.value("coefficients", d.coefficients);
  if (d.coefficients.empty() || d.coefficients.size() > 8) {
    throw std::invalid_argument("coefficients");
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

std::optional<std::vector<DeviceConfig>> parse_config(const std::string& text) {
  try {
    const auto j = nlohmann::json::parse(text);
    std::vector<DeviceConfig> devices;
    for (const auto& item : j.at("devices")) {
      devices.push_back(from_json(item, static_cast<long long>(devices.size())));
    }
    return devices;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<DeviceConfig> default_config() {
  if (auto text = simcommon::config_file_text(OCEANSIM_CONFIG_ENV)) {
    if (auto devices = parse_config(*text)) return *devices;
  }
  return {DeviceConfig{}};
}

}  // namespace oceansim
