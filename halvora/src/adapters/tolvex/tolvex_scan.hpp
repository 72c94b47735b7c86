#pragma once
// Listing the maker's spectrometers: the FTDI driver's device list, each device with the maker's
// USB identifiers briefly opened through the device library; the library's own discovery when
// the driver list cannot be had.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/tolvex/tolvex_sdk.hpp"

namespace halvora::tolvex {

inline constexpr std::uint32_t kMakerUsbId = 0x04036001;

struct FtdiDescriptor {
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t loc = 0;
  std::string chip_serial;
  std::string description;
};

SdkResult<std::vector<models::DeviceEntry>> enumerate_ftdi_devices(const TolvexSdk& sdk);

std::optional<std::filesystem::path> pick_ftd2xx_path(
    const std::vector<std::filesystem::path>& candidates);

SdkResult<std::vector<models::DeviceEntry>> probe_ftdi_descriptors(
    const SdkResult<std::vector<FtdiDescriptor>>& descriptors, const TolvexSdk& sdk);

// Nothing (skip), a failure kind, or the entry of the device.
std::optional<SdkResult<models::DeviceEntry>> probe_device_by_chip_serial(
    const TolvexSdk& sdk, const std::string& chip_serial);

models::DeviceEntry configured_device_entry(const std::string& serial);

}  // namespace halvora::tolvex
