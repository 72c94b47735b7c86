#include "adapters/ocean/ocean_session.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace halvora::ocean {

namespace {

constexpr models::VendorKind kOcean = models::VendorKind::Ocean;
constexpr std::uint32_t kBoxcarLimit = 65536;

// Shortest decimal form that reads back the same, never with an exponent: 400, 700.5.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

}  // namespace

OceanSession::OceanSession(DeviceId device_id, std::unique_ptr<OceanApi> api, OceanLibraryUse use)
    : session_id_("ocean:" + std::to_string(device_id)),
      device_id_(device_id),
      api_(std::move(api)),
      use_(std::move(use)) {}

template <class T>
BridgeResponse<T> OceanSession::optional_reply(KindResult<T> result, const char* capability) const {
  if (result.ok()) return BridgeResponse<T>::ok(kOcean, std::move(result.value()));
  if (result.error() != BridgeErrorKind::UnsupportedFeature) return fail<T>(result.error());
  std::fprintf(stderr,
               "ocean optional capability mapped to unsupported: session_id=%s, device_id=%lld, "
               "capability=%s\n",
               session_id_.c_str(), static_cast<long long>(device_id_), capability);
  return BridgeResponse<T>::not_offered(kOcean);
}

BridgeResponse<Unit> OceanSession::optional_reply(KindStatus status, const char* capability) const {
  if (status) return optional_reply(KindResult<Unit>(*status), capability);
  return optional_reply(KindResult<Unit>(Unit{}), capability);
}

BridgeResponse<Unit> OceanSession::plain_reply(KindStatus status) const {
  if (status) return fail<Unit>(*status);
  return BridgeResponse<Unit>::ok(kOcean, {});
}

BridgeResponse<models::DeviceInfo> OceanSession::get_device_info() {
  auto type = api_->get_device_type(device_id_);
  if (!type.ok()) return fail<models::DeviceInfo>(type.error());
  models::DeviceInfo info;
  info.model = std::move(type.value());
  auto serial = api_->get_serial_number(device_id_);
  if (serial.ok()) info.serial_number = std::move(serial.value());
  return BridgeResponse<models::DeviceInfo>::ok(kOcean, std::move(info));
}

BridgeResponse<device_bridge::DeviceCapabilities> OceanSession::get_capabilities() {
  return BridgeResponse<device_bridge::DeviceCapabilities>::ok(kOcean, {});
}

BridgeResponse<std::uint32_t> OceanSession::get_integration_time() {
  // OceanDirect's public functions cannot read it back; only what this session set is known.
  if (!integration_time_us_) return BridgeResponse<std::uint32_t>::not_offered(kOcean);
  return BridgeResponse<std::uint32_t>::ok(kOcean, *integration_time_us_);
}

BridgeResponse<Unit> OceanSession::set_integration_time(std::uint32_t us) {
  // The device's own limits, read once: they do not change while it is open. When the library
  // cannot tell them, its own check of the value is all there is.
  if (!integration_limits_) {
    auto limits = api_->get_integration_time_limits(device_id_);
    if (limits.ok()) integration_limits_ = limits.value();
  }
  if (integration_limits_ && !integration_limits_->contains(us)) {
    return device_bridge::integration_time_out_of_range(kOcean, us, *integration_limits_,
                                                        session_id_);
  }
  auto status = api_->set_integration_time_micros(device_id_, us);
  if (!status) integration_time_us_ = us;
  return plain_reply(status);
}

BridgeResponse<std::uint32_t> OceanSession::get_average_count() {
  auto count = api_->get_scans_to_average(device_id_);
  if (!count.ok()) return fail<std::uint32_t>(count.error());
  return BridgeResponse<std::uint32_t>::ok(kOcean, static_cast<std::uint32_t>(count.value()));
}

BridgeResponse<Unit> OceanSession::set_average_count(std::uint32_t count) {
  return plain_reply(api_->set_scans_to_average(device_id_, count));
}

BridgeResponse<std::uint32_t> OceanSession::get_smoothing_width() {
  auto width = api_->get_boxcar_width(device_id_);
  if (!width.ok()) return fail<std::uint32_t>(width.error());
  return BridgeResponse<std::uint32_t>::ok(kOcean, width.value());
}

BridgeResponse<Unit> OceanSession::set_smoothing_width(std::uint32_t width) {
  // The library takes 16 bits; a wider value would reach it cut short.
  if (width >= kBoxcarLimit) return fail<Unit>(BridgeErrorKind::InvalidParameter);
  return plain_reply(api_->set_boxcar_width(device_id_, static_cast<std::uint16_t>(width)));
}

template <class Read>
BridgeResponse<std::vector<double>> OceanSession::length_checked_read(Read read) {
  auto length = api_->get_spectrum_length(device_id_);
  if (!length.ok()) return fail<std::vector<double>>(length.error());
  if (length.value() <= 0) return fail<std::vector<double>>(BridgeErrorKind::SdkInternalError);
  std::vector<double> values(static_cast<std::size_t>(length.value()), 0.0);
  KindResult<std::int32_t> written = read(std::span<double>(values));
  if (!written.ok()) return fail<std::vector<double>>(written.error());
  if (written.value() != length.value()) {
    return fail<std::vector<double>>(BridgeErrorKind::SdkInternalError);
  }
  return BridgeResponse<std::vector<double>>::ok(kOcean, std::move(values));
}

BridgeResponse<std::vector<double>> OceanSession::get_wavelengths() {
  return length_checked_read(
      [&](std::span<double> out) { return api_->get_wavelengths(device_id_, out); });
}

BridgeResponse<std::vector<double>> OceanSession::get_spectrum_intensities() {
  return length_checked_read(
      [&](std::span<double> out) { return api_->get_spectrum(device_id_, out); });
}

BridgeResponse<models::SpectrumData> OceanSession::acquire_spectrum_once() {
  auto intensities = get_spectrum_intensities();
  if (!intensities.data) return intensities.without_data<models::SpectrumData>();
  auto wavelengths = get_wavelengths();
  if (!wavelengths.data) return wavelengths.without_data<models::SpectrumData>();
  return BridgeResponse<models::SpectrumData>::ok(
      kOcean, models::SpectrumData{std::move(*wavelengths.data), std::move(*intensities.data)});
}

BridgeResponse<models::SpectrumBenchmark> OceanSession::benchmark_spectrum_data(std::uint32_t) {
  return BridgeResponse<models::SpectrumBenchmark>::not_offered(kOcean);
}

BridgeResponse<std::uint32_t> OceanSession::get_pixel_count() {
  // The binding has already refused a negative count.
  auto count = api_->get_pixel_count(device_id_);
  KindResult<std::uint32_t> widened =
      count.ok() ? KindResult<std::uint32_t>(static_cast<std::uint32_t>(count.value()))
                 : KindResult<std::uint32_t>(count.error());
  return optional_reply(std::move(widened), "get_pixel_count");
}

BridgeResponse<std::vector<double>> OceanSession::get_wavelength_coefficients() {
  return optional_reply(api_->get_wavelength_coeffs(device_id_), "get_wavelength_coefficients");
}

BridgeResponse<double> OceanSession::get_temperature() {
  return optional_reply(api_->tec_get_temperature(device_id_), "get_temperature");
}

BridgeResponse<Unit> OceanSession::set_saturation_check_enabled(bool enabled) {
  return optional_reply(api_->apply_saturation_check(device_id_, enabled),
                        "set_saturation_check_enabled");
}

BridgeResponse<bool> OceanSession::get_saturation_check_enabled() {
  return optional_reply(api_->get_saturation_check(device_id_), "get_saturation_check_enabled");
}

BridgeResponse<bool> OceanSession::get_saturation_state() {
  return optional_reply(api_->get_saturated_spectrum(device_id_), "get_saturation_state");
}

BridgeResponse<double> OceanSession::get_tec_temperature() {
  return optional_reply(api_->tec_get_temperature(device_id_), "get_tec_temperature");
}

BridgeResponse<Unit> OceanSession::set_tec_temperature_setpoint(double celsius) {
  return optional_reply(api_->tec_set_temperature_setpoint(device_id_, celsius),
                        "set_tec_temperature_setpoint");
}

BridgeResponse<double> OceanSession::get_tec_temperature_setpoint() {
  return optional_reply(api_->tec_get_temperature_setpoint(device_id_),
                        "get_tec_temperature_setpoint");
}

BridgeResponse<Unit> OceanSession::set_tec_enabled(bool enabled) {
  return optional_reply(api_->tec_set_enable(device_id_, enabled), "set_tec_enabled");
}

BridgeResponse<bool> OceanSession::get_tec_enabled() {
  return optional_reply(api_->tec_get_enable(device_id_), "get_tec_enabled");
}

BridgeResponse<bool> OceanSession::get_tec_stable_state() {
  return optional_reply(api_->tec_get_stable(device_id_), "get_tec_stable_state");
}

BridgeResponse<models::SpectrumData> OceanSession::selected_range_acquisition(double start_nm,
                                                                              double end_nm) {
  models::ResponseMeta meta{std::nullopt,
                            "OceanDirect public C API does not expose selected-range acquisition",
                            "odapi_selected_range_acquisition", session_id_};
  std::fprintf(stderr,
               "ocean optional capability unsupported: session_id=%s, device_id=%lld, "
               "capability=get_selected_range, start_nm=%s, end_nm=%s, meta=%s\n",
               session_id_.c_str(), static_cast<long long>(device_id_),
               plain_decimal(start_nm).c_str(), plain_decimal(end_nm).c_str(),
               models::diagnostic_text(meta).c_str());
  return {kOcean, false, false, std::nullopt, BridgeErrorKind::UnsupportedFeature, std::move(meta)};
}

BridgeResponse<Unit> OceanSession::close_device() {
  return plain_reply(api_->close_device(device_id_));
}

}  // namespace halvora::ocean
