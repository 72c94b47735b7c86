// The UV-VIS family against the simulated device: registers, transactions, spectra, ranges,
// flash and external capture, and the faults a device can show.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using quztest::inject;
using quztest::last_request;
using quztest::uv_reply;
using Bytes = std::vector<uint8_t>;

class Uvvis : public quztest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(quz_open_device(0), 0);
  }
};

TEST_F(Uvvis, OpensAsUvvisAndReportsIdentity) {
  int protocol = 0, caps = 0;
  EXPECT_EQ(quz_get_device_protocol(&protocol), 0);
  EXPECT_EQ(protocol, 1);
  EXPECT_EQ(quz_get_capabilities(&caps), 0);
  EXPECT_EQ(caps, 0x7FFF);
  QuzDeviceInfo info;
  ASSERT_EQ(quz_get_device_info(&info), 0);
  EXPECT_STREQ(info.family_name, "UVVIS_QUZ");
  EXPECT_STREQ(info.model, "QUZ-UV2048");
  EXPECT_STREQ(info.serial_number, "QZ2401000001");
  EXPECT_STREQ(info.hardware_version, "01.02.0A.FF");

  char small[5];
  EXPECT_EQ(quz_get_serial_number(small, 5), 0);
  EXPECT_STREQ(small, "QZ24");
  char one[1] = {'x'};
  EXPECT_EQ(quz_get_serial_number(one, 1), -5);
  EXPECT_EQ(one[0], 'x');
  char model[8];
  EXPECT_EQ(quz_get_device_model(model, 8), 0);
  EXPECT_STREQ(model, "QUZ-UV2");
  char detector[32];
  EXPECT_EQ(quz_get_detector_serial_number(detector, 32), 0);
  EXPECT_STREQ(detector, "DET00001");
}

TEST_F(Uvvis, SettingsRoundTrip) {
  uint32_t u32 = 0, u32b = 0;
  uint8_t u8 = 0, a = 0, b = 0, c = 0;
  uint16_t u16 = 0;
  int flag = -1;

  EXPECT_EQ(quz_set_integration_time(25000), 0);
  EXPECT_EQ(quz_get_integration_time(&u32), 0);
  EXPECT_EQ(u32, 25000u);
  EXPECT_EQ(quz_set_average_number(7), 0);
  EXPECT_EQ(quz_get_average_number(&u8), 0);
  EXPECT_EQ(u8, 7);
  EXPECT_EQ(quz_set_level_output(3), 0);
  EXPECT_EQ(quz_get_level_output(&u8), 0);
  EXPECT_EQ(u8, 3);
  EXPECT_EQ(quz_set_stored_integration_time(40000), 0);
  EXPECT_EQ(quz_get_stored_integration_time(&u32), 0);
  EXPECT_EQ(u32, 40000u);
  EXPECT_EQ(quz_set_stored_average_number(9), 0);
  EXPECT_EQ(quz_get_stored_average_number(&u8), 0);
  EXPECT_EQ(u8, 9);
  EXPECT_EQ(quz_set_stored_smoothing_width(5), 0);
  EXPECT_EQ(quz_get_stored_smoothing_width(&u8), 0);
  EXPECT_EQ(u8, 5);
  EXPECT_EQ(quz_set_xenon_pulse(123456, 789), 0);
  EXPECT_EQ(quz_get_xenon_pulse(&u32, &u32b), 0);
  EXPECT_EQ(u32, 123456u);
  EXPECT_EQ(u32b, 789u);
  EXPECT_EQ(quz_set_xenon_mode(2), 0);
  EXPECT_EQ(quz_get_xenon_mode(&u8), 0);
  EXPECT_EQ(u8, 2);
  EXPECT_EQ(quz_set_external_trigger_config(1, 4, 12), 0);
  EXPECT_EQ(last_request(0)[28 + 2], 0);
  EXPECT_EQ(quz_get_external_trigger_config(&a, &b, &c), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 12);
  EXPECT_EQ(quz_set_usb_baud_rate(9600), 0);
  EXPECT_EQ(quz_get_usb_baud_rate(&u16), 0);
  EXPECT_EQ(u16, 9600);
  EXPECT_EQ(quz_get_flash_write_protect(&flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(quz_set_flash_write_protect(), 0);
  EXPECT_EQ(quz_get_flash_write_protect(&flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST_F(Uvvis, DacCodeOccupiesTheTopTwelveBits) {
  ASSERT_EQ(quz_set_dac_voltage(0xABC), 0);
  const Bytes req = last_request(0);
  EXPECT_EQ(Bytes(req.begin() + 28, req.begin() + 32), (Bytes{0xAB, 0xC0, 0x00, 0x00}));
  uint16_t code = 0;
  EXPECT_EQ(quz_get_dac_voltage(&code), 0);
  EXPECT_EQ(code, 0xABC);
  ASSERT_EQ(quz_set_dac_voltage(0xFABC), 0);  // bits above the twelfth are lost
  EXPECT_EQ(quz_get_dac_voltage(&code), 0);
  EXPECT_EQ(code, 0xABC);
}

TEST_F(Uvvis, AverageUsesLowByteAndCachesZeroAsOne) {
  ASSERT_EQ(quz_set_average_number(256), 0);
  EXPECT_EQ(last_request(0)[31], 0);
  EXPECT_EQ(quz::g_current_average_number, 1);
  uint8_t avg = 9;
  ASSERT_EQ(quz_get_average_number(&avg), 0);
  EXPECT_EQ(avg, 0);
  EXPECT_EQ(quz::g_current_average_number, 1);
}

TEST_F(Uvvis, ReadOnlyValues) {
  float t = 0;
  EXPECT_EQ(quz_get_temperature(&t), 0);
  EXPECT_FLOAT_EQ(t, 25.0f);
  double coef[4] = {};
  EXPECT_EQ(quz_get_calibration_coefficients(coef), 0);
  EXPECT_DOUBLE_EQ(coef[1], 0.44);
  uint8_t slit = 0;
  EXPECT_EQ(quz_get_slit_width(&slit), 0);
  EXPECT_EQ(slit, 50);
  int good = 0;
  EXPECT_EQ(quz_get_usb_status(&good), 0);
  EXPECT_EQ(good, 1);
  double lo = 0, hi = 0;
  EXPECT_EQ(quz_get_full_wavelength_range(&lo, &hi), 0);
  EXPECT_DOUBLE_EQ(lo, 190.0);
  EXPECT_DOUBLE_EQ(hi, 1100.0);
  EXPECT_EQ(quz_get_full_wavelength_range(&lo, nullptr), -5);
}

TEST_F(Uvvis, CaptureStatusJoinsTwoWords) {
  inject(0, uv_reply(0xAC, {0, 0, 0, 1, 0, 0, 0, 2}));
  uint64_t status = 0;
  ASSERT_EQ(quz_get_spectrum_capture_status(&status), 0);
  EXPECT_EQ(status, (uint64_t{1} << 32) + 2);
}

TEST_F(Uvvis, FullSpectrumChecksCountAndLeavesTailAlone) {
  std::vector<uint16_t> values(4096, 0xBEEF);
  const int before = ftsim_request_count(0);
  EXPECT_EQ(quz_get_full_spectrum_data(values.data(), 2047), -5);
  const int after_count_read = ftsim_request_count(0);
  EXPECT_LE(after_count_read - before, 1);  // at most the pixel-count read, no spectrum
  EXPECT_EQ(values[0], 0xBEEF);

  ASSERT_EQ(quz_get_full_spectrum_data(values.data(), 4096), 0);
  EXPECT_NE(values[0], 0xBEEF);
  EXPECT_NE(values[2047], 0xBEEF);
  EXPECT_EQ(values[2048], 0xBEEF);
  EXPECT_EQ(values[4095], 0xBEEF);
  EXPECT_EQ(quz_get_full_spectrum_data(nullptr, 10), -5);
  EXPECT_EQ(quz_get_full_spectrum_data(values.data(), 0), -5);
}

TEST_F(Uvvis, SpectrumScalesWithIntegrationTime) {
  std::vector<uint16_t> a(2048), b(2048);
  auto signal = [](const std::vector<uint16_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()) - 500.0;
  };
  ASSERT_EQ(quz_set_integration_time(10000), 0);
  ASSERT_EQ(quz_get_full_spectrum_data(a.data(), 2048), 0);
  ASSERT_EQ(quz_set_integration_time(20000), 0);
  ASSERT_EQ(quz_get_full_spectrum_data(b.data(), 2048), 0);
  EXPECT_NEAR(signal(b) / signal(a), 2.0, 0.1);
}

TEST_F(Uvvis, WavelengthTableIsLittleEndianSingles) {
  std::vector<double> wl(2048);
  ASSERT_EQ(quz_get_full_wavelength_data(wl.data(), 2048), 0);
  EXPECT_NEAR(wl[0], 190.0, 1e-3);
  EXPECT_NEAR(wl[2047], 1100.0, 1e-3);
  EXPECT_EQ(quz_get_full_wavelength_data(wl.data(), 100), -5);
}

TEST_F(Uvvis, SelectedRange) {
  QuzSelectedRange r{};
  EXPECT_EQ(quz_get_selected_wavelength_range(&r), -1);
  EXPECT_EQ(quz_set_selected_wavelength_range(500, 500), -5);
  EXPECT_EQ(quz_set_selected_wavelength_range(100, 500), -5);
  // Table steps are about 0.4446 nm; this interval falls between entries 1 and 2.
  EXPECT_EQ(quz_set_selected_wavelength_range(190.5, 190.8), -5);

  ASSERT_EQ(quz_set_selected_wavelength_range(400.0, 500.0), 0);
  ASSERT_EQ(quz_get_selected_wavelength_range(&r), 0);
  EXPECT_EQ(r.count, r.last_index - r.first_index + 1);
  EXPECT_GE(r.first_nm, 400.0);
  EXPECT_LE(r.last_nm, 500.0);

  std::vector<double> full(2048), sel(r.count);
  ASSERT_EQ(quz_get_full_wavelength_data(full.data(), 2048), 0);
  ASSERT_EQ(quz_get_selected_wavelength_data(sel.data(), r.count), 0);
  EXPECT_DOUBLE_EQ(sel.front(), full[r.first_index]);
  EXPECT_DOUBLE_EQ(sel.back(), full[r.last_index]);
  std::vector<uint16_t> counts(r.count);
  EXPECT_EQ(quz_get_selected_spectrum_data(counts.data(), r.count - 1), -5);
  EXPECT_EQ(quz_get_selected_spectrum_data(counts.data(), r.count), 0);

  ASSERT_EQ(quz_reset_device(), 0);
  EXPECT_EQ(quz_get_selected_wavelength_range(&r), -1);
}

// Reply-code and framing outcomes of one exchange, in the order they are checked.
TEST_F(Uvvis, TransactionOutcomes) {
  Bytes bad_preamble = uv_reply(0xAC, {0, 0, 0, 1});
  bad_preamble[0] = 0x00;
  struct Case {
    const char* name;
    Bytes reply;
    int expected;
  } cases[] = {
      {"crc is checked before the reply code", uv_reply(0xE0, {0, 0, 0, 1}, false), -7},
      {"command timeout", uv_reply(0xE0, {0, 0, 0, 1}), -9},
      {"crc mismatch reported", uv_reply(0xE1, {0, 0, 0, 1}), -7},
      {"invalid command", uv_reply(0xE2, {0, 0, 0, 1}), -4},
      {"write protect", uv_reply(0xE3, {0, 0, 0, 1}), -10},
      {"unknown code", uv_reply(0x42, {0, 0, 0, 1}), -4},
      {"wrong preamble", bad_preamble, -8},
      {"reply without data", uv_reply(0xAC), -4},
  };
  for (const auto& c : cases) {
    inject(0, c.reply);
    uint8_t level = 0x99;
    EXPECT_EQ(quz_get_level_output(&level), c.expected) << c.name;
    EXPECT_EQ(level, 0x99) << c.name;
  }
}

TEST_F(Uvvis, OversizedReplyIsRefusedAndTheNextExchangeStartsClean) {
  Bytes header = uv_reply(0xAC, Bytes(16, 1));
  quz::put_be16(header.data() + 17, 4089);  // announces 16388 bytes
  inject(0, header);
  uint8_t level = 0;
  EXPECT_EQ(quz_get_level_output(&level), -4);
  EXPECT_GT(ftsim_pending_bytes(0), 0);  // the body was left unread
  unsigned long rd = 0, wr = 0;
  ftsim_get_timeouts(0, &rd, &wr);
  EXPECT_EQ(rd, 5000u);
  EXPECT_EQ(wr, 5000u);
  ASSERT_EQ(quz_set_level_output(4), 0);
  EXPECT_EQ(quz_get_level_output(&level), 0);
  EXPECT_EQ(level, 4);
}

TEST_F(Uvvis, QueryDataIsCutToTheDestination) {
  uint8_t dest[2048];
  int got = 0;
  ASSERT_EQ(quz::uv_query(0xC6, 0, 1024, dest, sizeof dest, &got), 0);
  EXPECT_EQ(got, 2048);
}

TEST_F(Uvvis, WritesBeyondTheRequestBufferAreRefused) {
  const Bytes big(2017, 0);
  EXPECT_EQ(quz::uv_write(0xC7, 0, big.data(), 2017), -5);
  EXPECT_EQ(quz::uv_write(0xC7, 0, big.data(), -1), -5);
  EXPECT_EQ(quz::uv_write(0xC7, 0, big.data(), 2016), 0);
}

struct FaultCase {
  int fault;
  int expected;
};
class UvvisFault : public Uvvis, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UvvisFault, DeviceFaultGivesStatusAndDeviceStaysOpen) {
  ASSERT_EQ(ftsim_set_fault(0, GetParam().fault, 0), 0);
  uint32_t us = 777;
  EXPECT_EQ(quz_get_integration_time(&us), GetParam().expected);
  EXPECT_EQ(us, 777u);
  EXPECT_EQ(quz_is_open(), 1);
  ftsim_set_fault(0, FTSIM_FAULT_NONE, 0);
  EXPECT_EQ(quz_get_integration_time(&us), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, UvvisFault,
                         ::testing::Values(FaultCase{FTSIM_FAULT_NO_REPLY, -9},
                                           FaultCase{FTSIM_FAULT_BAD_CRC, -7},
                                           FaultCase{FTSIM_FAULT_SHORT_REPLY, -9}));

TEST_F(Uvvis, UnpluggedDeviceFailsWithTransportFault) {
  ftsim_set_fault(0, FTSIM_FAULT_UNPLUGGED, 0);
  uint8_t level = 0;
  EXPECT_EQ(quz_get_level_output(&level), -4);
  EXPECT_EQ(quz_scan_devices(), 0);
  quz_close_device();
  EXPECT_EQ(quz_is_open(), 0);
}

TEST_F(Uvvis, TimingTraceOnlyForCompleteSpectrumReads) {
  setenv("QUZ_TRACE_TIMING", "", 1);
  std::vector<uint16_t> v(2048);
  uint8_t level = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(quz_get_full_spectrum_data(v.data(), 2048), 0);
  ASSERT_EQ(quz_get_level_output(&level), 0);
  ftsim_set_fault(0, FTSIM_FAULT_NO_REPLY, 0);
  EXPECT_EQ(quz_get_full_spectrum_data(v.data(), 2048), -9);
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("QUZ_TRACE_TIMING");
  EXPECT_EQ(out.rfind("[trace C6] write=", 0), 0u) << out;
  EXPECT_NE(out.find("expected=4128\n"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(Uvvis, FlashSectorReadAndWrite) {
  uint8_t five[8] = {0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(quz_flash_read(3, five, 5), 5);
  EXPECT_EQ(quz::be16(last_request(0).data() + 15), 2);  // asked for 2 words
  EXPECT_EQ(five[5], 0xEE);

  std::vector<uint8_t> big(4096, 0);
  ASSERT_EQ(quz_flash_read(3, big.data(), 4096), 1024);
  EXPECT_EQ(quz::be16(last_request(0).data() + 15), 256);

  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(quz_flash_write(9, data.data(), 7), 0);
  uint8_t back[7] = {};
  ASSERT_EQ(quz_flash_read(9, back, 7), 7);
  EXPECT_EQ(Bytes(back, back + 7), data);

  EXPECT_EQ(quz_flash_read(1, nullptr, 4), -5);
  EXPECT_EQ(quz_flash_read(1, back, -1), -5);
  EXPECT_EQ(quz_flash_write(1, data.data(), -1), -5);
  EXPECT_EQ(quz_flash_write(1, big.data(), 2017), -5);
}

// The device checks the CRC of the bytes the host meant, never of the zero padding that the
// packet adds to fill the last word.
TEST_F(Uvvis, FlashWriteCrcCoversTheDataWithoutItsPadding) {
  const Bytes data = {1, 2, 3, 4, 5, 0};  // ends in a zero of its own; the packet adds two more
  ASSERT_EQ(quz_flash_write(9, data.data(), 6), 0);
  uint8_t back[6] = {};
  ASSERT_EQ(quz_flash_read(9, back, 6), 6);
  EXPECT_EQ(Bytes(back, back + 6), data);

  // The same steps by hand, with the CRC taken over the padded words: refused.
  ASSERT_EQ(quz_set_flash_write_protect(), 0);
  Bytes other = {9, 9, 9, 9, 9};
  ASSERT_EQ(quz::uv_write(0xC7, 0, other.data(), 5), 0);
  other.resize(8, 0);
  Bytes block = {0xCF, 0xDD, 0x00, 0x09, 0, 0, 0, 0};
  quz::put_be32(block.data() + 4, quz_crc32(other.data(), 8));
  ASSERT_EQ(quz::uv_write(0xC1, 0x4A, block.data(), 8), 0);
  uint8_t status[8] = {};
  ASSERT_EQ(quz::uv_read_words(0xC1, 0x4A, 2, status), 0);
  EXPECT_EQ(status[1], 0xEE);
  ASSERT_EQ(quz_flash_read(9, back, 6), 6);
  EXPECT_EQ(Bytes(back, back + 6), data) << "the refused write changed the sector";
}

TEST_F(Uvvis, FlashStatusFailureStopsAtFirstPoll) {
  ftsim_set_fault(0, FTSIM_FAULT_STATUS_FAILED, 0);
  uint8_t b[4];
  const int before = ftsim_request_count(0);
  EXPECT_EQ(quz_flash_read(0, b, 4), -4);
  EXPECT_EQ(ftsim_request_count(0) - before, 2);  // the command and one poll
}

TEST_F(Uvvis, FlashStatusThatStaysBusyTimesOut) {
  ftsim_set_fault(0, FTSIM_FAULT_STATUS_BUSY, 0);
  uint8_t b[4];
  const int before = ftsim_request_count(0);
  EXPECT_EQ(quz_flash_read(0, b, 4), -9);
  EXPECT_EQ(ftsim_request_count(0) - before, 51);
}

TEST_F(Uvvis, ExternalCapture) {
  std::vector<uint16_t> v(2048, 0);
  EXPECT_EQ(quz_external_spectrum_control(0x1234, v.data(), 2048), 4096);
  EXPECT_NE(v[100], 0);
  EXPECT_EQ(quz_external_spectrum_control(1, v.data(), 10), 20);
  EXPECT_EQ(quz_external_spectrum_control(1, v.data(), -1), -5);
  EXPECT_EQ(quz_external_spectrum_control(1, nullptr, 0), 0);
  ftsim_set_fault(0, FTSIM_FAULT_STATUS_BUSY, 0);
  const int before = ftsim_request_count(0);
  EXPECT_EQ(quz_external_spectrum_control(1, v.data(), 10), -9);
  EXPECT_EQ(ftsim_request_count(0) - before, 201);
}

TEST_F(Uvvis, PixelCountBeyondTheDataAreaIsAFault) {
  configure(R"({"devices":[{"pixels":3000}]})");
  ASSERT_EQ(quz_open_device(0), 0);
  std::vector<uint16_t> v(4096, 0);
  std::vector<double> wl(4096, 0);
  EXPECT_EQ(quz_get_full_spectrum_data(v.data(), 4096), -4);
  EXPECT_EQ(quz_get_full_wavelength_data(wl.data(), 4096), -4);
}

TEST_F(Uvvis, ShortSpectrumReplyIsAFault) {
  std::vector<uint16_t> v(2048, 0xBEEF);
  ASSERT_EQ(quz_get_full_spectrum_data(v.data(), 2048), 0);  // pixel count and exposure known
  inject(0, uv_reply(0xAC, Bytes(100, 7)));
  EXPECT_EQ(quz_get_full_spectrum_data(v.data(), 2048), -4);
}

TEST_F(Uvvis, SelectionIsRecheckedAgainstTheCurrentPixelCount) {
  ASSERT_EQ(quz_set_selected_wavelength_range(1000.0, 1100.0), 0);
  QuzSelectedRange r{};
  ASSERT_EQ(quz_get_selected_wavelength_range(&r), 0);
  inject(0, uv_reply(0xAC, {0, 0, 0x01, 0x00}));  // the device now reports 256 pixels
  std::vector<uint16_t> v(r.count);
  EXPECT_EQ(quz_get_selected_spectrum_data(v.data(), r.count), -4);
}

}  // namespace
