#include "bridge/capability_bridge/capability_matrix.hpp"

#include <algorithm>
#include <string>

namespace halvora::capability_bridge {

namespace {

using models::BridgeCommand;
using models::CapabilityMatrixEntry;
using models::CapabilityTier;
using models::VendorKind;

std::vector<CapabilityMatrixEntry> build_matrix() {
  const std::vector<VendorKind> both{VendorKind::Ocean, VendorKind::Tolvex};
  const std::vector<VendorKind> ocean{VendorKind::Ocean};
  const std::vector<VendorKind> tolvex{VendorKind::Tolvex};
  auto entry = [](BridgeCommand c, CapabilityTier tier, std::vector<VendorKind> vendors,
                  std::string notes) {
    return CapabilityMatrixEntry{std::move(vendors), std::move(notes), tier, c};
  };
  std::vector<CapabilityMatrixEntry> m;
  for (std::size_t i = 0; i < models::kBridgeCommandCount; ++i) {
    auto c = static_cast<BridgeCommand>(i);
    if (c <= BridgeCommand::AcquireSpectrumOnce) {
      m.push_back(entry(c, CapabilityTier::Core, both, "必选共性能力"));
    } else if (c <= BridgeCommand::GetTecStableState) {
      m.push_back(entry(c, CapabilityTier::Optional, ocean, "可选扩展能力"));
    } else if (c <= BridgeCommand::PersistentSettings) {
      // No adapter acquires a selected range or keeps settings on the device through this
      // bridge: listing a vendor would promise what every device refuses.
      m.push_back(entry(c, CapabilityTier::Optional, {}, "可选扩展能力"));
    } else {
      m.push_back(entry(c, CapabilityTier::Extension,
                        c == BridgeCommand::OceanTecAdvanced ? ocean : tolvex, "厂商专有能力"));
    }
  }
  auto at = [&m](BridgeCommand c) -> CapabilityMatrixEntry& {
    return m[static_cast<std::size_t>(c)];
  };
  at(BridgeCommand::GetPixelCount).notes = "像素数为可选能力，不支持时统一返回 UnsupportedFeature";
  // The Tolvex adapter reads the coefficients from the device library.
  at(BridgeCommand::GetWavelengthCoefficients).supported_vendors = both;
  at(BridgeCommand::GetWavelengthCoefficients).notes =
      "标定系数由 Ocean 与 Tolvex 提供真实 optional 桥接；设备不支持时统一返回 UnsupportedFeature";
  at(BridgeCommand::GetTemperature).notes =
      "温度读取当前仅由 Ocean 提供真实 optional 桥接；Tolvex 必须统一返回 UnsupportedFeature";
  at(BridgeCommand::GetSaturationCheckEnabled).notes = "饱和检查开关读取按可选能力建模";
  at(BridgeCommand::GetSaturationState).notes = "饱和状态查询按可选能力建模";
  at(BridgeCommand::GetTecTemperature).notes = "TEC 当前温度读取按可选能力建模";
  at(BridgeCommand::GetTecEnabled).notes = "TEC 启停读取按可选能力建模";
  at(BridgeCommand::GetTecStableState).notes = "TEC 稳定状态按可选能力建模";
  return m;
}

}  // namespace

const std::vector<CapabilityMatrixEntry>& capability_matrix() {
  static const std::vector<CapabilityMatrixEntry> matrix = build_matrix();
  return matrix;
}

models::CapabilityRow capability_row_for(const std::vector<CapabilityMatrixEntry>& matrix,
                                         VendorKind vendor, device_bridge::DeviceAdapter& adapter,
                                         const OptionalCapabilityInfo& member) {
  models::CapabilityRow row{std::string(member.key),
                            std::string(member.label),
                            member.capability,
                            CapabilityTier::Optional,
                            false,
                            ""};
  auto entry = std::find_if(matrix.begin(), matrix.end(), [&](const CapabilityMatrixEntry& e) {
    return e.capability == member.capability;
  });
  if (entry == matrix.end()) return row;
  row.tier = entry->tier;
  row.notes = entry->notes;
  const auto& vendors = entry->supported_vendors;
  if (std::find(vendors.begin(), vendors.end(), vendor) != vendors.end()) {
    row.supported = read_optional_capability(adapter, member.member).offered();
  }
  return row;
}

models::BridgeResponse<std::vector<models::CapabilityRow>> active_device_capabilities(
    device_bridge::SharedAppService& service) {
  return rows_of_active_device<models::CapabilityRow>(
      service, [](VendorKind vendor, device_bridge::DeviceAdapter& adapter,
                  const OptionalCapabilityInfo& member) {
        return capability_row_for(capability_matrix(), vendor, adapter, member);
      });
}

}  // namespace halvora::capability_bridge
