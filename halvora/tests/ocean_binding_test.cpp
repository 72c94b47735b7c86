// The OceanDirect binding: error codes, the clamps on the library's counts, the default table
// and the loading of the library file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ffi/ocean/ocean_error.hpp"
#include "ffi/ocean/ocean_readers.hpp"
#include "ffi/ocean/ocean_sdk.hpp"
#include "ocean_fake_sdk.hpp"
#include "platform/library_search.hpp"

namespace halvora::testing {
namespace {

using models::BridgeErrorKind;
using ocean::map_ocean_error;

// Runs the binding against a fake function table whose answers and error codes are set through one
// shared state, then checks what the binding makes of them. Tests using this fixture reset that
// state first, because it outlives the fixture object. The remaining tests need no fake: they
// cover the error map, a default-constructed table, and loading from a list of paths. Several
// capture stderr, since the diagnostic lines are part of the expected behaviour.
class OceanBinding : public ::testing::Test {
 protected:
  void SetUp() override { FakeOcean::reset(); }
  FakeOcean& fake() { return FakeOcean::state(); }
  ocean::OceanSdkApi api{FakeOcean::functions()};
};

TEST(OceanErrorMap, CodesMapToKindsAndOnlyFeatureResolutionIsReported) {
  struct Case {
    std::int32_t code;
    std::optional<BridgeErrorKind> kind;
    // Whether a line on stderr is expected. Codes 4 and 5 give the same kind, yet only 5 and 24
    // are reported.
    bool line;
  };
  const Case cases[] = {
      {0, std::nullopt, false},
      {2, BridgeErrorKind::DeviceNotFound, false},
      {10, BridgeErrorKind::DeviceNotFound, false},
      {3, BridgeErrorKind::TransportError, false},
      {4, BridgeErrorKind::UnsupportedFeature, false},
      {5, BridgeErrorKind::UnsupportedFeature, true},
      {24, BridgeErrorKind::UnsupportedFeature, true},
      {7, BridgeErrorKind::InvalidParameter, false},
      {8, BridgeErrorKind::InvalidParameter, false},
      {15, BridgeErrorKind::InvalidParameter, false},
      {23, BridgeErrorKind::InvalidParameter, false},
      {1, BridgeErrorKind::SdkInternalError, false},
      {6, BridgeErrorKind::SdkInternalError, false},
      {-1, BridgeErrorKind::SdkInternalError, false},
  };
  // Output is captured separately for each code, so a line from one case cannot satisfy or spoil
  // another.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(map_ocean_error(c.code), c.kind) << c.code;
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line) {
      EXPECT_EQ(err, "ocean error mapped to UnsupportedFeature: code=" + std::to_string(c.code) +
                         ", context=feature-resolution\n");
    } else {
      EXPECT_EQ(err, "") << c.code;
    }
  }
}

TEST_F(OceanBinding, DeviceTypeCountIsClampedToTheBufferAndTrailingNulsGo) {
  struct Case {
    std::string bytes;
    std::int32_t count;
    std::string text;
  };
  // A count of 300 is cut to the 256 bytes of the buffer and -5 counts as 0. Only NULs at the end
  // are removed: four bytes A, NUL, B, NUL become three, with the inner NUL kept. The explicit
  // lengths are needed because a string built from a plain literal would stop at its first NUL.
  const Case cases[] = {
      {std::string(256, 'x'), 300, std::string(256, 'x')},
      {"OSIM", -5, ""},
      {std::string("ABC\0\0\0", 6), 6, "ABC"},
      {std::string("A\0B\0", 4), 4, std::string("A\0B", 3)},
      {"OSIM", 2, "OS"},
  };
  for (const auto& c : cases) {
    fake().type_bytes = c.bytes;
    fake().type_count = c.count;
    auto text = api.get_device_type(7);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), c.text) << c.count;
  }
}

// Unlike the device type, where a negative count gives an empty text, -1 here becomes 65535 in
// sixteen bits and is then cut to 64.
TEST_F(OceanBinding, SerialCountIsSixteenBitsClampedToSixtyFourAndCutCharactersBecomeReplacement) {
  fake().serial_bytes = std::string(64, 's');
  fake().serial_count = 70;
  EXPECT_EQ(api.get_serial_number(7).value(), std::string(64, 's'));
  // A negative count is a large unsigned one: the whole buffer.
  fake().serial_count = -1;
  EXPECT_EQ(api.get_serial_number(7).value(), std::string(64, 's'));
  // 0x10003 keeps its low 16 bits: 3 bytes.
  fake().serial_count = 0x10003;
  EXPECT_EQ(api.get_serial_number(7).value(), "sss");

  // "AB" then the first two bytes of a three-byte character.
  fake().serial_bytes = "AB\xE2\x82";
  fake().serial_count = 4;
  // The two bytes of the unfinished character become a single replacement character, not one for
  // each byte.
  EXPECT_EQ(api.get_serial_number(7).value(), "AB\xEF\xBF\xBD");
}

TEST_F(OceanBinding, CoefficientCountsOutsideOneToEightAreInternalErrors) {
  // The buffer holds eight values but the count says four, so the nines must not show up in the
  // result.
  fake().coefficients = {300.0, 0.4, -1e-5, 2e-9, 9, 9, 9, 9};
  fake().coefficient_count = 4;
  auto four = api.get_wavelength_coeffs(7);
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four.value(), (std::vector<double>{300.0, 0.4, -1e-5, 2e-9}));
  // These counts are refused, not clamped as the text counts are: a shortened or empty list would
  // pass for a real calibration.
  for (std::int32_t count : {0, 9, -1}) {
    fake().coefficient_count = count;
    auto refused = api.get_wavelength_coeffs(7);
    ASSERT_FALSE(refused.ok()) << count;
    EXPECT_EQ(refused.error(), BridgeErrorKind::SdkInternalError);
  }
}

TEST_F(OceanBinding, ErrorCodeDiscardsTheValueAndNegativePixelCountFails) {
  fake().errors["get_device_type"] = 3;
  EXPECT_EQ(api.get_device_type(7).error(), BridgeErrorKind::TransportError);
  fake().errors["get_scans_to_average"] = 15;
  EXPECT_EQ(api.get_scans_to_average(7).error(), BridgeErrorKind::InvalidParameter);

  // No error code is set for this function, so the refusal comes from the negative count alone.
  fake().pixel_count = -1;
  EXPECT_EQ(api.get_pixel_count(7).error(), BridgeErrorKind::SdkInternalError);
  fake().pixel_count = 2048;
  EXPECT_EQ(api.get_pixel_count(7).value(), 2048);
}

TEST_F(OceanBinding, SetpointGoesOutAsTheExactDoubleAndComesBackWidenedFromFloat) {
  // Has more digits than a float can hold, so the exact comparison below fails if the value passes
  // through a float on its way out.
  const double setpoint = -12.345678901234567;
  EXPECT_FALSE(api.tec_set_temperature_setpoint(7, setpoint));
  ASSERT_EQ(fake().setpoints_received.size(), 1u);
  EXPECT_EQ(fake().setpoints_received[0], setpoint);
  fake().setpoint = 0.1f;
  // The float nearest 0.1 differs from the double nearest 0.1, so the expected value must be
  // widened from float too.
  EXPECT_EQ(api.tec_get_temperature_setpoint(7).value(), static_cast<double>(0.1f));
}

TEST_F(OceanBinding, ABooleanByteIsTrueByItsLowestBitOnly) {
  // 3 is binary 11, with the lowest bit set; 2 is binary 10 and reads as false although it is not
  // zero.
  fake().enable_byte = 3;
  EXPECT_TRUE(api.tec_get_enable(7).value());
  fake().enable_byte = 2;
  EXPECT_FALSE(api.tec_get_enable(7).value());
}

TEST(OceanDefaultTable, TouchesNoDeviceAndRefusesOnlySaturationAndTecReads) {
  // With no library, saturation and cooler reads are refused, while the other reads checked below
  // answer zero or an empty text and the setters report no error. A successful call therefore does
  // not prove that a device is there.
  ocean::OceanSdkApi api;
  EXPECT_FALSE(api.has_library());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api.get_saturation_check(1).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(api.get_saturated_spectrum(1).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(api.tec_get_temperature(1).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(api.tec_get_temperature_setpoint(1).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(api.tec_get_enable(1).error(), BridgeErrorKind::UnsupportedFeature);
  EXPECT_EQ(api.tec_get_stable(1).error(), BridgeErrorKind::UnsupportedFeature);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("code=5"), std::string::npos);

  EXPECT_EQ(api.get_scans_to_average(1).value(), 0);
  EXPECT_EQ(api.get_boxcar_width(1).value(), 0);
  EXPECT_EQ(api.get_spectrum_length(1).value(), 0);
  EXPECT_EQ(api.get_device_type(1).value(), "");
  EXPECT_FALSE(api.set_integration_time_micros(1, 1000));
  EXPECT_FALSE(api.tec_set_enable(1, true));
  EXPECT_FALSE(api.close_device(1));
  // No coefficient is a library fault, whether or not a library is there.
  EXPECT_EQ(api.get_wavelength_coeffs(1).error(), BridgeErrorKind::SdkInternalError);
}

TEST(OceanLoading, NoLoadableCandidateIsReportedWithEveryPathAndTheLastFailure) {
  ::testing::internal::CaptureStderr();
  auto loaded = ocean::load_ocean_sdk_from(
      {"/nonexistent/a/libOceanDirect.so", "/nonexistent/b \"q\"/libOceanDirect.so"});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), BridgeErrorKind::SdkInternalError);
  // Searching backwards from position 0 tests for a prefix. The rest of the line is left open
  // because the loader's own message varies between systems. Quotes inside a path are escaped, and
  // the last error names the second path, which shows that the search went on after the first
  // failure.
  EXPECT_EQ(
      err.rfind(
          "failed to load ocean sdk from candidates: [\"/nonexistent/a/libOceanDirect.so\", "
          "\"/nonexistent/b \\\"q\\\"/libOceanDirect.so\"], last error: Some((\"/nonexistent/b "
          "\\\"q\\\"/libOceanDirect.so\", ",
          0),
      0u)
      << err;
}

TEST(OceanLoading, ALibraryWithoutTheFunctionsEndsTheSearch) {
  const char* sim_dir = std::getenv("HALVORA_SIM_DIR");
  if (sim_dir == nullptr) GTEST_SKIP() << "simulators not built";
  std::string other = std::string(sim_dir) + "/libftd2xx.so";
  std::string ocean = std::string(sim_dir) + "/libOceanDirect.so";
  ::testing::internal::CaptureStderr();
  // The first file loads but lacks the needed function. That ends the search with an error
  // although the next candidate would work; only a file that cannot be loaded is passed over.
  auto loaded = ocean::load_ocean_sdk_from({other, ocean});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(err.rfind("symbol odapi_initialize not found: ", 0), 0u) << err;

  // The second path loads on its own, so the failure above came from the first.
  auto simulator = ocean::load_ocean_sdk_from({ocean});
  ASSERT_TRUE(simulator.ok());
  EXPECT_TRUE(simulator.value().has_library());
}

TEST(OceanLoading, CandidatesStartWithTheVendorFolderAndNeverAreRelative) {
  setenv(platform::kVendorLibDirVariable, "/opt/vendor-libs", 1);
  auto candidates = ocean::ocean_sdk_candidates();
  // Removed before the assertions, since a failing ASSERT leaves the test at once and would keep
  // the variable set for later tests.
  unsetenv(platform::kVendorLibDirVariable);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), "/opt/vendor-libs/libOceanDirect.so");
  for (const auto& path : candidates) {
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_TRUE(path.ends_with("/libOceanDirect.so")) << path;
  }
}

}  // namespace
}  // namespace halvora::testing
