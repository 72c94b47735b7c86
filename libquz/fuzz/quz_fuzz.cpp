// Fuzz entry for everything that decodes device bytes without a device: the UV-VIS reply
// parser and the NIR reply and spectrum decoders.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quz.h"
#include "quz_nir.h"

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
  return 0;
}
