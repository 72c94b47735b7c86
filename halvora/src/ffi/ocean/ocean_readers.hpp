#pragma once
// Texts and coefficient lists read out of fixed caller buffers. The library's counts are not
// trusted: they are clamped to the buffer, and the bytes are decoded whatever they hold.
#include <string>
#include <vector>

#include "bridge/models/kind_result.hpp"
#include "ffi/ocean/ocean_sdk_functions.hpp"

namespace halvora::ocean {

using StringFunction = std::int32_t (*)(DeviceId, ErrorCode*, char*, std::int32_t);

inline constexpr std::int32_t kStringBufferBytes = 256;
inline constexpr std::int32_t kSerialBufferBytes = 64;
inline constexpr std::int32_t kMaxWavelengthCoefficients = 8;

models::KindResult<std::string> read_ocean_string(StringFunction function, DeviceId id);
models::KindResult<std::string> read_ocean_serial_number(const OceanSdkFunctions& table,
                                                         DeviceId id);
// 1 to 8 coefficients; any other count is an internal error of the library.
models::KindResult<std::vector<double>> read_ocean_wavelength_coeffs(const OceanSdkFunctions& table,
                                                                     DeviceId id);

}  // namespace halvora::ocean
