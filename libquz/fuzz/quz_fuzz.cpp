// Fuzz entry for everything that decodes device bytes: the UV-VIS reply parser, the NIR reply
// and spectrum decoders, and whole UV-VIS transactions whose replies are the input bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "canned_d2xx.h"
#include "quz.h"
#include "quz_nir.h"

namespace {

// The first byte picks the transaction; the rest are what the device answers to it and to
// whatever exposure and pixel-count reads it needs first. NIR transactions are left out: they
// wait out a real quiet time on every short reply.
void run_transaction(const uint8_t* data, size_t size) {
  if (size == 0) return;
  quz::canned::open_without_handshake(QUZ_PROTOCOL_UVVIS);
  quz::canned::serve(data + 1, size - 1, false);
  switch (data[0] % 4) {
    case 0: {
      std::vector<uint16_t> values(2048);
      quz_get_full_spectrum_data(values.data(), static_cast<int>(values.size()));
      break;
    }
    case 1: {
      QuzDeviceInfo info{};
      quz_get_device_info(&info);
      break;
    }
    case 2: {
      double range[2];
      quz_get_full_wavelength_range(&range[0], &range[1]);
      std::vector<double> wavelengths(2048);
      quz_get_full_wavelength_data(wavelengths.data(), static_cast<int>(wavelengths.size()));
      break;
    }
    default: {
      double coefficients[4];
      quz_get_calibration_coefficients(coefficients);
      float degrees = 0;
      quz_get_temperature(&degrees);
      break;
    }
  }
  quz_close_device();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto packet = std::make_unique<QuzParsedPacket>();
  const int n = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
  quz_parse_response(data, n, packet.get());

  uint8_t payload[64];
  int len = 0;
  quz::nir::decode_reply(data, n, payload, &len, sizeof payload);
  quz::nir::decode_reply(data, n, nullptr, nullptr, 0);

  if (n > 0) {
    const int pixels = data[0] * 8;
    std::vector<uint16_t> values(static_cast<size_t>(pixels));
    quz::nir::decode_spectrum(data + 1, n - 1, pixels, values.data());
  }

  run_transaction(data, static_cast<size_t>(n));
  return 0;
}
