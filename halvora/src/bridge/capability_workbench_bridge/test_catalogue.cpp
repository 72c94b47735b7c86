#include "bridge/capability_workbench_bridge/test_catalogue.hpp"

#include <algorithm>

#include "bridge/capability_bridge/capability_matrix.hpp"

namespace halvora::capability_workbench_bridge {

namespace {

using models::BridgeCapabilityLevel;
using models::BridgeCommand;
using models::VendorKind;

struct Row {
  const char* key;
  const char* label;
  BridgeCapabilityLevel level;
  BridgeCommand capability;
  const char* ns;  // level 3 only
  const char* notes;
  // False for a test the bridge has no runtime entry for: it names no vendor, so the runner
  // answers it unsupported on every device instead of failing it.
  bool runs = true;
};

// A test names the vendors that the capability matrix lists for its capability, so the workbench
// and the capability view cannot disagree about who offers what.
std::vector<VendorKind> vendors_of(BridgeCommand capability) {
  const auto& matrix = capability_bridge::capability_matrix();
  auto entry = std::find_if(matrix.begin(), matrix.end(),
                            [&](const auto& e) { return e.capability == capability; });
  return entry == matrix.end() ? std::vector<VendorKind>{} : entry->supported_vendors;
}

constexpr const char* kCore = "必选共性能力";
constexpr const char* kCoreWriteBack = "必选共性能力，按安全同值写回测试";
constexpr const char* kOptional = "可选扩展能力";
constexpr const char* kOptionalWriteBack = "可选扩展能力，读取当前值后同值写回";
constexpr const char* kOptionalNoEntry = "可选扩展能力，当前桥接未提供独立运行时入口";
constexpr const char* kVendor = "厂商专有能力";
constexpr const char* kVendorNoEntry = "厂商专有能力，当前桥接未提供独立运行时入口";

}  // namespace

std::vector<models::CapabilityTestDefinition> capability_test_definitions() {
  const auto l1 = BridgeCapabilityLevel::level1;
  const auto l2 = BridgeCapabilityLevel::level2;
  const auto l3 = BridgeCapabilityLevel::level3;
  using C = BridgeCommand;
  const Row rows[] = {
      {"scan_devices", "扫描设备", l1, C::ScanDevices, nullptr, kCore},
      {"open_device", "打开设备", l1, C::OpenDevice, nullptr, kCore},
      {"close_device", "关闭设备", l1, C::CloseDevice, nullptr, kCore},
      {"get_device_model", "获取设备型号", l1, C::GetDeviceModel, nullptr, kCore},
      {"get_serial_number", "获取设备序列号", l1, C::GetSerialNumber, nullptr, kCore},
      {"get_integration_time", "获取积分时间", l1, C::GetIntegrationTime, nullptr, kCore},
      {"set_integration_time", "设置积分时间", l1, C::SetIntegrationTime, nullptr, kCoreWriteBack},
      {"get_average_count", "获取平均次数", l1, C::GetAverageCount, nullptr, kCore},
      {"set_average_count", "设置平均次数", l1, C::SetAverageCount, nullptr, kCoreWriteBack},
      {"get_smoothing_width", "获取平滑宽度", l1, C::GetSmoothingWidth, nullptr, kCore},
      {"set_smoothing_width", "设置平滑宽度", l1, C::SetSmoothingWidth, nullptr, kCoreWriteBack},
      {"get_wavelengths", "获取波长数组", l1, C::GetWavelengths, nullptr, kCore},
      {"get_spectrum_intensities", "获取光谱强度数组", l1, C::GetSpectrumIntensities, nullptr,
       kCore},
      {"acquire_spectrum_once", "单次采集", l1, C::AcquireSpectrumOnce, nullptr, kCore},
      {"get_pixel_count", "获取像素数", l2, C::GetPixelCount, nullptr, kOptional},
      {"get_wavelength_coefficients", "获取波长标定系数", l2, C::GetWavelengthCoefficients, nullptr,
       kOptional},
      {"get_temperature", "温度读取", l2, C::GetTemperature, nullptr, kOptional},
      {"saturation_check_enabled", "饱和检查开关", l2, C::SetSaturationCheckEnabled, nullptr,
       kOptionalWriteBack},
      {"saturation_state", "饱和状态查询", l2, C::GetSaturationState, nullptr, kOptional},
      {"tec_enabled", "TEC 启停", l2, C::SetTecEnabled, nullptr, kOptionalWriteBack},
      {"tec_setpoint", "TEC 设定温度", l2, C::SetTecTemperatureSetpoint, nullptr,
       kOptionalWriteBack},
      {"tec_stable_state", "TEC 稳定状态", l2, C::GetTecStableState, nullptr, kOptional},
      {"selected_range_acquisition", "选区采集", l2, C::SelectedRangeAcquisition, nullptr,
       kOptional},
      {"persistent_settings", "持久化参数读取与写入", l2, C::PersistentSettings, nullptr,
       kOptionalNoEntry, false},
      {"tolvex_xenon_pulse", "Tolvex Xenon 脉冲", l3, C::TolvexXenonControl, "tolvex.xenon",
       kVendor},
      {"tolvex_xenon_mode", "Tolvex Xenon 模式", l3, C::TolvexXenonControl, "tolvex.xenon",
       kVendor},
      {"tolvex_external_trigger", "Tolvex 外部触发", l3, C::TolvexExternalTrigger, "tolvex.trigger",
       kVendor},
      {"tolvex_dac", "Tolvex DAC", l3, C::TolvexDacControl, "tolvex.dac", kVendor},
      {"tolvex_flash", "Tolvex Flash", l3, C::TolvexFlashStorage, "tolvex.flash", kVendor},
      {"tolvex_serial_number", "Tolvex 序列号", l3, C::TolvexSerialConfig, "tolvex.serial",
       kVendor},
      {"ocean_tec_fine_control", "Ocean TEC 细粒度控制", l3, C::OceanTecAdvanced, "ocean.tec",
       kVendor},
      // Shares its capability with the fine TEC control, which Ocean devices do offer.
      {"ocean_advanced_spectrum_state", "Ocean 高级光谱状态能力", l3, C::OceanTecAdvanced,
       "ocean.tec", kVendorNoEntry, false},
  };
  std::vector<models::CapabilityTestDefinition> definitions;
  definitions.reserve(std::size(rows));
  for (const Row& r : rows) {
    definitions.push_back({r.key, r.label, r.level, r.capability,
                           r.ns ? std::optional<std::string>(r.ns) : std::nullopt,
                           r.runs ? vendors_of(r.capability) : std::vector<VendorKind>{}, r.notes});
  }
  return definitions;
}

}  // namespace halvora::capability_workbench_bridge
