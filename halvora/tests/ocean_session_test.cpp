// The Ocean backend and session over a scripted OceanDirect table: scan, selectors, the
// session's operations and replies, its TEC commands, and who initialises and shuts the
// library down.
#include <gtest/gtest.h>

#include <limits>

#include "adapters/ocean/ocean_backend.hpp"
#include "adapters/ocean/ocean_selector.hpp"
#include "adapters/ocean/ocean_session.hpp"
#include "ocean_fake_sdk.hpp"

namespace halvora::testing {
namespace {

using models::BridgeErrorKind;
using models::VendorKind;
using nlohmann::json;

// Each backend gets its own table, but all tables act on the one FakeOcean, so calls from two
// backends add up in the same counters.
std::unique_ptr<ocean::OceanBackend> fake_backend() {
  return std::make_unique<ocean::OceanBackend>(FakeOcean::loaded_table());
}

// Starts every test from the fake's defaults: one device with id 7, no errors and no recorded
// calls.
class OceanAdapter : public ::testing::Test {
 protected:
  void SetUp() override { FakeOcean::reset(); }
  FakeOcean& fake() { return FakeOcean::state(); }

  // Builds the session directly instead of through a backend, so the recordings start without an
  // open, and the session owns its table as it would after one.
  std::unique_ptr<ocean::OceanSession> session(DeviceId id = 7) {
    return std::make_unique<ocean::OceanSession>(
        id, std::make_unique<ocean::OceanSdkApi>(FakeOcean::functions()));
  }

  // The scan a backend answers, with the lines it wrote.
  std::pair<models::BridgeResponse<std::vector<models::DeviceEntry>>, std::string> scan() {
    // Made before the capture starts and destroyed after it ends, so the captured text holds the
    // lines of the scan alone.
    auto backend = fake_backend();
    ::testing::internal::CaptureStderr();
    auto reply = backend->scan_devices();
    return {std::move(reply), ::testing::internal::GetCapturedStderr()};
  }
};

// Scanning without a loaded library: the backend's table says so.
TEST_F(OceanAdapter, ScanWithoutLibraryFailsAfterTheStartLine) {
  // A default-made table has no library behind it, which is what "loaded=false" in the start line
  // reports.
  ocean::OceanBackend backend{ocean::OceanSdkApi{}};
  ::testing::internal::CaptureStderr();
  auto reply = backend.scan_devices();
  // Compares the full text, so a completion line after the failure would be caught.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ocean scan start: loaded=false, stub_ids=0\n");
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.error, BridgeErrorKind::SdkInternalError);
}

TEST_F(OceanAdapter, ScanWithNothingProbedIsAnEmptySuccess) {
  fake().probed = 0;
  auto [reply, err] = scan();
  ASSERT_TRUE(reply.success);
  EXPECT_TRUE(reply.data->empty());
  // With nothing probed the scan stops there and does not ask for the ids.
  EXPECT_EQ(fake().count("get_number_of_device_ids"), 0);
  EXPECT_NE(err.find("ocean scan completed: devices=0\n"), std::string::npos);
}

TEST_F(OceanAdapter, ScanTakesOnlyTheIdsTheLibraryWrote) {
  fake().probed = 2;
  // Announces three ids while only two get written. A scan that trusted the announced number would
  // list the slot that was not written as a third device.
  fake().id_count = 3;
  fake().ids = {4, 9};
  auto [reply, err] = scan();
  ASSERT_TRUE(reply.success);
  ASSERT_EQ(reply.data->size(), 2u);
  EXPECT_EQ((*reply.data)[0].id, "4");
  EXPECT_EQ((*reply.data)[1].id, "9");

  // A returned count above the array's size reads no further than the array.
  fake().ids_returned = 5;
  // Now the library claims 5 for an array of 3. The claim is cut to the array's size, so three
  // entries come back.
  auto [capped, err2] = scan();
  EXPECT_EQ(capped.data->size(), 3u);
}

TEST_F(OceanAdapter, ScanLabelsFallBackOnTheIdAndASerialFailureKeepsTheEntry) {
  fake().probed = 2;
  fake().id_count = 2;
  fake().ids = {7, -5};
  // Both reads fail for both devices: the label is then built from the id, and the missing serial
  // only leaves its field empty.
  fake().errors["get_device_type"] = 1;
  fake().errors["get_serial_number"] = 2;
  auto [reply, err] = scan();
  ASSERT_EQ(reply.data->size(), 2u);
  EXPECT_EQ((*reply.data)[0].label, "Ocean-7");
  EXPECT_EQ((*reply.data)[1].id, "-5");
  // The prefix "Ocean-" followed by the id -5 gives two hyphens.
  EXPECT_EQ((*reply.data)[1].label, "Ocean--5");
  EXPECT_FALSE((*reply.data)[0].serial_number);
  EXPECT_EQ((*reply.data)[0].vendor, VendorKind::Ocean);
  EXPECT_TRUE(fake().opened.empty()) << "the scan opens nothing";

  fake().errors.clear();
  fake().type_bytes = "";
  auto [empty, err2] = scan();
  EXPECT_EQ((*empty.data)[0].label, "") << "a successful empty read is kept";
  // With the errors cleared the serial is read again and filled in.
  EXPECT_EQ((*empty.data)[0].serial_number, "S-1");
}

// The whole text must be the number. "+-7" catches a parser that strips a plus and then accepts a
// minus, and the last two cases lie one beyond each end of the signed 64-bit range.
TEST(OceanDeviceId, OnlyASignedSixtyFourBitDecimalIsAnId) {
  const std::pair<const char*, std::optional<DeviceId>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"-5", -5},
      {"-9223372036854775808", std::numeric_limits<DeviceId>::min()},
      {"9223372036854775807", std::numeric_limits<DeviceId>::max()},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-7", std::nullopt},
      {"0x7", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(ocean::parse_device_id(text), id) << text;
}

TEST_F(OceanAdapter, OpenResolvesEachSelectorKindOrSaysWhyNot) {
  // An empty error means the open must succeed; opened lists the ids that must have reached the
  // library, none for a refusal.
  struct Case {
    models::DeviceSelector selector;
    std::optional<BridgeErrorKind> error;
    std::vector<DeviceId> opened;
  };
  // Index selectors count from 0 in this list: 1 picks 12, and 2 is past its end. The id 7 is not
  // in the list and still opens, since a device id is passed on without being looked up.
  fake().id_count = 2;
  fake().ids = {11, 12};
  const Case cases[] = {
      {models::VendorDeviceId{"+7"}, std::nullopt, {7}},
      {models::VendorDeviceId{"7a"}, BridgeErrorKind::InvalidParameter, {}},
      {models::SerialNumber{"S-1"}, BridgeErrorKind::UnsupportedFeature, {}},
      {models::UsbIndex{1}, std::nullopt, {12}},
      {models::UsbIndex{2}, BridgeErrorKind::DeviceNotFound, {}},
  };
  for (const auto& c : cases) {
    // Clears only the recordings; a full reset would also drop the two ids set above.
    fake().opened.clear();
    fake().calls.clear();
    // A new backend for each case, because a successful open takes the table out of the one used.
    auto backend = fake_backend();
    ::testing::internal::CaptureStderr();
    auto reply = backend->open_device(c.selector);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string text = models::diagnostic_text(c.selector);
    EXPECT_EQ(fake().opened, c.opened) << text;
    if (c.error) {
      EXPECT_EQ(reply.error, c.error) << text;
      EXPECT_FALSE(reply.data);
      EXPECT_NE(err.find("ocean open failed: selector=" + text + ", error="), std::string::npos);
    } else {
      // The reply holds an optional pointer, so both the optional and the pointer in it are
      // checked before use.
      ASSERT_TRUE(reply.data && *reply.data) << text;
      EXPECT_EQ((*reply.data)->session_id(), "ocean:" + std::to_string(c.opened[0]));
      EXPECT_NE(err.find("ocean open resolved device: selector=" + text), std::string::npos);
    }
    // The fake offers serial reads, but this selector is refused before the library is called at
    // all.
    if (std::holds_alternative<models::SerialNumber>(c.selector)) {
      EXPECT_TRUE(fake().calls.empty());
    }
  }
}

TEST_F(OceanAdapter, OpenFailureFromTheLibraryIsItsKindAndTheTableStaysWithTheBackend) {
  // Code 2 from the library has to arrive as DeviceNotFound.
  fake().errors["open_device"] = 2;
  auto backend = fake_backend();
  ::testing::internal::CaptureStderr();
  auto refused = backend->open_device(models::VendorDeviceId{"7"});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.error, BridgeErrorKind::DeviceNotFound);

  fake().errors.clear();
  ::testing::internal::CaptureStderr();
  // The same backend opens the device after its first attempt failed, which works only if that
  // failure left the table in place.
  auto opened = backend->open_device(models::VendorDeviceId{"7"});
  auto after = backend->scan_devices();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.data && *opened.data);
  // After the successful open the backend answers like one that has no library.
  EXPECT_EQ(after.error, BridgeErrorKind::SdkInternalError) << "the table went to the session";
}

TEST_F(OceanAdapter, IntegrationTimeIsOnlyWhatThisSessionSetSuccessfully) {
  auto s = session();
  auto before = s->get_integration_time();
  EXPECT_FALSE(before.supported);
  EXPECT_EQ(before.error, BridgeErrorKind::UnsupportedFeature);

  EXPECT_TRUE(s->set_integration_time(25000).success);
  // Code 15 becomes InvalidParameter. The reply stays supported, because the value was refused and
  // not the feature.
  fake().errors["set_integration_time_micros"] = 15;
  auto refused = s->set_integration_time(1);
  EXPECT_EQ(refused.error, BridgeErrorKind::InvalidParameter);
  EXPECT_TRUE(refused.supported);
  // The session remembers 25000 from the accepted call; the refused 1 leaves it alone.
  EXPECT_EQ(s->get_integration_time().data, 25000u);
  EXPECT_EQ(fake().integration_times, (std::vector<std::uint32_t>{25000}));
}

TEST_F(OceanAdapter, SmoothingWidthAboveSixteenBitsNeverReachesTheLibrary) {
  auto s = session();
  // The library takes 16 bits: cut down, 70000 would become 4464 and 65536 would become 0. Both
  // must be refused before that conversion, while 65535 is the largest width that fits.
  EXPECT_EQ(s->set_smoothing_width(70000).error, BridgeErrorKind::InvalidParameter);
  EXPECT_EQ(s->set_smoothing_width(65536).error, BridgeErrorKind::InvalidParameter);
  EXPECT_TRUE(s->set_smoothing_width(65535).success);
  EXPECT_EQ(fake().boxcar_widths, (std::vector<std::uint16_t>{65535}));
}

TEST_F(OceanAdapter, SpectrumReadsAreCheckedAgainstTheReportedLength) {
  auto s = session();
  auto frame = s->acquire_spectrum_once();
  ASSERT_TRUE(frame.success);
  // The fake counts up from 1000 for intensities and from 400 for wavelengths, so a swap of the
  // two arrays would show.
  EXPECT_EQ(frame.data->intensities, (std::vector<double>{1000, 1001, 1002}));
  EXPECT_EQ(frame.data->wavelengths_nm, (std::vector<double>{400, 401, 402}));

  fake().spectrum_length = 0;
  fake().calls.clear();
  EXPECT_EQ(s->acquire_spectrum_once().error, BridgeErrorKind::SdkInternalError);
  // A reported length of 0 ends the acquisition before any read.
  EXPECT_EQ(fake().count("get_spectrum"), 0);

  fake().spectrum_length = 3;
  // Two values where three were reported is an error, not a shorter spectrum.
  fake().spectrum_count = 2;
  fake().calls.clear();
  EXPECT_EQ(s->acquire_spectrum_once().error, BridgeErrorKind::SdkInternalError);
  // The wavelengths are read after the spectrum, so the failed read leaves them out.
  EXPECT_EQ(fake().count("get_wavelengths"), 0);

  fake().spectrum_count.reset();
  // Reading the wavelengths alone also asks for the length first, so an error there, code 10 here,
  // becomes its reply.
  fake().errors["get_spectrum_length"] = 10;
  EXPECT_EQ(s->get_wavelengths().error, BridgeErrorKind::DeviceNotFound);
}

TEST_F(OceanAdapter, OnlyOptionalOperationsTurnARefusedFeatureIntoUnsupported) {
  auto s = session(12);
  // The same code 4 on two operations: the pixel count is optional and turns unsupported, while
  // the average count gives the same error kind but stays supported.
  fake().errors["get_pixel_count"] = 4;
  fake().errors["get_scans_to_average"] = 4;
  ::testing::internal::CaptureStderr();
  auto pixels = s->get_pixel_count();
  auto scans = s->get_average_count();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pixels.supported);
  EXPECT_EQ(pixels.error, BridgeErrorKind::UnsupportedFeature);
  EXPECT_TRUE(scans.supported);
  EXPECT_EQ(scans.error, BridgeErrorKind::UnsupportedFeature);
  // A single line, so the refused average count must not have written one as well.
  EXPECT_EQ(err,
            "ocean optional capability mapped to unsupported: session_id=ocean:12, device_id=12, "
            "capability=get_pixel_count\n");

  // Code 5 is treated as a refused feature like code 4, but logs an additional line about its
  // mapping first.
  fake().errors["tec_get_enable"] = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s->get_tec_enabled().supported);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ocean error mapped to UnsupportedFeature: code=5, context=feature-resolution\n"
            "ocean optional capability mapped to unsupported: session_id=ocean:12, device_id=12, "
            "capability=get_tec_enabled\n");

  // A transport error on an optional operation says nothing about the feature, so the reply keeps
  // supported set.
  fake().errors["tec_get_temperature"] = 3;
  auto failed = s->get_temperature();
  EXPECT_TRUE(failed.supported);
  EXPECT_EQ(failed.error, BridgeErrorKind::TransportError);
  fake().errors.clear();
  // The general temperature and the TEC temperature give the same reading.
  EXPECT_EQ(s->get_temperature().data, s->get_tec_temperature().data);
  EXPECT_EQ(s->get_saturation_state().data, false);
}

TEST_F(OceanAdapter, SelectedRangeAndBenchmarkAreFixedRefusals) {
  auto s = session(3);
  ::testing::internal::CaptureStderr();
  auto range = s->selected_range_acquisition(400, 700.5);
  auto bench = s->benchmark_spectrum_data(10);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(range.supported);
  ASSERT_TRUE(range.meta);
  EXPECT_EQ(range.meta->session_id, "ocean:3");
  // The reply names this function although nothing is called, as the last check shows.
  EXPECT_EQ(range.meta->raw_function, "odapi_selected_range_acquisition");
  // The limits are printed without padding: 400 and 700.5.
  EXPECT_NE(err.find("capability=get_selected_range, start_nm=400, end_nm=700.5, meta="),
            std::string::npos)
      << err;
  EXPECT_FALSE(bench.supported);
  EXPECT_FALSE(bench.meta);
  EXPECT_TRUE(fake().calls.empty());
}

TEST_F(OceanAdapter, DeviceInfoNeedsTheTypeButNotTheSerial) {
  auto s = session();
  // Losing the serial only empties its field, while losing the type fails the whole reply.
  fake().errors["get_serial_number"] = 10;
  auto info = s->get_device_info();
  ASSERT_TRUE(info.success);
  EXPECT_EQ(info.data->model, "OSIM-1");
  EXPECT_FALSE(info.data->serial_number);
  fake().errors["get_device_type"] = 10;
  EXPECT_EQ(s->get_device_info().error, BridgeErrorKind::DeviceNotFound);
}

// ----- the TEC commands

json answer(const std::string& command, json payload, ocean::OceanSession& s) {
  return json::parse(models::to_json_text(s.call_extension("ocean.tec", command, payload)));
}

TEST_F(OceanAdapter, TecSettersCheckTheirPayloadBeforeAnyCall) {
  auto s = session();
  // Wrong type, missing key, an array in place of the object, and null. The number 1 is not taken
  // for true, nor the string "5" for 5.
  const std::pair<const char*, json> refused[] = {
      {"set_enabled", json{{"enabled", 1}}}, {"set_enabled", json::object()},
      {"set_enabled", json::array({true})},  {"set_setpoint", json{{"temperature_celsius", "5"}}},
      {"set_setpoint", json::object()},      {"set_setpoint", nullptr},
  };
  for (const auto& [command, payload] : refused) {
    json reply = answer(command, payload, *s);
    EXPECT_EQ(reply["error"], "InvalidParameter") << command << payload;
    // A bad payload does not mean that the device lacks the feature.
    EXPECT_EQ(reply["supported"], true);
    EXPECT_TRUE(reply["meta"].is_null());
  }
  EXPECT_TRUE(fake().calls.empty());

  EXPECT_EQ(answer("set_enabled", json{{"enabled", true}}, *s)["data"], (json{{"enabled", true}}));
  // A whole number is accepted as a temperature and reaches the library as the double 5.0.
  json set = answer("set_setpoint", json{{"temperature_celsius", 5}}, *s);
  EXPECT_EQ(set["data"], (json{{"temperature_celsius", 5.0}}));
  EXPECT_EQ(fake().setpoints_received, (std::vector<double>{5.0}));
}

TEST_F(OceanAdapter, TecGettersIgnoreThePayloadAndNameTheirCapabilityWhenRefused) {
  auto s = session();
  // These readings are exact in binary, so they compare equal even after the setpoint's trip
  // through float.
  EXPECT_EQ(answer("get_temperature", nullptr, *s)["data"],
            (json{{"temperature_celsius", -10.25}}));
  EXPECT_EQ(answer("get_setpoint", "anything", *s)["data"], (json{{"temperature_celsius", -10.0}}));
  EXPECT_EQ(answer("get_enabled", 42, *s)["data"], (json{{"enabled", true}}));
  EXPECT_EQ(answer("get_stable", json::array(), *s)["data"], (json{{"stable", true}}));
  // The four getters above and the two setters.
  ASSERT_EQ(s->list_extension_commands().size(), 6u);

  fake().errors["tec_get_temperature"] = 4;
  ::testing::internal::CaptureStderr();
  json refused = answer("get_temperature", nullptr, *s);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused["supported"], false);
  EXPECT_EQ(refused["error"], "UnsupportedFeature");
  // The log names the capability, get_tec_temperature, and not the command that was sent,
  // get_temperature.
  EXPECT_NE(err.find("capability=get_tec_temperature\n"), std::string::npos);
}

TEST_F(OceanAdapter, UnknownTecRoutesNameWhatWasSentAndCallNothing) {
  auto s = session(9);
  // Namespace and command must match exactly: a change of case, a trailing space or a shortened
  // command is refused just like another vendor's route.
  const std::pair<const char*, const char*> routes[] = {
      {"OCEAN.TEC", "get_temperature"},
      {"ocean.tec ", "get_temperature"},
      {"ocean.tec", "get_temp"},
      {"tolvex.xenon", "get_mode"},
  };
  for (const auto& [ns, command] : routes) {
    ::testing::internal::CaptureStderr();
    auto reply = s->call_extension(ns, command, json::object());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.error, BridgeErrorKind::InvalidParameter);
    ASSERT_TRUE(reply.meta);
    // The input is quoted unchanged, so the trailing space shows in the message.
    EXPECT_EQ(reply.meta->vendor_error_message,
              std::string("Unknown extension route: namespace=") + ns + ", command=" + command);
    EXPECT_EQ(reply.meta->session_id, "ocean:9");
    // Only the start of the line is compared, up to where the meta dump begins.
    EXPECT_EQ(err.rfind(std::string("ocean extension route invalid: session_id=ocean:9, "
                                    "device_id=9, namespace=") +
                            ns + ", command=" + command + ", meta=ResponseMeta {",
                        0),
              0u)
        << err;
  }
  EXPECT_TRUE(fake().calls.empty());
}

// ----- who initialises and shuts the library down

TEST_F(OceanAdapter, AScanDuringASessionNeitherInitialisesNorShutsTheLibraryDown) {
  auto opener = fake_backend();
  // Initialising is the caller's step; the use then passes to the session when the open succeeds,
  // so dropping the opener must not end it.
  opener->initialize();
  ::testing::internal::CaptureStderr();
  auto opened = opener->open_device(models::VendorDeviceId{"7"});
  opener.reset();  // released without shutdown after a successful open
  ASSERT_TRUE(opened.data && *opened.data);
  EXPECT_EQ(fake().initialized, 1);

  // A second backend goes through its full life while the session is alive. The totals must stay
  // at one initialisation and no shutdown.
  auto scanner = fake_backend();
  scanner->initialize();
  scanner->scan_devices();
  scanner->shutdown();
  scanner.reset();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake().initialized, 1);
  EXPECT_EQ(fake().shut_down, 0);

  // The session is the last user: releasing it shuts the library down.
  opened.data->reset();
  EXPECT_EQ(fake().shut_down, 1);
}

TEST_F(OceanAdapter, ABackendOnItsOwnInitialisesAndShutsDownOnceEach) {
  auto backend = fake_backend();
  backend->initialize();
  ::testing::internal::CaptureStderr();
  backend->scan_devices();
  ::testing::internal::GetCapturedStderr();
  backend->shutdown();
  // Already shut down above, so the release must not do it a second time.
  backend.reset();
  EXPECT_EQ(fake().initialized, 1);
  EXPECT_EQ(fake().shut_down, 1);

  // A failed open is shut down by its caller; a backend dropped while still in use shuts down
  // on release.
  auto dropped = fake_backend();
  dropped->initialize();
  dropped.reset();
  // One shutdown from the first backend and one from the release of the dropped one, which had no
  // explicit shutdown.
  EXPECT_EQ(fake().shut_down, 2);
}

}  // namespace
}  // namespace halvora::testing
