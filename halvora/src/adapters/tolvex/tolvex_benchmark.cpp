#include "adapters/tolvex/tolvex_benchmark.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace halvora::tolvex {

namespace {

template <class Out>
std::optional<std::uint32_t> optional_reading(const TolvexSdk& sdk, const char* name) {
  auto fn = sdk.get<QuzStatus (*)(Out*)>(name);
  if (fn == nullptr) return std::nullopt;
  Out value{};
  if (fn(&value) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

SdkResult<models::SpectrumBenchmark> benchmark_spectrum_reads(const TolvexSdk& sdk,
                                                              std::uint32_t iterations) {
  if (iterations > kMaxBenchmarkIterations) return BridgeErrorKind::InvalidParameter;
  const std::uint32_t repetitions = std::max<std::uint32_t>(iterations, 1);
  auto pixels = tolvex_sdk_get_pixel_count(sdk);
  if (!pixels.ok()) return pixels.error();
  const std::size_t p = pixels.value();
  auto read = sdk.get<quz::CountsOut>("quz_get_full_spectrum_data");

  models::SpectrumBenchmark result;
  result.iterations = repetitions;
  result.pixel_count = static_cast<std::uint32_t>(p);
  double min_ms = std::numeric_limits<double>::max();
  double max_ms = 0;
  for (std::uint32_t i = 0; i < repetitions; ++i) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::uint16_t> counts(p, 0);
    if (read == nullptr) return BridgeErrorKind::SdkInternalError;
    if (auto kind = map_quz_status(read(counts.data(), static_cast<int>(p)))) return *kind;
    if (p == 0 || counts.size() != p) {
      report_invalid_payload("intensities", p, counts.size());
      return BridgeErrorKind::SdkInternalError;
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    result.total_ms += ms;
    min_ms = std::min(min_ms, ms);
    max_ms = std::max(max_ms, ms);
  }
  result.runtime_integration_time_us =
      optional_reading<std::uint32_t>(sdk, "quz_get_integration_time");
  result.stored_integration_time_us =
      optional_reading<std::uint32_t>(sdk, "quz_get_stored_integration_time");
  result.runtime_average_count = optional_reading<std::uint8_t>(sdk, "quz_get_average_number");
  result.stored_average_count =
      optional_reading<std::uint8_t>(sdk, "quz_get_stored_average_number");
  result.stored_smoothing_width =
      optional_reading<std::uint8_t>(sdk, "quz_get_stored_smoothing_width");
  result.avg_ms = result.total_ms / repetitions;
  result.min_ms = min_ms;
  result.max_ms = max_ms;
  return result;
}

}  // namespace halvora::tolvex
