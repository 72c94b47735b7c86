// The library's bytes and counts as the readers see them: texts, serials and coefficient lists
// come out of fixed buffers whatever the library wrote into them or claimed to have written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ffi/ocean/ocean_readers.hpp"

namespace {

const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

// The first four bytes are the count the library answers, the next one its error code, the rest
// what it writes (cut to the buffer).
std::int32_t answer(halvora::ocean::ErrorCode* error, void* buffer, std::size_t buffer_bytes) {
  std::int32_t count = 0;
  if (g_size >= 4) std::memcpy(&count, g_data, 4);
  if (g_size >= 5) *error = static_cast<std::int8_t>(g_data[4]) % 30;
  if (g_size > 5) std::memcpy(buffer, g_data + 5, std::min(g_size - 5, buffer_bytes));
  return count;
}

std::int32_t text(halvora::ocean::DeviceId, halvora::ocean::ErrorCode* error, char* buffer,
                  std::int32_t length) {
  return answer(error, buffer, static_cast<std::size_t>(length));
}

std::int32_t doubles(halvora::ocean::DeviceId, halvora::ocean::ErrorCode* error, double* buffer,
                     std::int32_t length) {
  return answer(error, buffer, static_cast<std::size_t>(length) * sizeof(double));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_data = data;
  g_size = size;
  halvora::ocean::OceanSdkFunctions table = halvora::ocean::absent_sdk_functions();
  table.get_serial_number = text;
  table.get_wavelength_coeffs = doubles;
  auto type = halvora::ocean::read_ocean_string(text, 1);
  if (type.ok() && type.value().size() > 3 * halvora::ocean::kStringBufferBytes) __builtin_trap();
  (void)halvora::ocean::read_ocean_serial_number(table, 1);
  auto coefficients = halvora::ocean::read_ocean_wavelength_coeffs(table, 1);
  if (coefficients.ok() && coefficients.value().size() > 8) __builtin_trap();
  return 0;
}
