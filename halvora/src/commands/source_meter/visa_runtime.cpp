#include "commands/source_meter/visa_runtime.hpp"

#include <array>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "commands/source_meter/communication_log.hpp"
#include "platform/library_search.hpp"

namespace halvora::source_meter {

namespace {

constexpr const char* kNotFoundMessage =
    "未找到 VISA 运行库。请安装 NI-VISA、Keithley I/O Layer 或 Keysight IO Libraries。";

template <class F>
bool resolve(const platform::DynamicLibrary& library, const char* name, F& slot,
             std::string& error) {
  auto symbol = library.symbol(name);
  if (symbol.address == nullptr) {
    error = std::string(name) + ": " + symbol.error;
    return false;
  }
  slot = reinterpret_cast<F>(symbol.address);
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

}  // namespace

std::vector<std::string> visa_library_candidates() {
  static constexpr std::array<std::string_view, 7> kInstallDirs = {
      "/usr/lib/x86_64-linux-gnu",      // NI-VISA packages (Debian/Ubuntu)
      "/usr/lib64",                     // NI-VISA packages (RHEL/openSUSE)
      "/usr/local/vxipnp/linux/lib64",  // IVI VXIplug&play layout
      "/usr/local/vxipnp/linux/lib",
      "/opt/keysight/iolibs",  // Keysight IO Libraries
      "/opt/rsvisa/lib",       // R&S VISA
      "/usr/lib",
  };
  return platform::vendor_library_candidates("libvisa.so", kInstallDirs);
}

Result<VisaRuntime> load_visa_library() {
  // Never destroyed: the library stays loaded while anything of the program may still call it.
  static auto* loaded = new std::optional<VisaRuntime>();
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  if (loaded->has_value()) return **loaded;
  auto found = load_visa_library_from(visa_library_candidates());
  if (found) loaded->emplace(found.value());
  return found;
}

Result<VisaRuntime> load_visa_library_from(const std::vector<std::string>& candidates) {
  std::vector<std::string> failures;
  bool load_failed = false;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) continue;  // no such file, or no access

    auto opened = platform::DynamicLibrary::open(path);
    if (auto* why = std::get_if<std::string>(&opened)) {
      // One unusable library (a 32-bit build, a broken file) must not hide a working one.
      failures.push_back("无法加载 VISA 运行库 " + path + "：" + *why);
      load_failed = true;
      continue;
    }
    auto& library = std::get<platform::DynamicLibrary>(opened);
    VisaFunctions fn;
    std::string error;
    bool ok = resolve(library, "viOpenDefaultRM", fn.viOpenDefaultRM, error) &&
              resolve(library, "viOpen", fn.viOpen, error) &&
              resolve(library, "viClose", fn.viClose, error) &&
              resolve(library, "viSetAttribute", fn.viSetAttribute, error) &&
              resolve(library, "viWrite", fn.viWrite, error) &&
              resolve(library, "viRead", fn.viRead, error) &&
              resolve(library, "viFindRsrc", fn.viFindRsrc, error) &&
              resolve(library, "viFindNext", fn.viFindNext, error) &&
              resolve(library, "viClear", fn.viClear, error);
    if (!ok) {
      failures.push_back(path + " 缺少必要 VISA 函数：" + error);
      continue;  // the library is released as `opened` goes
    }
    // A library without the go-to-local call still serves every other operation.
    if (auto ren = library.symbol("viGpibControlREN"); ren.address != nullptr) {
      fn.viGpibControlREN = reinterpret_cast<decltype(fn.viGpibControlREN)>(ren.address);
    }
    source_meter_log("info", std::nullopt, "load-visa", "已加载 VISA 运行库 " + path);
    return VisaRuntime(std::move(library), fn);
  }
  if (failures.empty())
    return SourceMeterFailure::of(SourceMeterErrorCode::VisaNotFound, kNotFoundMessage);
  return SourceMeterFailure::of(
      load_failed ? SourceMeterErrorCode::VisaLoadFailed : SourceMeterErrorCode::VisaNotFound,
      join(failures));
}

}  // namespace halvora::source_meter
