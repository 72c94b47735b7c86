// The Tolvex binding and session against a scripted stand-in for the device library's exports.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

#include "adapters/tolvex/tolvex_benchmark.hpp"
#include "adapters/tolvex/tolvex_session.hpp"

namespace halvora::tolvex {
namespace {

// What the stand-in library answers; one instance at a time, reached by plain C callbacks.
struct FakeQuz {
  std::deque<QuzStatus> set_integration_results;  // consumed per call, then 0
  std::vector<std::uint32_t> integration_sent;
  std::vector<int> average_sent;
  QuzStatus runtime_integration_status = 0;
  std::uint32_t runtime_integration = 5000;
  std::uint32_t stored_integration = 7000;
  const char* serial = "  ";
  QuzStatus device_info_status = -11;
  QuzStatus flash_result = 0;
  std::deque<QuzStatus> spectrum_results;
  int wavelength_reads = 0;
  int spectrum_reads = 0;
};
FakeQuz* g_quz = nullptr;

QuzStatus next(std::deque<QuzStatus>& results) {
  if (results.empty()) return 0;
  QuzStatus status = results.front();
  results.pop_front();
  return status;
}

const std::map<std::string, void*>& fake_exports() {
  static const std::map<std::string, void*> table = {
      {"quz_open_device", reinterpret_cast<void*>(+[](int) -> QuzStatus { return 0; })},
      {"quz_is_open", reinterpret_cast<void*>(+[]() -> int { return 1; })},
      {"quz_get_serial_number", reinterpret_cast<void*>(+[](char* b, int n) -> QuzStatus {
         std::strncpy(b, g_quz->serial, static_cast<std::size_t>(n) - 1);
         return 0;
       })},
      {"quz_get_device_info", reinterpret_cast<void*>(+[](QuzDeviceInfo*) -> QuzStatus {
         return g_quz->device_info_status;
       })},
      {"quz_get_device_model", reinterpret_cast<void*>(+[](char* b, int n) -> QuzStatus {
         std::strncpy(b, "M1", static_cast<std::size_t>(n) - 1);
         return 0;
       })},
      {"quz_set_integration_time", reinterpret_cast<void*>(+[](std::uint32_t us) -> QuzStatus {
         g_quz->integration_sent.push_back(us);
         return next(g_quz->set_integration_results);
       })},
      {"quz_get_integration_time", reinterpret_cast<void*>(+[](std::uint32_t* us) -> QuzStatus {
         *us = g_quz->runtime_integration;
         return g_quz->runtime_integration_status;
       })},
      {"quz_get_stored_integration_time",
       reinterpret_cast<void*>(+[](std::uint32_t* us) -> QuzStatus {
         *us = g_quz->stored_integration;
         return 0;
       })},
      {"quz_set_average_number", reinterpret_cast<void*>(+[](int count) -> QuzStatus {
         g_quz->average_sent.push_back(count);
         return 0;
       })},
      {"quz_get_stored_smoothing_width",
       reinterpret_cast<void*>(+[](std::uint8_t*) -> QuzStatus { return -11; })},
      {"quz_get_wavelength_count", reinterpret_cast<void*>(+[](std::uint16_t* n) -> QuzStatus {
         *n = 3;
         return 0;
       })},
      {"quz_get_full_wavelength_data", reinterpret_cast<void*>(+[](double* v, int n) -> QuzStatus {
         ++g_quz->wavelength_reads;
         for (int i = 0; i < n; ++i) v[i] = 400.0 + i;
         return 0;
       })},
      {"quz_get_full_spectrum_data",
       reinterpret_cast<void*>(+[](std::uint16_t* v, int n) -> QuzStatus {
         ++g_quz->spectrum_reads;
         for (int i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(100 + i);
         return next(g_quz->spectrum_results);
       })},
      {"quz_flash_read", reinterpret_cast<void*>(+[](int, std::uint8_t* b, int n) -> QuzStatus {
         for (int i = 0; i < n; ++i) b[i] = 0xAB;
         return g_quz->flash_result;
       })},
  };
  return table;
}

class FakeExports : public ExportTable {
 public:
  void* find(const char* name) const override {
    auto it = fake_exports().find(name);
    return it == fake_exports().end() ? nullptr : it->second;
  }
};

class TolvexBinding : public ::testing::Test {
 protected:
  TolvexBinding() { g_quz = &quz; }
  ~TolvexBinding() override { g_quz = nullptr; }
  TolvexSession session(std::string id = "S1") {
    return TolvexSession(std::move(id), sdk, models::SerialNumber{"S1"});
  }
  FakeQuz quz;
  TolvexSdk sdk{"/opt/fake/libquz.so", std::make_shared<FakeExports>()};
};

TEST(QuzStatus, MapsEveryCodeToItsKind) {
  using K = BridgeErrorKind;
  const std::vector<std::pair<QuzStatus, std::optional<K>>> cases = {
      {0, std::nullopt},          {-11, K::UnsupportedFeature}, {-9, K::Timeout},
      {-5, K::InvalidParameter},  {-4, K::TransportError},      {-3, K::DeviceNotOpen},
      {-2, K::DeviceNotFound},    {-7, K::SdkInternalError},    {-1, K::SdkInternalError},
      {-12, K::SdkInternalError}, {3, K::SdkInternalError}};
  for (const auto& [status, kind] : cases) EXPECT_EQ(map_quz_status(status), kind) << status;
  const char bad[] = {'A', '\xC3', '\x28', '\0'};
  EXPECT_FALSE(c_buffer_to_string(bad, sizeof bad));
  const char unterminated[] = {'N', 'I', 'R'};
  EXPECT_EQ(c_buffer_to_string(unterminated, sizeof unterminated), "NIR");
}

TEST_F(TolvexBinding, BlankSerialOfAUsbIndexOpenGivesTheIndexName) {
  EXPECT_EQ(tolvex_sdk_open_device(sdk, models::UsbIndex{2}).value(), "tolvex-usb-2");
  quz.serial = "QZ1";
  EXPECT_EQ(tolvex_sdk_open_device(sdk, models::UsbIndex{2}).value(), "QZ1");
  EXPECT_EQ(tolvex_sdk_open_device_by_chip_serial(sdk, std::string("A\0B", 3)),
            BridgeErrorKind::InvalidParameter);
}

// The single reads answer from what the library keeps (a fixed serial, a family name), so they
// must not stand in for a device that did not answer.
TEST_F(TolvexBinding, IdentityFallsBackToSingleReadsOnlyWhenTheDeviceAnswered) {
  using K = BridgeErrorKind;
  const std::vector<std::pair<QuzStatus, std::optional<K>>> cases = {{-11, std::nullopt},
                                                                     {-7, std::nullopt},
                                                                     {-4, K::TransportError},
                                                                     {-9, K::Timeout},
                                                                     {-2, K::DeviceNotFound}};
  for (const auto& [status, kind] : cases) {
    quz.device_info_status = status;
    auto identity = read_device_identity(sdk);
    if (kind) {
      EXPECT_EQ(identity.ok() ? std::nullopt : std::optional(identity.error()), kind) << status;
    } else {
      ASSERT_TRUE(identity.ok()) << status;
      EXPECT_EQ(identity.value().model, "M1");
    }
  }
}

TEST_F(TolvexBinding, RuntimeGettersFallBackToStoredValuesOnlyWhenUnsupported) {
  EXPECT_EQ(tolvex_sdk_get_integration_time(sdk).value(), 5000u);
  quz.runtime_integration_status = -11;
  EXPECT_EQ(tolvex_sdk_get_integration_time(sdk).value(), 7000u);
  quz.runtime_integration_status = -9;
  EXPECT_EQ(tolvex_sdk_get_integration_time(sdk).error(), BridgeErrorKind::Timeout);
  // The stored average export is missing: an unsupported runtime read has nothing to fall to.
  EXPECT_EQ(tolvex_sdk_get_average_number(sdk).error(), BridgeErrorKind::SdkInternalError);
  EXPECT_EQ(tolvex_sdk_get_xenon_mode(sdk).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(tolvex_sdk_set_average_number(sdk, 300), BridgeErrorKind::InvalidParameter);
  EXPECT_TRUE(quz.average_sent.empty());
}

TEST_F(TolvexBinding, FlashReadKeepsOnlyTheBytesPlaced) {
  EXPECT_TRUE(tolvex_sdk_flash_read(sdk, 1, 64).value().empty());
  quz.flash_result = 16;
  EXPECT_EQ(tolvex_sdk_flash_read(sdk, 1, 64).value(), std::vector<std::uint8_t>(16, 0xAB));
  quz.flash_result = 100;  // more than asked for: the whole buffer
  EXPECT_EQ(tolvex_sdk_flash_read(sdk, 1, 64).value().size(), 64u);
}

TEST_F(TolvexBinding, SettersRaiseRecordAndRetryOnceAfterATimeOut) {
  TolvexSession s = session();
  for (std::uint32_t us : {0u, 59u, 60u, 61u}) EXPECT_TRUE(s.set_integration_time(us).success);
  EXPECT_EQ(quz.integration_sent, (std::vector<std::uint32_t>{60, 60, 60, 61}));

  quz.integration_sent.clear();
  quz.set_integration_results = {-9, 0};
  ::testing::internal::CaptureStderr();
  auto retried = s.set_integration_time(20000);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(retried.success);
  EXPECT_EQ(quz.integration_sent.size(), 2u);
  EXPECT_EQ(log,
            "tolvex set_integration_time timeout: session_id=S1, integration_time_us=20000, "
            "average_count=1, retry_delay_ms=50\n");

  quz.set_integration_results = {-9, -9, 0};
  EXPECT_EQ(s.set_integration_time(30000).error, BridgeErrorKind::Timeout);

  EXPECT_TRUE(s.set_average_count(0).success);
  EXPECT_EQ(quz.average_sent.back(), 0);
  EXPECT_EQ(s.recorded_average_count(), 1u);
  EXPECT_EQ(s.set_average_count(256).error, BridgeErrorKind::InvalidParameter);
  EXPECT_EQ(s.recorded_average_count(), 256u);
}

TEST_F(TolvexBinding, WavelengthTableIsReadOnceAndAcquisitionRetriesATimeOutOnce) {
  TolvexSession s = session();
  EXPECT_EQ(*s.get_wavelengths().data, (std::vector<double>{400, 401, 402}));
  EXPECT_TRUE(s.get_wavelengths().success);
  EXPECT_EQ(quz.wavelength_reads, 1);

  quz.spectrum_results = {-9, -9};
  ::testing::internal::CaptureStderr();
  auto timed_out = s.acquire_spectrum_once();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(timed_out.error, BridgeErrorKind::Timeout);
  EXPECT_EQ(quz.spectrum_reads, 2);
  EXPECT_NE(log.find("retry_delay_ms=250"), std::string::npos) << log;

  quz.spectrum_results = {-9, 0};
  auto recovered = s.acquire_spectrum_once();
  ASSERT_TRUE(recovered.data);
  EXPECT_EQ(recovered.data->intensities, (std::vector<double>{100, 101, 102}));
  quz.spectrum_results = {-7};
  EXPECT_EQ(s.acquire_spectrum_once().error, BridgeErrorKind::SdkInternalError);
}

TEST(TolvexRetryDelay, FollowsTheExposure) {
  EXPECT_EQ(acquisition_retry_delay_ms(10000, 1), 250u);
  EXPECT_EQ(acquisition_retry_delay_ms(200000, 3), 750u);
  EXPECT_EQ(acquisition_retry_delay_ms(60000000, 5), 65000u);
  EXPECT_EQ(acquisition_retry_delay_ms(0, 0), 250u);
  EXPECT_EQ(acquisition_retry_delay_ms(4294967295u, 255), 65000u);
}

TEST_F(TolvexBinding, UnofferedOperationsAnswerWithoutTheDevice) {
  TolvexSession s = session();
  ::testing::internal::CaptureStderr();
  auto temperature = s.get_temperature();
  auto coefficients = s.get_wavelength_coefficients();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(temperature.supported);
  EXPECT_EQ(temperature.meta->raw_function, "quz_get_temperature");
  EXPECT_EQ(temperature.meta->session_id, "S1");
  EXPECT_EQ(coefficients.meta->vendor_error_message, "Tolvex SDK has no matching optional API");
  EXPECT_NE(
      log.find("tolvex optional capability unsupported: session_id=S1, capability=get_temperature, "
               "raw_function=quz_get_temperature, meta=ResponseMeta {"),
      std::string::npos)
      << log;
  EXPECT_EQ(s.get_pixel_count().error, BridgeErrorKind::UnsupportedFeature);
  EXPECT_FALSE(s.get_pixel_count().meta);
  EXPECT_EQ(s.get_smoothing_width().data, 1u);  // no stored smoothing on this device

  EXPECT_EQ(benchmark_spectrum_reads(sdk, kMaxBenchmarkIterations + 1).error(),
            BridgeErrorKind::InvalidParameter);
  EXPECT_EQ(quz.spectrum_reads, 0);
  auto bench = benchmark_spectrum_reads(sdk, 0).value();
  EXPECT_EQ(bench.iterations, 1u);
  EXPECT_EQ(bench.min_ms, bench.max_ms);
  EXPECT_FALSE(bench.stored_smoothing_width);
  EXPECT_EQ(bench.stored_integration_time_us, 7000u);
}

TEST(TolvexCapabilities, MaskBitsMarkTheDescriptors) {
  auto defaults = capabilities_from_mask(kDefaultCapabilityMask);
  int supported = 0;
  for (const auto* map : {&defaults.core, &defaults.optional}) {
    for (const auto& [name, d] : *map) supported += d.supported ? 1 : 0;
  }
  EXPECT_EQ(supported, 10);
  EXPECT_FALSE(defaults.optional.at("temperature").supported);
  EXPECT_TRUE(defaults.optional.at("xenon").supported);
  EXPECT_EQ(defaults.extension_commands.size(), 14u);
  EXPECT_TRUE(capabilities_from_mask(0x7FFF).optional.at("slit_width").supported);
}

}  // namespace
}  // namespace halvora::tolvex
