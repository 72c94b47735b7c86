/*
 * Wraps the library calls that fill a caller's buffer and turns their results into strings or
 * vectors. Each reader passes a zeroed stack buffer, checks the error code before looking at the
 * count, and then brings the count within the buffer or rejects it. The two text readers share
 * decode_bytes but treat a negative count differently.
 */
#include "ffi/ocean/ocean_readers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "ffi/ocean/ocean_error.hpp"
#include "lib/text.hpp"

namespace halvora::ocean {

namespace {

// Trailing NULs are padding of the C buffer; NULs inside the text are kept as the library gave
// them.
std::string decode_bytes(const char* bytes, std::size_t count) {
  // Bytes that are not valid UTF-8 are replaced, not refused, so this step cannot fail a read.
  std::string text = text::utf8_lossy(std::string_view(bytes, count));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

models::KindResult<std::string> read_ocean_string(StringFunction function, DeviceId id) {
  std::array<char, kStringBufferBytes> buffer{};
  ErrorCode error = 0;
  std::int32_t count = function(id, &error, buffer.data(), kStringBufferBytes);
  if (auto kind = map_ocean_error(error)) return *kind;
  // A negative count gives an empty string and one that is too large stops at the buffer's end.
  std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, kStringBufferBytes));
  return decode_bytes(buffer.data(), n);
}

models::KindResult<std::string> read_ocean_serial_number(const OceanSdkFunctions& table,
                                                         DeviceId id) {
  std::array<char, kSerialBufferBytes> buffer{};
  ErrorCode error = 0;
  std::int32_t count = table.get_serial_number(id, &error, buffer.data(), kSerialBufferBytes);
  if (auto kind = map_ocean_error(error)) return *kind;
  // The library's count is a 16-bit unsigned value; a negative one reads as large.
  auto low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(count) & 0xFFFFu);
  // A count of -1 has become 65535 by now and is cut to the buffer size; the unused zero bytes are
  // then trimmed by decode_bytes.
  std::size_t n = std::min<std::size_t>(low, kSerialBufferBytes);
  return decode_bytes(buffer.data(), n);
}

models::KindResult<std::vector<double>> read_ocean_wavelength_coeffs(const OceanSdkFunctions& table,
                                                                     DeviceId id) {
  std::array<double, kMaxWavelengthCoefficients> buffer{};
  ErrorCode error = 0;
  std::int32_t count =
      table.get_wavelength_coeffs(id, &error, buffer.data(), kMaxWavelengthCoefficients);
  if (auto kind = map_ocean_error(error)) return *kind;
  // Zero coefficients is an error here, unlike an empty string above. The upper bound also keeps
  // the end iterator below inside the buffer.
  if (count < 1 || count > kMaxWavelengthCoefficients) return BridgeErrorKind::SdkInternalError;
  return std::vector<double>(buffer.begin(), buffer.begin() + count);
}

}  // namespace halvora::ocean
