/*
 * Stands in for the vendor libraries, so device commands run without hardware. The fixture
 * installs a loader that builds a FakeBackend on one of its two scripts, and opening a device
 * through that backend yields a FakeAdapter that shares the script's log. A test steers the
 * outcome by editing a script or an adapter's public fields, runs a command, then reads the
 * counters. Backends refer to the scripts inside the fixture, so the fixture must outlive their
 * use.
 */
#pragma once
// A scriptable device session and backend for tests of the device state and its commands.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/device_bridge/device_adapter.hpp"
#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/device_bridge/vendor_backends.hpp"
#include "command_runner.hpp"

namespace halvora::testing {

using namespace device_bridge;
using models::BridgeErrorKind;
using models::DeviceEntry;
using models::VendorKind;

// Held by shared pointer in the script and in the adapters it opens, so counts add up over several
// sessions and can still be read after an adapter is destroyed.
struct FakeLog {
  int close_calls = 0;
  int acquire_calls = 0;
  int extension_calls = 0;
  int resumes = 0;
  std::vector<std::uint32_t> integration_times;
};

// One object is both the session and its extension provider, so the pointer from extensions() is
// valid only while the adapter lives.
class FakeAdapter : public DeviceAdapter, public ExtensionProvider {
 public:
  FakeAdapter(std::string id, VendorKind vendor, std::shared_ptr<FakeLog> log)
      : id_(std::move(id)), vendor_(vendor), log_(std::move(log)) {}

  std::optional<BridgeErrorKind> close_error;  // the close fails with this kind when set
  // Checked before close_error, so it wins when both are set. The close then reports failure with
  // no error kind, the case in which a caller has nothing to classify.
  bool close_fails_without_kind = false;
  bool offers_extensions = true;
  // When set, its response replaces the default two-point spectrum; the call is counted either
  // way.
  std::function<BridgeResponse<models::SpectrumData>()> acquire;

  VendorKind vendor() const override { return vendor_; }
  const std::string& session_id() const override { return id_; }
  BridgeResponse<models::DeviceInfo> get_device_info() override {
    return BridgeResponse<models::DeviceInfo>::ok(vendor_, {"Fake", id_, {}, {}});
  }
  BridgeResponse<DeviceCapabilities> get_capabilities() override {
    return missing<DeviceCapabilities>();
  }
  BridgeResponse<std::uint32_t> get_integration_time() override {
    return BridgeResponse<std::uint32_t>::ok(vendor_, integration_us_);
  }
  BridgeResponse<Unit> set_integration_time(std::uint32_t us) override {
    // The value 666 makes the setter throw instead of answering with an error. The throw comes
    // before the log and the field change: after setting 20000 and then 666, the log holds only
    // 20000 and the getter still returns 20000.
    if (us == 666) throw std::runtime_error("device driver crashed");
    log_->integration_times.push_back(us);
    integration_us_ = us;
    return BridgeResponse<Unit>::ok(vendor_, {});
  }
  BridgeResponse<std::uint32_t> get_average_count() override {
    return BridgeResponse<std::uint32_t>::ok(vendor_, 1);
  }
  // Accepts the value and drops it, as set_smoothing_width does; both getters keep answering 1.
  BridgeResponse<Unit> set_average_count(std::uint32_t) override {
    return BridgeResponse<Unit>::ok(vendor_, {});
  }
  BridgeResponse<std::uint32_t> get_smoothing_width() override {
    return BridgeResponse<std::uint32_t>::ok(vendor_, 1);
  }
  BridgeResponse<Unit> set_smoothing_width(std::uint32_t) override {
    return BridgeResponse<Unit>::ok(vendor_, {});
  }
  // These points and the intensities below match the default spectrum of acquire_spectrum_once, so
  // separate reads and a single acquisition agree. Change them together.
  BridgeResponse<std::vector<double>> get_wavelengths() override {
    return BridgeResponse<std::vector<double>>::ok(vendor_, {400.0, 500.0});
  }
  BridgeResponse<std::vector<double>> get_spectrum_intensities() override {
    return BridgeResponse<std::vector<double>>::ok(vendor_, {7.0, 8.0});
  }
  BridgeResponse<models::SpectrumData> acquire_spectrum_once() override {
    // Counted before the callback runs, so an acquisition that fails or throws is counted too.
    ++log_->acquire_calls;
    if (acquire) return acquire();
    return BridgeResponse<models::SpectrumData>::ok(vendor_, {{400.0, 500.0}, {7.0, 8.0}});
  }
  BridgeResponse<models::SpectrumBenchmark> benchmark_spectrum_data(std::uint32_t) override {
    return missing<models::SpectrumBenchmark>();
  }
  BridgeResponse<std::uint32_t> get_pixel_count() override { return missing<std::uint32_t>(); }
  BridgeResponse<std::vector<double>> get_wavelength_coefficients() override {
    // Malformed on purpose: says supported while naming the feature unsupported.
    return BridgeResponse<std::vector<double>>::failure(vendor_,
                                                        BridgeErrorKind::UnsupportedFeature);
  }
  BridgeResponse<double> get_temperature() override { return missing<double>(); }
  BridgeResponse<Unit> set_saturation_check_enabled(bool) override { return missing<Unit>(); }
  BridgeResponse<bool> get_saturation_check_enabled() override { return missing<bool>(); }
  BridgeResponse<bool> get_saturation_state() override { return missing<bool>(); }
  BridgeResponse<double> get_tec_temperature() override { return missing<double>(); }
  BridgeResponse<Unit> set_tec_temperature_setpoint(double) override { return missing<Unit>(); }
  BridgeResponse<double> get_tec_temperature_setpoint() override { return missing<double>(); }
  BridgeResponse<Unit> set_tec_enabled(bool) override { return missing<Unit>(); }
  BridgeResponse<bool> get_tec_enabled() override { return missing<bool>(); }
  BridgeResponse<bool> get_tec_stable_state() override { return missing<bool>(); }
  BridgeResponse<models::SpectrumData> selected_range_acquisition(double, double) override {
    return missing<models::SpectrumData>();
  }
  ExtensionProvider* extensions() override { return offers_extensions ? this : nullptr; }
  BridgeResponse<Unit> close_device() override {
    // Counts attempts, not successes: a close scripted to fail still raises the number.
    ++log_->close_calls;
    if (close_fails_without_kind)
      return {vendor_, true, false, std::nullopt, std::nullopt, std::nullopt};
    if (close_error) return BridgeResponse<Unit>::failure(vendor_, *close_error);
    return BridgeResponse<Unit>::ok(vendor_, {});
  }
  void resume_after_scan() override { ++log_->resumes; }

  std::vector<models::ExtensionCommand> list_extension_commands() const override {
    return {{"fake.lamp", "get_mode", "Get lamp mode"}, {"fake.lamp", "set_mode", "Set lamp mode"}};
  }
  BridgeResponse<nlohmann::json> call_extension(const std::string&, const std::string& command,
                                                nlohmann::json payload) override {
    ++log_->extension_calls;
    // Echoes the command and payload so a test can see what arrived. The extension id is ignored,
    // so an id absent from the list above succeeds as well. The nested braces become a JSON object
    // because each inner pair starts with a string.
    return BridgeResponse<nlohmann::json>::ok(vendor_,
                                              {{"command", command}, {"payload", payload}});
  }

 private:
  template <class T>
  BridgeResponse<T> missing() const {
    return BridgeResponse<T>::not_offered(vendor_);
  }

  std::string id_;
  VendorKind vendor_;
  std::shared_ptr<FakeLog> log_;
  // What the getter reports until a first value is accepted.
  std::uint32_t integration_us_ = 10000;
};

// Lives outside the backend, which reads it by reference on each call, so a change made between
// two commands takes effect at the next one, even with the backend already loaded.
struct FakeBackendScript {
  std::vector<DeviceEntry> devices;
  std::optional<BridgeErrorKind> scan_error;  // supported scan without a list
  // Takes precedence over scan_error when both are set.
  bool scan_unsupported = false;
  std::optional<BridgeErrorKind> open_error;
  // Applied to every adapter this backend opens.
  std::function<void(FakeAdapter&)> prepare_adapter;
  // What happened: the selectors opened and the shutdown calls.
  std::vector<models::DeviceSelector> opened;
  int scans = 0;
  int shutdowns = 0;
  // Each script makes its own log, which keeps the two vendors' counts apart.
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
};

class FakeBackend : public VendorBackend {
 public:
  FakeBackend(VendorKind vendor, FakeBackendScript& script) : vendor_(vendor), script_(script) {}
  VendorKind vendor() const override { return vendor_; }
  std::optional<BridgeErrorKind> initialize() override { return std::nullopt; }
  std::optional<BridgeErrorKind> shutdown() override {
    ++script_.shutdowns;
    return std::nullopt;
  }
  BridgeResponse<std::vector<DeviceEntry>> scan_devices() override {
    ++script_.scans;
    if (script_.scan_unsupported) {
      return {vendor_,
              false,
              false,
              std::nullopt,
              BridgeErrorKind::UnsupportedFeature,
              models::ResponseMeta{7, "no scan here", "fake_scan", std::nullopt}};
    }
    if (script_.scan_error)
      return BridgeResponse<std::vector<DeviceEntry>>::failure(vendor_, *script_.scan_error);
    return BridgeResponse<std::vector<DeviceEntry>>::ok(vendor_, script_.devices);
  }
  BridgeResponse<AdapterBox> open_device(models::DeviceSelector selector) override {
    // Recorded before the error check, so a refused open also leaves its selector here, though no
    // adapter is made.
    script_.opened.push_back(selector);
    if (script_.open_error)
      return BridgeResponse<AdapterBox>::failure(vendor_, *script_.open_error);
    // Derives the session id from the selector: USB index 3 gives "usb-3", while a serial number
    // is used unchanged. The remaining alternative must have an id member.
    std::string id = std::visit(
        [](const auto& s) -> std::string {
          using S = std::decay_t<decltype(s)>;
          // S has to be the decayed type: s is a const reference, and comparing that type directly
          // would match neither branch.
          if constexpr (std::is_same_v<S, models::UsbIndex>)
            return "usb-" + std::to_string(s.index);
          else if constexpr (std::is_same_v<S, models::SerialNumber>)
            return s.serial;
          else
            return s.id;
        },
        selector);
    auto adapter = std::make_unique<FakeAdapter>(id, vendor_, script_.log);
    // Runs while the concrete type is still at hand; after the next line the adapter is owned by
    // the response as an AdapterBox.
    if (script_.prepare_adapter) script_.prepare_adapter(*adapter);
    return BridgeResponse<AdapterBox>::ok(vendor_, std::move(adapter));
  }

 private:
  VendorKind vendor_;
  FakeBackendScript& script_;
};

// Resets the process-wide device state and puts fake backends of both vendors in place of the
// vendor libraries; drives commands through the real dispatcher.
class DeviceStateFixture : public CommandRunner {
 public:
  // The current loader is saved in the initializer list, before the body overwrites it.
  DeviceStateFixture() : previous_loader_(backend_loader()) {
    *shared_app_service().lock() = SharedAppService{};
    // load_error is read at each load, not at construction, so a test may set it later. It is
    // tested before the vendor is looked at and so fails both. Any vendor other than Tolvex gets
    // the ocean script.
    backend_loader() = [this](VendorKind vendor) -> BackendLoad {
      if (load_error) return *load_error;
      return std::make_unique<FakeBackend>(vendor, vendor == VendorKind::Tolvex ? tolvex : ocean);
    };
  }
  // The body runs before the members are destroyed, so the state is reset and the old loader
  // restored while the scripts that backends refer to still exist.
  ~DeviceStateFixture() {
    *shared_app_service().lock() = SharedAppService{};
    // Later tests of the same process may open real devices: the fakes point into this object.
    backend_loader() = std::move(previous_loader_);
  }

  FakeBackendScript tolvex;
  FakeBackendScript ocean;
  std::optional<BridgeErrorKind> load_error;

 private:
  BackendLoader previous_loader_;
};

// The serial has no default, so a caller must pass std::nullopt for a device without one; leaving
// out the vendor gives a Tolvex entry.
inline DeviceEntry entry(std::string id, std::string label, std::optional<std::string> serial,
                         VendorKind vendor = VendorKind::Tolvex) {
  return DeviceEntry{vendor, std::move(id), std::move(label), std::move(serial)};
}

}  // namespace halvora::testing
