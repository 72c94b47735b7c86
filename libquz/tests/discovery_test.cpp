// Device listing, open and close, family detection and the closed-state contract.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

// The simulated driver, reached directly to see whether libquz released a device.
extern "C" FT_STATUS FT_Open(int index, FT_HANDLE* handle);
extern "C" FT_STATUS FT_Close(FT_HANDLE handle);

namespace {

using Discovery = quztest::SimTest;

const char* kThreeDevices = R"({"devices":[
  {"chip_serial":"FTA1","description":"Tolvex UV-VIS A"},
  {"chip_serial":"FTB2","description":"Tolvex UV-VIS B","serial":"QZ2402000002"},
  {"chip_serial":"FTC3","description":"Tolvex NIR","family":"nir"}]})";

TEST_F(Discovery, ScanListsEveryDevice) {
  configure(kThreeDevices);
  testing::internal::CaptureStdout();
  EXPECT_EQ(quz_scan_devices(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[0] Tolvex UV-VIS A (SN: FTA1)\n[1] Tolvex UV-VIS B (SN: FTB2)\n"
            "[2] Tolvex NIR (SN: FTC3)\n");
  char serial[32];
  EXPECT_EQ(quz_get_chip_serial_by_index(1, serial, sizeof serial), 0);
  EXPECT_STREQ(serial, "FTB2");
  EXPECT_EQ(quz_get_chip_serial_by_index(3, serial, sizeof serial), -2);
  EXPECT_EQ(quz_get_chip_serial_by_index(-1, serial, sizeof serial), -5);
  EXPECT_EQ(quz_get_chip_serial_by_index(0, serial, 1), -5);
}

TEST_F(Discovery, NoDevicesOrBrokenListing) {
  configure(R"({"devices":[]})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(quz_scan_devices(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  char serial[32];
  EXPECT_EQ(quz_get_chip_serial_by_index(0, serial, 32), -2);

  configure(kThreeDevices);
  ftsim_set_list_failure(1);
  EXPECT_EQ(quz_scan_devices(), 0);
  EXPECT_EQ(quz_open_device_by_chip_serial("FTA1"), -2);
  ftsim_set_list_failure(0);
}

TEST_F(Discovery, MoreThanSixtyFourDevicesListOnlyTheFirst) {
  std::string json = R"({"devices":[)";
  for (int i = 0; i < 70; ++i) {
    json += (i ? "," : "") + std::string(R"({"chip_serial":"FT)") + std::to_string(i) +
            R"(","pixels":16})";
  }
  configure(json + "]}");
  testing::internal::CaptureStdout();
  EXPECT_EQ(quz_scan_devices(), 64);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(quz_open_device_by_chip_serial("FT63"), 0);
  EXPECT_EQ(quz_open_device_by_chip_serial("FT65"), -2);
}

TEST_F(Discovery, OpenByChipSerialMatchesExactly) {
  EXPECT_EQ(ftsim_configure(R"({"devices":[{"chip_serial":"FTA1"},{"chip_serial":"FTA1"}]})"), -1)
      << "one chip serial names one chip";
  configure(kThreeDevices);
  EXPECT_EQ(quz_open_device_by_chip_serial(""), -5);
  EXPECT_EQ(quz_open_device_by_chip_serial(nullptr), -5);
  EXPECT_EQ(quz_open_device_by_chip_serial("fta1"), -2);
  EXPECT_EQ(quz_open_device_by_chip_serial("FTA"), -2);
  ASSERT_EQ(quz_open_device_by_chip_serial("FTB2"), 0);
  char serial[32];
  EXPECT_EQ(quz_get_serial_number(serial, 32), 0);
  EXPECT_STREQ(serial, "QZ2402000002");
}

TEST_F(Discovery, OpeningAnotherDeviceClosesTheFirst) {
  configure(kThreeDevices);
  ASSERT_EQ(quz_open_device(0), 0);
  ASSERT_EQ(quz_open_device(1), 0);
  // Device 0 was released: another owner can open it now.
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  FT_Close(h);

  EXPECT_EQ(quz_open_device(7), -6);
  EXPECT_EQ(quz_is_open(), 0);
  int protocol = 0;
  EXPECT_EQ(quz_get_device_protocol(&protocol), -3);
}

TEST_F(Discovery, PreferenceSkipsDetection) {
  ASSERT_EQ(quz_open_device(0), 0);
  EXPECT_EQ(quz_set_protocol_preference(2), -3);
  quz_close_device();
  EXPECT_EQ(quz_set_protocol_preference(3), -5);
  ASSERT_EQ(quz_set_protocol_preference(2), 0);
  ASSERT_EQ(quz_open_device(0), 0);  // a UV-VIS device, forced to NIR
  int protocol = 0, caps = 0;
  quz_get_device_protocol(&protocol);
  quz_get_capabilities(&caps);
  EXPECT_EQ(protocol, 2);
  EXPECT_EQ(caps, 0x1FF);
  quz_close_device();
  quz_set_protocol_preference(0);
}

// A chip whose device answers neither family probe is not opened: it stays closed for the next
// owner, and the failure says whether anything came back at all.
TEST_F(Discovery, DeviceThatAnswersNoProbeDoesNotOpen) {
  struct Case {
    int fault;
    QuzStatus expected;
  };
  for (const Case c : {Case{FTSIM_FAULT_NO_REPLY, -9}, Case{FTSIM_FAULT_BAD_CRC, -4}}) {
    ASSERT_EQ(ftsim_configure(nullptr), 0);
    ftsim_set_fault(0, c.fault, 0);
    EXPECT_EQ(quz_open_device(0), c.expected) << "fault " << c.fault;
    EXPECT_EQ(quz_is_open(), 0);
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK) << "the chip was left open";
    FT_Close(h);
  }
}

// Identity reads that all fail are a failure, not an empty identity; one that succeeds is enough.
// The failure is the one each read gives on its own.
TEST_F(Discovery, DeviceInfoFailsWhenNoIdentityReadSucceeds) {
  struct Case {
    int fault;
    int arg;
    QuzStatus expected;
  };
  for (const Case c : {Case{FTSIM_FAULT_NO_REPLY, 0, -9}, Case{FTSIM_FAULT_UNPLUGGED, 0, -4},
                       Case{FTSIM_FAULT_BAD_CRC, 0, -7}, Case{FTSIM_FAULT_REPLY_CODE, 0xE1, -7},
                       Case{FTSIM_FAULT_REPLY_CODE, 0xE2, -4}}) {
    ASSERT_EQ(ftsim_configure(nullptr), 0);
    ASSERT_EQ(quz_open_device(0), 0);
    ftsim_set_fault(0, c.fault, c.arg);
    QuzDeviceInfo info{};
    char serial[32] = "";
    EXPECT_EQ(quz_get_device_info(&info), c.expected) << "fault " << c.fault;
    EXPECT_EQ(quz_get_serial_number(serial, sizeof serial), c.expected) << "fault " << c.fault;
    EXPECT_STREQ(info.model, "");
  }
  ASSERT_EQ(ftsim_configure(nullptr), 0);
  ASSERT_EQ(quz_open_device(0), 0);
  quztest::inject(0, quztest::uv_reply(0xE2));  // the model read is refused, the rest answer
  QuzDeviceInfo info{};
  EXPECT_EQ(quz_get_device_info(&info), 0);
  EXPECT_STREQ(info.model, "");
  EXPECT_STREQ(info.serial_number, "QZ2401000001");
}

// Open leaves the device's integration time and averaging to the first spectrum (each NIR read
// costs its quiet time); that spectrum's time-out must still follow this device, not the last.
TEST_F(Discovery, FirstSpectrumAfterOpenReadsTheTimeoutInputs) {
  configure(kThreeDevices);
  ASSERT_EQ(quz_open_device(0), 0);
  ASSERT_EQ(quz_set_integration_time(500000), 0);
  ASSERT_EQ(quz_set_average_number(20), 0);
  ASSERT_EQ(quz_open_device(1), 0);  // still at its own 10 ms, 1 average
  EXPECT_EQ(ftsim_request_count(1), 1) << "open sends the family probe only";
  std::vector<uint16_t> counts(2048);
  ASSERT_EQ(quz_get_full_spectrum_data(counts.data(), 2048), 0);
  EXPECT_EQ(quz::g_current_integration_us, 10000u);
  EXPECT_EQ(quz::g_current_average_number, 1);
  EXPECT_EQ(quz::spectrum_read_timeout_ms(), 1010u);

  // Values set before the first spectrum are known: nothing is read back.
  ASSERT_EQ(quz_open_device(0), 0);
  ASSERT_EQ(quz_set_integration_time(20000), 0);
  ASSERT_EQ(quz_set_average_number(2), 0);
  const int before = ftsim_request_count(0);
  ASSERT_EQ(quz_get_full_spectrum_data(counts.data(), 2048), 0);
  EXPECT_EQ(ftsim_request_count(0) - before, 2);  // the pixel count and the spectrum
  EXPECT_EQ(quz::spectrum_read_timeout_ms(), 1040u);
}

TEST_F(Discovery, CloseReturnsEveryFieldToClosed) {
  quz_close_device();  // harmless with nothing open
  ASSERT_EQ(quz_open_device(0), 0);
  ASSERT_EQ(quz_set_selected_wavelength_range(400, 500), 0);
  quz_close_device();
  EXPECT_EQ(quz_is_open(), 0);
  EXPECT_EQ(quz::g_device_protocol, 255);
  EXPECT_EQ(quz::g_device_capabilities, 0);
  EXPECT_EQ(quz::g_wavelength_count_cache, 0);
  EXPECT_FALSE(quz::g_selected_valid);
}

// Every device export answers -3 before any open and leaves its outputs alone.
TEST_F(Discovery, DeviceExportsNeedAnOpenDevice) {
  uint8_t u8 = 0x5C;
  uint16_t u16 = 0x5C;
  uint32_t u32 = 0x5C, u32b = 0x5C;
  uint64_t u64 = 0x5C;
  int i = 0x5C;
  float f = 1.5f;
  double d[4] = {1.5, 1.5, 1.5, 1.5};
  char text[16] = "keep";
  uint16_t counts[4] = {0x5C};
  QuzDeviceInfo info{};
  QuzSelectedRange range{};
  const std::vector<std::function<int()>> calls = {
      [&] { return quz_get_device_protocol(&i); },
      [&] { return quz_get_capabilities(&i); },
      [&] { return quz_get_device_info(&info); },
      [&] { return quz_get_device_model(text, 16); },
      [&] { return quz_get_serial_number(text, 16); },
      [&] { return quz_get_hardware_version(text, 16); },
      [&] { return quz_get_detector_serial_number(text, 16); },
      [&] { return quz_get_temperature(&f); },
      [&] { return quz_get_calibration_coefficients(d); },
      [&] { return quz_set_integration_time(1000); },
      [&] { return quz_get_integration_time(&u32); },
      [&] { return quz_set_average_number(2); },
      [&] { return quz_get_average_number(&u8); },
      [&] { return quz_set_level_output(1); },
      [&] { return quz_get_level_output(&u8); },
      [&] { return quz_reset_device(); },
      [&] { return quz_get_wavelength_count(&u16); },
      [&] { return quz_get_full_wavelength_range(&d[0], &d[1]); },
      [&] { return quz_get_full_wavelength_data(d, 4); },
      [&] { return quz_get_full_spectrum_data(counts, 4); },
      [&] { return quz_set_selected_wavelength_range(400, 500); },
      [&] { return quz_get_selected_wavelength_range(&range); },
      [&] { return quz_get_selected_wavelength_data(d, 4); },
      [&] { return quz_get_selected_spectrum_data(counts, 4); },
      [&] { return quz_set_stored_integration_time(1); },
      [&] { return quz_get_stored_integration_time(&u32); },
      [&] { return quz_set_stored_average_number(1); },
      [&] { return quz_get_stored_average_number(&u8); },
      [&] { return quz_set_stored_smoothing_width(1); },
      [&] { return quz_get_stored_smoothing_width(&u8); },
      [&] { return quz_get_slit_width(&u8); },
      [&] { return quz_set_xenon_pulse(1, 1); },
      [&] { return quz_get_xenon_pulse(&u32, &u32b); },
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
      [&] { return quz_set_flash_write_protect(); },
      [&] { return quz_get_flash_write_protect(&i); },
      [&] { return quz_flash_read(0, u32 == 0 ? nullptr : &u8, 1); },
      [&] { return quz_flash_write(0, &u8, 1); },
      [&] { return quz_external_spectrum_control(0, counts, 4); },
  };
  for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), -3) << "call #" << k;
  EXPECT_EQ(ftsim_request_count(0), 0);
  EXPECT_EQ(u8, 0x5C);
  EXPECT_EQ(u16, 0x5C);
  EXPECT_EQ(u32, 0x5Cu);
  EXPECT_EQ(u64, 0x5Cu);
  EXPECT_EQ(i, 0x5C);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(counts[0], 0x5C);
}

}  // namespace

namespace {

// A test unplugs a device in a running program by rewriting the simulator's configuration file.
TEST_F(Discovery, ConfigurationFileSwitchesFaultsWhileRunning) {
  const std::string path = testing::TempDir() + "ftsim_faults.json";
  const auto write = [&](const char* fault) {
    std::ofstream(path, std::ios::trunc)
        << R"({"devices":[{"chip_serial":"FTA1","fault":")" << fault << R"("}]})";
  };
  // A later look at the file than the simulator's 50 ms between looks.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
  write("none");
  ASSERT_EQ(setenv(FTSIM_CONFIG_ENV, path.c_str(), 1), 0);
  ASSERT_EQ(ftsim_configure(nullptr), 0);
  ASSERT_EQ(quz_open_device(0), 0);
  char serial[32] = "";
  EXPECT_EQ(quz_get_serial_number(serial, sizeof serial), 0);

  write("unplugged");
  settle();
  EXPECT_EQ(quz_get_serial_number(serial, sizeof serial), -4);
  EXPECT_EQ(quz_scan_devices(), 0);

  // Plugged back in, the device lists again, but the handle from before stays dead.
  write("none");
  settle();
  EXPECT_EQ(quz_scan_devices(), 1);
  EXPECT_NE(quz_get_serial_number(serial, sizeof serial), 0);
  quz_close_device();
  ASSERT_EQ(quz_open_device(0), 0);
  EXPECT_EQ(quz_get_serial_number(serial, sizeof serial), 0);

  // A fault the simulator does not know leaves the faults as they are.
  write("melted");
  settle();
  EXPECT_EQ(quz_get_serial_number(serial, sizeof serial), 0);
  unsetenv(FTSIM_CONFIG_ENV);
  std::remove(path.c_str());
}

// A configuration file the simulator refuses offers no device at all and says why in one line;
// with the variable unset the default device stays.
TEST_F(Discovery, ARefusedConfigurationFileOffersNoDevice) {
  const std::string path = testing::TempDir() + "ftsim_refused.json";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"devices":[{"chip_serial":"FTA1"})", "not JSON: "},
      {R"({"device":[{"chip_serial":"FTA1"}]})", R"(no "devices" list)"},
      {R"({"devices":{"chip_serial":"FTA1"}})", R"(no "devices" list)"},
      {R"({"devices":[{"chip_serial":"FTA1"},{"chip_serial":"FTB2","pixels":"many"}]})",
       "device 2: type must be number"},
      {R"({"devices":[{"chip_serial":"FTA1","pixels":0}]})", "device 1: pixels must be 1 to 65535"},
      {R"({"devices":[{"chip_serial":"FTA1","fault":"melted"}]})",
       "a fault or fault_arg it does not know"},
      {R"({"devices":[{"chip_serial":"FTA1"},{"chip_serial":"FTA1"}]})",
       "two devices with chip serial FTA1"},
  };
  const auto configure_from = [](const std::string& file) {
    ASSERT_EQ(setenv(FTSIM_CONFIG_ENV, file.c_str(), 1), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ftsim_configure(nullptr), 0);
  };
  const auto scanned = [] {
    testing::internal::CaptureStdout();
    const int found = quz_scan_devices();
    testing::internal::GetCapturedStdout();
    return found;
  };
  const std::string said_start = "[ftd2xx-sim] " FTSIM_CONFIG_ENV "=";
  for (const auto& [text, why] : refused) {
    std::ofstream(path, std::ios::trunc) << text;
    configure_from(path);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scanned(), 0) << text;
    EXPECT_EQ(said.rfind(said_start + path + " refused, no devices offered: ", 0), 0u) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  std::remove(path.c_str());
  configure_from(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            said_start + path + " refused, no devices offered: cannot be read\n");
  EXPECT_EQ(scanned(), 0);

  configure_from("");  // unset
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(quz_open_device_by_chip_serial("TX000001"), 0) << "the default device";
  unsetenv(FTSIM_CONFIG_ENV);
}

}  // namespace
