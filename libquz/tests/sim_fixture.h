// A simulated device line-up per test, and reply frames built by hand for fault cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftsim.h"
#include "quz.h"
#include "quz_device.h"
#include "quz_protocol.h"

namespace quztest {

inline std::vector<uint8_t> uv_reply(uint8_t code, const std::vector<uint8_t>& data = {},
                                     bool good_crc = true) {
  std::vector<uint8_t> f = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB, 0xCC, 0, 2, 0, 1,
                            0xE0, 0xEE, 0,    0,    0,    0,    1,    1,    0xC1, 0, 0, 0, 0,
                            0,    code};
  const auto words = static_cast<uint16_t>((data.size() + 3) / 4);
  quz::put_be16(f.data() + 15, words);
  quz::put_be16(f.data() + 17, words);
  f.insert(f.end(), data.begin(), data.end());
  f.resize(28 + words * 4u, 0);
  uint32_t crc = quz_crc32(f.data() + 8, static_cast<int>(f.size()) - 8);
  if (!good_crc) crc ^= 1;
  f.resize(f.size() + 4);
  quz::put_be32(f.data() + f.size() - 4, crc);
  return f;
}

inline std::vector<uint8_t> nir_reply(uint8_t ack, const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> r{ack};
  r.insert(r.end(), payload.begin(), payload.end());
  const uint16_t c = quz::crc16_legacy(r.data(), r.size());
  r.push_back(static_cast<uint8_t>(c >> 8));
  r.push_back(static_cast<uint8_t>(c));
  return r;
}

inline void inject(int device, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(ftsim_inject_reply(device, bytes.data(), static_cast<int>(bytes.size())), 0);
}

inline std::vector<uint8_t> last_request(int device) {
  std::vector<uint8_t> b(16384);
  b.resize(static_cast<size_t>(ftsim_last_request(device, b.data(), static_cast<int>(b.size()))));
  return b;
}

// Fresh simulator and a closed, detect-mode library around every test.
class SimTest : public ::testing::Test {
 protected:
  void configure(const std::string& json) { ASSERT_EQ(ftsim_configure(json.c_str()), 0); }
  void SetUp() override {
    quz_close_device();
    quz_set_protocol_preference(QUZ_PREFER_DETECT);
    ASSERT_EQ(ftsim_configure(nullptr), 0);
  }
  void TearDown() override { quz_close_device(); }
};

}  // namespace quztest
