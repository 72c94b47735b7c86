#pragma once
// Timing of full-spectrum reads on the open device, with the settings in force.
#include <cstdint>

#include "adapters/tolvex/tolvex_sdk.hpp"

namespace halvora::tolvex {

// Every read runs under the device lock, so a request is bounded.
inline constexpr std::uint32_t kMaxBenchmarkIterations = 1000;

SdkResult<models::SpectrumBenchmark> benchmark_spectrum_reads(const TolvexSdk& sdk,
                                                              std::uint32_t iterations);

}  // namespace halvora::tolvex
