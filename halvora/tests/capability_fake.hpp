/*
 * Answers device calls with replies held in public fields, so a test steers the session by
 * assigning to a field before the call. Each override passes its call text and its field to
 * note(), which appends the text to calls and returns a copy of the reply. The setters share the
 * one write field, so a scripted write failure applies to all of them. open_scripted() builds the
 * session, hands it to the registry in the shared state and returns a reference through which the
 * test goes on scripting.
 */
#pragma once
// A device session whose every capability read and write answers what the test scripts, and
// which notes each device call it receives; plugged straight into the device state.
#include <cmath>
#include <sstream>

#include "fake_device.hpp"

namespace halvora::testing {

template <class T>
using Reply = BridgeResponse<T>;

class ScriptedAdapter : public FakeAdapter {
 public:
  // The base and log_ share one log. It is copied into the base rather than moved, because log_ is
  // initialised from the same parameter afterwards.
  ScriptedAdapter(std::string id, VendorKind vendor,
                  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>())
      : FakeAdapter(std::move(id), vendor, log), log_(log) {}

  FakeLog& log() { return *log_; }

  // Every optional reading answers successfully until a test says otherwise.
  Reply<std::uint32_t> pixel_count = ok<std::uint32_t>(2048);
  Reply<std::vector<double>> coefficients = ok<std::vector<double>>({190.0, 0.44, -1e-5, 2e-9});
  Reply<double> temperature = ok(21.5);
  Reply<bool> saturation_check = ok(true);
  Reply<bool> saturation_state = ok(false);
  Reply<double> tec_temperature = ok(-9.75);
  Reply<double> tec_setpoint = ok(20.5);
  Reply<bool> tec_enabled = ok(true);
  Reply<bool> tec_stable = ok(false);
  Reply<Unit> write = ok(Unit{});  // every write
  Reply<std::uint32_t> average_count = ok<std::uint32_t>(4);
  Reply<std::vector<double>> wavelengths = ok<std::vector<double>>({400.0, 500.0});
  // One wavelength but two intensities, so a point count of 2 can come from the second list alone.
  Reply<models::SpectrumData> selected_range = ok(models::SpectrumData{{400.0}, {5.0, 6.0}});
  std::vector<std::string> calls;

  // The field initialisers above call this while the object is still being built; that works
  // because vendor() comes from the base, which is complete by then.
  template <class T>
  Reply<T> ok(T value) const {
    return Reply<T>::ok(vendor(), std::move(value));
  }

  BridgeResponse<std::uint32_t> get_pixel_count() override {
    return note("get_pixel_count", pixel_count);
  }
  BridgeResponse<std::vector<double>> get_wavelength_coefficients() override {
    return note("get_wavelength_coefficients", coefficients);
  }
  BridgeResponse<double> get_temperature() override { return note("get_temperature", temperature); }
  BridgeResponse<bool> get_saturation_check_enabled() override {
    return note("get_saturation_check_enabled", saturation_check);
  }
  BridgeResponse<bool> get_saturation_state() override {
    return note("get_saturation_state", saturation_state);
  }
  BridgeResponse<double> get_tec_temperature() override {
    return note("get_tec_temperature", tec_temperature);
  }
  BridgeResponse<double> get_tec_temperature_setpoint() override {
    return note("get_tec_temperature_setpoint", tec_setpoint);
  }
  BridgeResponse<bool> get_tec_enabled() override { return note("get_tec_enabled", tec_enabled); }
  BridgeResponse<bool> get_tec_stable_state() override {
    return note("get_tec_stable_state", tec_stable);
  }
  BridgeResponse<Unit> set_saturation_check_enabled(bool on) override {
    return note("set_saturation_check_enabled(" + text(on) + ")", write);
  }
  BridgeResponse<Unit> set_tec_temperature_setpoint(double celsius) override {
    return note("set_tec_temperature_setpoint(" + text(celsius) + ")", write);
  }
  BridgeResponse<Unit> set_tec_enabled(bool on) override {
    return note("set_tec_enabled(" + text(on) + ")", write);
  }
  BridgeResponse<std::uint32_t> get_average_count() override {
    return note("get_average_count", average_count);
  }
  BridgeResponse<Unit> set_average_count(std::uint32_t count) override {
    return note("set_average_count(" + text(count) + ")", write);
  }
  BridgeResponse<std::vector<double>> get_wavelengths() override {
    return note("get_wavelengths", wavelengths);
  }
  BridgeResponse<models::SpectrumData> selected_range_acquisition(double start,
                                                                  double end) override {
    return note("selected_range_acquisition(" + text(start) + "," + text(end) + ")",
                selected_range);
  }

 private:
  // The call is recorded whatever the reply says, so failed reads show up in calls too. Returning
  // a copy leaves the script in place for repeated calls.
  template <class T>
  Reply<T> note(std::string call, const Reply<T>& reply) {
    calls.push_back(std::move(call));
    return reply;
  }
  template <class V>
  static std::string text(V value) {
    std::ostringstream out;
    // Seventeen digits keep different doubles apart, and the default format drops trailing zeros:
    // 20.5 gives 20.5 and 200.0 gives 200. Expected call texts must follow this.
    out.precision(17);
    out << std::boolalpha << value;
    return out.str();
  }

  std::shared_ptr<FakeLog> log_;
};

// Puts a scripted session in place as the active one; the registry owns it.
inline ScriptedAdapter& open_scripted(VendorKind vendor, const std::string& id = "dev-1") {
  auto adapter = std::make_unique<ScriptedAdapter>(id, vendor);
  // Taken before the move below. Moving the unique_ptr leaves the object where it is, so the
  // reference holds for as long as the registry keeps the session.
  ScriptedAdapter& handle = *adapter;
  auto state = shared_app_service().lock();
  state->registry.insert_session(std::move(adapter), vendor);
  state->selected_vendor = vendor;
  return handle;
}

}  // namespace halvora::testing
