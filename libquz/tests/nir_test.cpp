// The NIR family against the simulated device. Each command with an open-ended reply lasts
// its quiet time (300 or 500 ms), so cases share one opened device where they can.
#include <functional>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using quztest::inject;
using quztest::last_request;
using quztest::nir_reply;
using Bytes = std::vector<uint8_t>;

class Nir : public quztest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    configure(R"({"devices":[{"family":"nir","chip_serial":"FTN1","pixels":64,
                              "hardware_version":"NIR 2.1"}]})");
    ASSERT_EQ(quz_set_protocol_preference(QUZ_PREFER_NIR), 0);
    ASSERT_EQ(quz_open_device(0), 0);
  }
  void TearDown() override {
    SimTest::TearDown();
    quz_set_protocol_preference(QUZ_PREFER_DETECT);
  }
};

TEST_F(Nir, DetectedWithoutPreferenceAndIdentifies) {
  quz_close_device();
  quz_set_protocol_preference(QUZ_PREFER_DETECT);
  ASSERT_EQ(quz_open_device(0), 0);
  QuzDeviceInfo info;
  ASSERT_EQ(quz_get_device_info(&info), 0);
  EXPECT_EQ(info.protocol, 2);
  EXPECT_EQ(info.capabilities, 0x1FF);
  EXPECT_STREQ(info.family_name, "NIR_LEGACY");
  EXPECT_STREQ(info.serial_number, "NIR");
  EXPECT_STREQ(info.model, "NIR-T3-1234");
  EXPECT_STREQ(info.hardware_version, "NIR 2.1");
}

TEST_F(Nir, SettingsRoundTripAndCache) {
  ASSERT_EQ(quz_set_integration_time(30000), 0);
  const Bytes req = last_request(0);
  ASSERT_EQ(req.size(), 7u);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 5), (Bytes{0x69, 0x00, 0x00, 0x75, 0x30}));
  uint32_t us = 0;
  ASSERT_EQ(quz_get_integration_time(&us), 0);
  EXPECT_EQ(us, 30000u);
  ASSERT_EQ(quz_set_average_number(0x104), 0);
  const Bytes avg_req = last_request(0);
  EXPECT_EQ(Bytes(avg_req.begin(), avg_req.begin() + 3), (Bytes{0x41, 0x00, 0x04}));
  uint8_t avg = 0;
  ASSERT_EQ(quz_get_average_number(&avg), 0);
  EXPECT_EQ(avg, 4);
  EXPECT_EQ(quz::g_current_average_number, 4);
  ASSERT_EQ(quz_set_level_output(9), 0);
  uint8_t level = 0;
  ASSERT_EQ(quz_get_level_output(&level), 0);
  EXPECT_EQ(level, 9);
  int open = -1;
  ASSERT_EQ(quz_set_flash_write_protect(), 0);
  ASSERT_EQ(quz_get_flash_write_protect(&open), 0);
  EXPECT_EQ(open, 1);
}

TEST_F(Nir, SpectrumAndWavelengths) {
  std::vector<uint16_t> counts(64, 0);
  ASSERT_EQ(quz_get_full_spectrum_data(counts.data(), 64), 0);
  EXPECT_GT(counts[10], 400);
  EXPECT_EQ(quz::g_wavelength_count_cache, 64);
  EXPECT_EQ(quz_get_full_spectrum_data(counts.data(), 63), -5);
  double lo = 0, hi = 0;
  ASSERT_EQ(quz_get_full_wavelength_range(&lo, &hi), 0);
  EXPECT_NEAR(lo, 900.0, 1e-3);
  EXPECT_NEAR(hi, 1700.0, 1e-3);
}

TEST_F(Nir, SpectrumReplyShorterThanThePixelCountTimesOut) {
  std::vector<uint16_t> counts(64, 0);
  ASSERT_EQ(quz_get_full_spectrum_data(counts.data(), 64), 0);  // fills the pixel cache
  inject(0, nir_reply(0x06, Bytes(20, 1)));
  EXPECT_EQ(quz_get_full_spectrum_data(counts.data(), 64), -9);
  EXPECT_EQ(quz::g_wavelength_count_cache, 64);
}

TEST_F(Nir, TemperatureDecoding) {
  struct Case {
    uint16_t raw;
    float degrees;
  };
  for (const Case c : {Case{0x0190, 25.0f}, Case{0xFFF0, -1.0f}, Case{0x0800, 0.0f}}) {
    inject(0, nir_reply(0x06, {static_cast<uint8_t>(c.raw >> 8), static_cast<uint8_t>(c.raw)}));
    float t = 99;
    ASSERT_EQ(quz_get_temperature(&t), 0);
    EXPECT_FLOAT_EQ(t, c.degrees) << std::hex << c.raw;
  }
}

TEST_F(Nir, ReplyFraming) {
  inject(0, {0x06, 0x42, 0x3F});
  EXPECT_EQ(quz_reset_device(), 0);
  EXPECT_EQ(last_request(0), (Bytes{0x52, 0xBD, 0x3E}));
  inject(0, {0x06, 0x3F, 0x42});
  EXPECT_EQ(quz_reset_device(), -7);
  inject(0, nir_reply(0x15));
  EXPECT_EQ(quz_reset_device(), -4);
  inject(0, nir_reply(0x06, {1, 2, 3, 4, 5, 6, 7}));  // model needs 8 bytes
  char model[32];
  EXPECT_EQ(quz_get_device_model(model, 32), 0);
  EXPECT_STREQ(model, "NIR");
  inject(0, nir_reply(0x06, {1}));
  uint32_t us = 5;
  EXPECT_EQ(quz_get_integration_time(&us), -4);
  EXPECT_EQ(us, 5u);
}

TEST_F(Nir, SilentDeviceTimesOut) {
  ftsim_set_fault(0, FTSIM_FAULT_NO_REPLY, 0);
  EXPECT_EQ(quz_set_level_output(1), -9);
  EXPECT_EQ(quz_is_open(), 1);
  // The fixed serial and the fallback model text are no answer from the device.
  QuzDeviceInfo info{};
  char model[32] = "";
  EXPECT_EQ(quz_get_device_info(&info), -9);
  EXPECT_EQ(quz_get_device_model(model, 32), -9);
  ftsim_set_fault(0, FTSIM_FAULT_UNPLUGGED, 0);
  EXPECT_EQ(quz_get_device_info(&info), -4);
  EXPECT_EQ(quz_get_device_model(model, 32), -4);
  EXPECT_STREQ(model, "");
}

TEST_F(Nir, FlashSectors) {
  uint8_t buf[300] = {};
  EXPECT_EQ(quz_flash_read(2, buf, 300), 256);
  EXPECT_EQ(quz_flash_read(2, buf, 0), -5);
  EXPECT_EQ(quz_flash_write(2, buf, 0), -5);
  EXPECT_EQ(quz_flash_write(2, buf, 8188), -5);
  ASSERT_EQ(quz_set_flash_write_protect(), 0);
  const Bytes data = {9, 8, 7};
  ASSERT_EQ(quz_flash_write(4, data.data(), 3), 0);
  EXPECT_EQ(quz_flash_read(4, buf, 300), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), data);
}

TEST_F(Nir, UvvisOnlyOperationsAnswerUnsupportedWithoutExchange) {
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int i = 0;
  char text[16];
  uint16_t counts[4];
  const std::vector<std::function<int()>> calls = {
      [&] { return quz_set_xenon_pulse(1, 1); },
      [&] { return quz_get_xenon_pulse(&u32, &u32); },
      [&] { return quz_set_xenon_mode(1); },
      [&] { return quz_get_xenon_mode(&u8); },
      [&] { return quz_set_external_trigger_config(1, 1, 1); },
      [&] { return quz_get_external_trigger_config(&u8, &u8, &u8); },
      [&] { return quz_get_spectrum_capture_status(&u64); },
      [&] { return quz_set_dac_voltage(1); },
      [&] { return quz_get_dac_voltage(&u16); },
      [&] { return quz_set_usb_baud_rate(1); },
      [&] { return quz_get_usb_baud_rate(&u16); },
      [&] { return quz_get_usb_status(&i); },
      [&] { return quz_get_detector_serial_number(text, 16); },
      [&] { return quz_set_stored_integration_time(1); },
      [&] { return quz_get_stored_integration_time(&u32); },
      [&] { return quz_set_stored_average_number(1); },
      [&] { return quz_get_stored_average_number(&u8); },
      [&] { return quz_get_stored_smoothing_width(&u8); },
      [&] { return quz_get_slit_width(&u8); },
      [&] { return quz_external_spectrum_control(0, counts, 4); },
      [&] { return quz_get_xenon_mode(nullptr); },  // family is checked before pointers
  };
  const int before = ftsim_request_count(0);
  for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), -11) << "call #" << k;
  EXPECT_EQ(quz_set_stored_smoothing_width(3), 0);
  EXPECT_EQ(ftsim_request_count(0), before);
}

}  // namespace
