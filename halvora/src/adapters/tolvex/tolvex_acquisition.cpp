// The measuring operations of a Tolvex session: parameters with their bounds, one retry
// after a time-out, the per-session wavelength table and the spectrum reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "adapters/tolvex/tolvex_benchmark.hpp"
#include "adapters/tolvex/tolvex_session.hpp"
#include "bridge/device_bridge/integration_limits.hpp"

namespace halvora::tolvex {

namespace {

constexpr std::chrono::milliseconds kSetterRetryDelay{50};

}  // namespace

std::uint64_t acquisition_retry_delay_ms(std::uint32_t integration_time_us,
                                         std::uint32_t average_count) {
  std::uint64_t a = (std::uint64_t{integration_time_us} + 999) / 1000;
  if (a == 0) a = 1;
  std::uint64_t b = std::max<std::uint32_t>(average_count, 1);
  return std::min<std::uint64_t>(std::max<std::uint64_t>(a * b, 100), 64850) + 150;
}

template <class T>
BridgeResponse<T> TolvexSession::function_missing(const char* capability,
                                                  const char* raw_function) const {
  auto reply = BridgeResponse<T>::vendor_function_missing(
      vendor(), raw_function, "Tolvex SDK has no matching optional API", session_id_);
  std::fprintf(stderr,
               "tolvex optional capability unsupported: session_id=%s, capability=%s, "
               "raw_function=%s, meta=%s\n",
               session_id_.c_str(), capability, raw_function,
               models::diagnostic_text(*reply.meta).c_str());
  return reply;
}

BridgeResponse<Unit> TolvexSession::setter_reply(SdkStatus status) const {
  if (status) return fail<Unit>(*status);
  return BridgeResponse<Unit>::ok(vendor(), {});
}

template <class Call>
SdkStatus TolvexSession::with_setter_retry(const char* operation, Call call) {
  SdkStatus status = call();
  if (status != BridgeErrorKind::Timeout) return status;
  std::fprintf(stderr,
               "tolvex %s timeout: session_id=%s, integration_time_us=%u, average_count=%u, "
               "retry_delay_ms=%lld\n",
               operation, session_id_.c_str(), integration_time_us_, average_count_,
               static_cast<long long>(kSetterRetryDelay.count()));
  std::this_thread::sleep_for(kSetterRetryDelay);
  return call();
}

BridgeResponse<std::uint32_t> TolvexSession::get_integration_time() {
  auto us = tolvex_sdk_get_integration_time(sdk_);
  if (!us.ok()) return fail<std::uint32_t>(us.error());
  return BridgeResponse<std::uint32_t>::ok(vendor(), us.value());
}

BridgeResponse<Unit> TolvexSession::set_integration_time(std::uint32_t us) {
  // Short values are raised to what the device can do; long ones are refused before they are
  // recorded, so a refused value never stretches the retry waits either.
  if (us > kMaxIntegrationTimeUs) {
    return device_bridge::integration_time_out_of_range(
        vendor(), us, {kMinIntegrationTimeUs, kMaxIntegrationTimeUs}, session_id_);
  }
  const std::uint32_t value = std::max(us, kMinIntegrationTimeUs);
  integration_time_us_ = value;
  return setter_reply(with_setter_retry(
      "set_integration_time", [&] { return tolvex_sdk_set_integration_time(sdk_, value); }));
}

BridgeResponse<std::uint32_t> TolvexSession::get_average_count() {
  auto count = tolvex_sdk_get_average_number(sdk_);
  if (!count.ok()) return fail<std::uint32_t>(count.error());
  return BridgeResponse<std::uint32_t>::ok(vendor(), count.value());
}

BridgeResponse<Unit> TolvexSession::set_average_count(std::uint32_t count) {
  average_count_ = std::max<std::uint32_t>(count, 1);
  return setter_reply(with_setter_retry(
      "set_average_count", [&] { return tolvex_sdk_set_average_number(sdk_, count); }));
}

BridgeResponse<std::uint32_t> TolvexSession::get_smoothing_width() {
  auto width = tolvex_sdk_get_stored_smoothing_width(sdk_);
  if (width.ok()) return BridgeResponse<std::uint32_t>::ok(vendor(), width.value());
  if (width.error() != BridgeErrorKind::UnsupportedFeature) {
    return fail<std::uint32_t>(width.error());
  }
  std::fprintf(stderr,
               "tolvex smoothing width read skipped because device does not support stored "
               "smoothing: session_id=%s\n",
               session_id_.c_str());
  return BridgeResponse<std::uint32_t>::ok(vendor(), 1);
}

BridgeResponse<Unit> TolvexSession::set_smoothing_width(std::uint32_t width) {
  SdkStatus status = tolvex_sdk_set_stored_smoothing_width(sdk_, width);
  if (status == BridgeErrorKind::UnsupportedFeature) {
    std::fprintf(stderr,
                 "tolvex smoothing width write skipped because device does not support stored "
                 "smoothing: session_id=%s, width=%u\n",
                 session_id_.c_str(), width);
    return BridgeResponse<Unit>::ok(vendor(), {});
  }
  return setter_reply(status);
}

SdkResult<std::vector<double>> TolvexSession::wavelength_table() {
  auto cache = wavelength_cache_.lock();
  if (cache.poisoned()) return BridgeErrorKind::SdkInternalError;
  if (*cache) return **cache;
  auto table = tolvex_sdk_read_wavelengths(sdk_);
  if (table.ok()) *cache = table.value();
  return table;
}

BridgeResponse<std::vector<double>> TolvexSession::get_wavelengths() {
  auto table = wavelength_table();
  if (!table.ok()) return fail<std::vector<double>>(table.error());
  return BridgeResponse<std::vector<double>>::ok(vendor(), std::move(table.value()));
}

BridgeResponse<std::vector<double>> TolvexSession::get_spectrum_intensities() {
  auto table = wavelength_table();
  if (!table.ok()) return fail<std::vector<double>>(table.error());
  auto counts = tolvex_sdk_read_intensities(sdk_, table.value().size());
  if (!counts.ok()) return fail<std::vector<double>>(counts.error());
  return BridgeResponse<std::vector<double>>::ok(vendor(), std::move(counts.value()));
}

BridgeResponse<models::SpectrumData> TolvexSession::acquire_spectrum_once() {
  auto table = wavelength_table();
  if (!table.ok()) return fail<models::SpectrumData>(table.error());
  const std::size_t n = table.value().size();
  auto counts = tolvex_sdk_read_intensities(sdk_, n);
  if (!counts.ok() && counts.error() == BridgeErrorKind::Timeout) {
    std::uint64_t delay = acquisition_retry_delay_ms(integration_time_us_, average_count_);
    std::fprintf(stderr,
                 "tolvex acquire_once timeout: session_id=%s, integration_time_us=%u, "
                 "average_count=%u, retry_delay_ms=%llu\n",
                 session_id_.c_str(), integration_time_us_, average_count_,
                 static_cast<unsigned long long>(delay));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    counts = tolvex_sdk_read_intensities(sdk_, n);
  }
  if (!counts.ok()) return fail<models::SpectrumData>(counts.error());
  return BridgeResponse<models::SpectrumData>::ok(
      vendor(), models::SpectrumData{std::move(table.value()), std::move(counts.value())});
}

BridgeResponse<models::SpectrumBenchmark> TolvexSession::benchmark_spectrum_data(
    std::uint32_t iterations) {
  auto result = benchmark_spectrum_reads(sdk_, iterations);
  if (!result.ok()) return fail<models::SpectrumBenchmark>(result.error());
  return BridgeResponse<models::SpectrumBenchmark>::ok(vendor(), std::move(result.value()));
}

BridgeResponse<std::vector<double>> TolvexSession::get_wavelength_coefficients() {
  auto coefficients = tolvex_sdk_get_calibration_coefficients(sdk_);
  if (coefficients.ok()) {
    return BridgeResponse<std::vector<double>>::ok(vendor(), std::move(coefficients.value()));
  }
  if (coefficients.error() == BridgeErrorKind::UnsupportedFeature) {
    return function_missing<std::vector<double>>("get_wavelength_coefficients",
                                                 "quz_get_calibration_coefficients");
  }
  return fail<std::vector<double>>(coefficients.error());
}

BridgeResponse<double> TolvexSession::get_temperature() {
  return function_missing<double>("get_temperature", "quz_get_temperature");
}

}  // namespace halvora::tolvex
