// The VISA layer against the simulator: loading, session choice, I/O limits, failures and their
// cleanup, the communication log, resource scan and resolution.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <asio/thread_pool.hpp>

#include "commands/source_meter/connection.hpp"
#include "commands/source_meter/line_step.hpp"
#include "commands/source_meter/resources.hpp"
#include "commands/source_meter/responses.hpp"
#include "commands/source_meter/visa_io.hpp"
#include "commands/source_meter/visa_runtime.hpp"
#include "commands/source_meter/visa_session.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"
#include "lib/text.hpp"
#include "visa_sim_fixture.hpp"

namespace sm = halvora::source_meter;
using nlohmann::json;

namespace {

json run_command(const char* name) {
  asio::thread_pool pool(1);
  halvora::lib::Dispatcher dispatcher(pool);
  halvora::lib::register_all_commands(dispatcher);
  halvora::lib::CommandCall call{name, json::object(), false, "main",
                                 halvora::lib::Responder([](bool, std::string) {})};
  auto answer = dispatcher.run_now(call);
  EXPECT_TRUE(answer.resolved) << answer.text;
  return json::parse(answer.text);
}

std::filesystem::path temp_folder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("halvora-visa-") + name);
  std::filesystem::create_directories(dir);
  return dir;
}

// Opens a session on the simulator and caches it, as connecting does.
void cache_session(const std::string& resource) {
  auto runtime = sm::load_visa_library();
  ASSERT_TRUE(runtime);
  sm::ViHandle manager = 0, session = 0;
  ASSERT_EQ(runtime.value().fn().viOpenDefaultRM(&manager), 0);
  ASSERT_EQ(runtime.value().fn().viOpen(manager, resource.c_str(), 0, 0, &session), 0);
  ASSERT_EQ(runtime.value().fn().viSetAttribute(session, 0x3FFF001A, 5000), 0);
  auto cached = sm::cached_visa_session().lock();
  *cached = sm::share_visa_session(
      sm::OpenVisaSession{resource, std::move(runtime.value()), manager, session, std::nullopt});
}

}  // namespace

TEST_F(VisaSimTest, LoaderSearchesOnPastUnusableCandidates) {
  std::string good = sim_dir_ + "/libvisa.so";
  std::string missing = sim_dir_ + "/visa-missing-export/libvisa.so";
  auto junk_dir = temp_folder("junk");
  std::string junk = (junk_dir / "libvisa.so").string();
  std::ofstream(junk) << "not a shared library";

  auto loaded = sm::load_visa_library_from({"/nonexistent/libvisa.so", junk, missing, good});
  ASSERT_TRUE(loaded) << loaded.failure().message;
  auto entries = sm::source_meter_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].operation, "load-visa");
  EXPECT_EQ(entries[0].message, "已加载 VISA 运行库 " + good);

  auto lacking = sm::load_visa_library_from({missing, missing});
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.failure().code, sm::SourceMeterErrorCode::VisaNotFound);
  std::string one = missing + " 缺少必要 VISA 函数：viFindNext: ";
  EXPECT_EQ(lacking.failure().message.rfind(one, 0), 0u) << lacking.failure().message;
  EXPECT_NE(lacking.failure().message.find("; " + one), std::string::npos);

  auto broken = sm::load_visa_library_from({junk});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.failure().code, sm::SourceMeterErrorCode::VisaLoadFailed);
  EXPECT_EQ(broken.failure().message.rfind("无法加载 VISA 运行库 " + junk + "：dlopen failed", 0),
            0u);

  auto none = sm::load_visa_library_from({"/nonexistent/libvisa.so"});
  EXPECT_EQ(none.failure().message,
            "未找到 VISA 运行库。请安装 NI-VISA、Keithley I/O Layer 或 Keysight IO Libraries。");

  // The vendor folder variable comes first, and the working directory is never searched.
  auto candidates = sm::visa_library_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), good);
  for (const auto& c : candidates) EXPECT_TRUE(std::filesystem::path(c).is_absolute()) << c;
}

// A temporary session per call on the runtime loaded once for the process: a second call loads
// nothing again.
TEST_F(VisaSimTest, TemporarySessionExchangeAndLog) {
  ASSERT_TRUE(sm::with_visa_session_query(k2450, {"*IDN?"}));
  sm::source_meter_log_clear();
  auto idn = sm::with_visa_session_query(std::string(" ") + k2450 + " ", {"*IDN?\r\n"});
  ASSERT_TRUE(idn) << idn.failure().message;
  EXPECT_EQ(idn.value(), "KEITHLEY INSTRUMENTS,MODEL 2450,04512345,1.7.12b");
  EXPECT_EQ(open_handles(), 0u);
  EXPECT_EQ(log_operations(), (std::vector<std::string>{"viOpenDefaultRM", "viOpen", "viOpen",
                                                        "viSetAttribute", "viWrite", "viRead"}));
  auto entries = sm::source_meter_log_snapshot();
  EXPECT_EQ(*entries[1].resource, k2450);  // the session entries carry the trimmed text
  EXPECT_EQ(entries[3].message, "timeout=5000ms");
  EXPECT_EQ(entries[4].level, "tx");
  EXPECT_EQ(entries[4].message.rfind("*IDN? | written=6/6 | elapsed=", 0), 0u)
      << entries[4].message;
  EXPECT_EQ(entries[5].level, "rx");
  EXPECT_EQ(
      entries[5].message.rfind(
          idn.value() + " | read=" + std::to_string(idn.value().size() + 1) + " | elapsed=", 0),
      0u)
      << entries[5].message;

  auto written = sm::with_visa_session_write(k2400, {});
  EXPECT_TRUE(written);
  EXPECT_EQ(open_handles(), 0u);
}

TEST_F(VisaSimTest, FailuresCloseWhatWasOpened) {
  struct Case {
    const char* call;
    bool fails;
  };
  const Case cases[] = {{"viOpenDefaultRM", true},
                        {"viOpen", true},
                        {"viWrite", true},
                        {"viRead", true},
                        {"viSetAttribute", false}};
  for (const auto& c : cases) {
    configure_faults({{"failCall", c.call}, {"failStatus", -1073807298}});
    sm::source_meter_log_clear();
    auto reply = sm::with_visa_session_query(k2450, {"*IDN?"});
    EXPECT_EQ(!reply, c.fails) << c.call;
    if (!reply) {
      EXPECT_EQ(reply.failure().code, sm::SourceMeterErrorCode::VisaError);
      EXPECT_EQ(*reply.failure().operation, c.call);
      EXPECT_EQ(*reply.failure().status, -1073807298);
      EXPECT_EQ(reply.failure().message,
                std::string("VISA 调用失败：") + c.call + "，状态码 -1073807298");
    }
    bool logged_error = false;
    for (const auto& e : sm::source_meter_log_snapshot()) {
      if (e.operation == c.call && e.level == "error") logged_error = true;
    }
    EXPECT_TRUE(logged_error) << c.call;
    EXPECT_EQ(open_handles(), 0u) << c.call;
  }
  configure_faults({{"failCall", "viOpen"}, {"failStatus", -1073807343}});
  EXPECT_EQ(sm::with_visa_session_query(k2450, {"*IDN?"}).failure().message,
            "未找到匹配的 VISA 资源");

  auto nul = sm::with_visa_session_query(std::string("USB0::\0::INSTR", 14), {"*IDN?"});
  EXPECT_EQ(nul.failure().message, "VISA 资源字符串无效");
}

TEST_F(VisaSimTest, TimeoutsAndReadLimit) {
  configure_faults({{"noReply", true}});
  auto silent = sm::with_visa_session_query(k2450, {"*IDN?"});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.failure().message, "VISA 调用失败：viRead，状态码 -1073807339");

  configure_faults({{"replyBytes", 33554432}});
  auto largest = sm::with_visa_session_query(k2450, {"*IDN?"});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest.value().size(), 33554432u);
  auto rx = sm::source_meter_log_snapshot().back();
  EXPECT_NE(rx.message.find("... [truncated, chars=33554432] | read=33554432"), std::string::npos);

  configure_faults({{"replyBytes", 33554433}});
  auto too_large = sm::with_visa_session_query(k2450, {"*IDN?"});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.failure().code, sm::SourceMeterErrorCode::ReadTooLarge);
  EXPECT_EQ(too_large.failure().message, "VISA 响应超过 32 MB，已停止读取");
  EXPECT_EQ(open_handles(), 0u);
}

TEST_F(VisaSimTest, CachedSessionChoiceAndTimedQueryRestoresTimeout) {
  cache_session(k2600);
  sm::source_meter_log_clear();
  auto idn = sm::with_visa_session_query(std::string("  ") + k2600, {"*IDN?"});
  ASSERT_TRUE(idn);
  EXPECT_EQ(log_operations(), (std::vector<std::string>{"viWrite", "viRead"}));

  sm::source_meter_log_clear();
  auto other_case = sm::with_visa_session_query("gpib0::26::instr", {"*IDN?"});
  ASSERT_TRUE(other_case);
  EXPECT_EQ(log_operations().front(), "viOpenDefaultRM");  // a temporary session

  auto reply = sm::with_visa_session<std::string>(k2600, [](const sm::VisaLink& link) {
    return sm::visa_timed_query(link, "print(1+1)", 60000);
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), "2");
  EXPECT_EQ(sim_timeout(k2600), 5000u);

  sm::source_meter_log_clear();
  sm::close_cached_visa_session();
  sm::close_cached_visa_session();
  auto entries = sm::source_meter_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "关闭缓存 VISA 会话");
  EXPECT_EQ(*entries[0].resource, k2600);
  EXPECT_EQ(open_handles(), 0u);
}

TEST(SourceMeterReadings, ParsesOnlyWholeNumericReplies) {
  auto two = sm::parse_source_meter_readings("1.0E-03,2.5e0\n");
  ASSERT_TRUE(two);
  EXPECT_EQ(two.value(), (std::vector<double>{1e-3, 2.5}));
  for (const char* bad : {"OK", "ERROR -113", "  \n"}) {
    auto r = sm::parse_source_meter_readings(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.failure().message, "Cannot parse source meter readings from response: " +
                                       std::string(halvora::text::trim(bad)));
  }
}

TEST(SourceMeterLog, CapacityIdsAndJson) {
  sm::source_meter_log_clear();
  sm::source_meter_log("info", std::nullopt, "debug", "first");
  std::uint64_t first = sm::source_meter_log_snapshot().front().id;
  for (int i = 0; i < 500; ++i) sm::source_meter_log("info", std::nullopt, "debug", "  x\r\n");
  auto entries = sm::source_meter_log_snapshot();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().id, first + 1);
  EXPECT_EQ(entries.back().message, "  x");
  EXPECT_EQ(nlohmann::ordered_json(entries.back()).dump().find(R"("resource":null,)") !=
                std::string::npos,
            true);

  auto cleared = run_command("source_meter_clear_debug_log");
  EXPECT_EQ(cleared.dump(),
            R"({"data":true,"error":null,"meta":null,"success":true,"supported":true})");
  auto log = run_command("source_meter_get_debug_log");
  ASSERT_EQ(log["data"].size(), 1u);
  EXPECT_EQ(log["data"][0]["id"], entries.back().id + 1);
  EXPECT_EQ(log["data"][0]["message"], "通信调试日志已清空");
  EXPECT_TRUE(log["data"][0]["status"].is_null());
  sm::source_meter_log_clear();
  EXPECT_TRUE(run_command("source_meter_get_debug_log")["data"].is_array());
}

TEST(SourceMeterReplies, EnvelopeAndFinisher) {
  sm::source_meter_log_clear();
  auto plain = sm::finish_flag_reply(
      sm::SourceMeterFailure::of(sm::SourceMeterErrorCode::UnsupportedTransport, "不支持"));
  EXPECT_EQ(
      nlohmann::ordered_json(plain).dump(),
      R"({"supported":true,"success":false,"data":null,"error":{"code":"UnsupportedTransport","message":"不支持"},)"
      R"("meta":{"vendor_error_code":null,"vendor_error_message":null,"raw_function":null,"session_id":"source-meter"}})");
  auto visa = sm::finish_reading(sm::visa_status_error("viOpen", -1073807343));
  EXPECT_EQ(nlohmann::ordered_json(visa)["meta"]["vendor_error_code"], -1073807343);
  auto entries = sm::source_meter_log_snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].operation, "UnsupportedTransport");
  EXPECT_FALSE(entries[0].status);
  EXPECT_EQ(entries[1].operation, "viOpen");

  sm::SourceMeterPulseSample sample;
  sample.reading.voltage = std::nan("");
  auto j = nlohmann::ordered_json(sample);
  EXPECT_TRUE(j["reading"]["voltage"].is_null());
  EXPECT_FALSE(j.contains("rowIndex"));
  sample.row_index = 0;
  EXPECT_EQ(nlohmann::ordered_json(sample)["rowIndex"], 0);
}

TEST_F(VisaSimTest, ScanListsInstrumentsWithModelLabels) {
  auto reply = run_command("source_meter_scan_resources");
  ASSERT_TRUE(reply["success"].get<bool>()) << reply.dump();
  const auto& data = reply["data"];
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0]["resource"], k2400);  // ASRL, GPIB, then USB in byte order
  EXPECT_TRUE(data[0]["modelId"].is_null());
  EXPECT_EQ(data[0]["label"], k2400);
  EXPECT_EQ(data[1]["resource"], k2600);
  EXPECT_EQ(data[2]["label"], std::string("Keithley 2450 (") + k2450 + ")");
  EXPECT_EQ(data[2]["modelId"], "keithley2450");
  EXPECT_EQ(data[3]["modelId"], "keysight2912");
  EXPECT_EQ(open_handles(), 0u);
  auto entries = sm::source_meter_log_snapshot();
  EXPECT_EQ(entries.front().operation, "scan");
  EXPECT_EQ(entries.back().message.rfind("扫描到 4 个资源：ASRL3::INSTR, GPIB0::26::INSTR", 0), 0u);

  configure({{"instruments", json::array()}});
  sm::source_meter_log_clear();
  EXPECT_EQ(run_command("source_meter_scan_resources")["data"], json::array());
  entries = sm::source_meter_log_snapshot();
  int not_found = 0;
  for (const auto& e : entries) {
    if (e.operation == "viFindRsrc" && e.status == -1073807343) ++not_found;
  }
  EXPECT_EQ(not_found, 3);
  EXPECT_EQ(entries.back().message, "扫描到 0 个资源：");

  configure_faults({{"failCall", "viFindRsrc"}, {"failStatus", -1073807298}});
  auto failed = run_command("source_meter_scan_resources");
  EXPECT_EQ(failed["error"]["code"], "VisaError");
  EXPECT_EQ(failed["meta"]["raw_function"], "viFindRsrc");
  EXPECT_EQ(open_handles(), 0u);
}

TEST(SourceMeterResources, Classification) {
  EXPECT_EQ(sm::classify_visa_resource("usb0::0x05e6::0x2450::04501234::instr"), "keithley2450");
  EXPECT_FALSE(sm::classify_visa_resource("USB0::0x05E6::0x2461::1234::INSTR"));
  EXPECT_TRUE(sm::visa_resource_matches_model("keithley2400", "ASRL1::INSTR"));
  EXPECT_FALSE(sm::visa_resource_matches_model("keysight2912", "ASRL1::INSTR"));
}

TEST_F(VisaSimTest, ResolutionOfPlaceholdersAndSerialPorts) {
  const std::pair<const char*, const char*> passthrough[] = {
      {" com3 ", "ASRL3::INSTR"},
      {"COM12", "ASRL12::INSTR"},
      {"COM", "COM"},
      {"COM3A", "COM3A"},
      {"TCPIP0::10.0.0.5::INSTR", "TCPIP0::10.0.0.5::INSTR"}};
  for (auto [given, expected] : passthrough) {
    EXPECT_EQ(sm::resolve_visa_resource(given, "keithley2400").value(), expected) << given;
  }
  EXPECT_EQ(
      sm::resolve_visa_resource("usb0::0x0957::0x8b1a::my51200456::instr", "keysight2912").value(),
      "usb0::0x0957::0x8b1a::my51200456::instr");  // the fragment is case-sensitive

  EXPECT_EQ(
      sm::resolve_visa_resource("USB0::0x05E6::0x2450::04501234::INSTR", "keithley2450").value(),
      k2450);
  EXPECT_EQ(sm::resolve_visa_resource("", "keysight2912").value(), k2900);

  // Without an instrument identified as the model, nothing stands in: not a serial port, not a
  // guess.
  auto any = sm::resolve_visa_resource("", "keithley2400");
  ASSERT_FALSE(any);
  EXPECT_EQ(any.failure().code, sm::SourceMeterErrorCode::DeviceNotFound);
  EXPECT_EQ(any.failure().message, "未找到 keithley2400 对应的 VISA 资源");

  auto two = standard_bench();
  two["instruments"].push_back(
      {{"resource", "USB0::0x05E6::0x2450::04599999::INSTR"}, {"model", "2450"}});
  configure(two);
  EXPECT_FALSE(sm::resolve_visa_resource("", "keithley2450"));

  setenv("HALVORA_VENDOR_LIB_DIR", temp_folder("empty").c_str(), 1);
  auto no_visa = sm::resolve_visa_resource("", "keithley2450");
  EXPECT_EQ(no_visa.failure().code, sm::SourceMeterErrorCode::DeviceNotFound);
}

// After a read fails or is cut short, the instrument may still answer it; that answer must not
// become the reply of the next command, on the cached session or on the next temporary one.
TEST_F(VisaSimTest, AFailedReadLeavesNoStaleReply) {
  // Ten times the usual pace: the margins between a script's delay and the read's time-out
  // must stay well beyond a slow (sanitized, loaded) thread's scheduling delay.
  auto bench = standard_bench();
  bench["timeScale"] = 0.1;
  configure(bench);
  auto has_entry = [](const char* operation, const char* level) {
    for (const auto& e : sm::source_meter_log_snapshot()) {
      if (e.operation == operation && e.level == level) return true;
    }
    return false;
  };

  // The script answers after 10 s, the read gives up after 5 s: the answer comes late.
  auto late = sm::with_visa_session_query(k2600, {"delay(10) print(1234)"});
  ASSERT_FALSE(late);
  EXPECT_EQ(*late.failure().operation, "viRead");
  EXPECT_TRUE(has_entry("viClear", "info"));
  auto next = sm::with_visa_session_query(k2600, {"print(5678)"});
  ASSERT_TRUE(next) << next.failure().message;
  EXPECT_EQ(next.value(), "5678");

  // The same on the cached session, with a fault that delays every reply.
  cache_session(k2600);
  set_faults({{"lateReplyMs", 15000}});
  ASSERT_FALSE(sm::with_visa_session_query(k2600, {"print(1234)"}));
  set_faults({});
  next = sm::with_visa_session_query(k2600, {"print(5678)"});
  ASSERT_TRUE(next) << next.failure().message;
  EXPECT_EQ(next.value(), "5678");

  // An oversized reply is cut off at the limit; its rest is not the next reply.
  sm::close_cached_visa_session();
  cache_session(k2450);
  set_faults({{"replyBytes", 33554433 + 65536}});
  EXPECT_EQ(sm::with_visa_session_query(k2450, {"*IDN?"}).failure().code,
            sm::SourceMeterErrorCode::ReadTooLarge);
  set_faults({});
  auto idn = sm::with_visa_session_query(k2450, {"*IDN?"});
  ASSERT_TRUE(idn) << idn.failure().message;
  EXPECT_EQ(idn.value(), "KEITHLEY INSTRUMENTS,MODEL 2450,04512345,1.7.12b");

  // A session that cannot be cleared is not used again: the cache lets it go.
  set_faults({{"lateReplyMs", 15000}, {"failCall", "viClear"}});
  sm::source_meter_log_clear();
  ASSERT_FALSE(sm::with_visa_session_query(k2450, {"*IDN?"}));
  EXPECT_TRUE(has_entry("viClear", "error"));
  EXPECT_FALSE(*sm::cached_visa_session().lock());
  // The instrument itself still owes that late answer, and the clear still fails: the next
  // exchange drains it up to the echo of a marker before it asks, and gets its own answer.
  set_faults({{"failCall", "viClear"}});
  next = sm::with_visa_session_query(k2450, {"print(4321)"});
  ASSERT_TRUE(next) << next.failure().message;
  EXPECT_EQ(next.value(), "4321");
  EXPECT_EQ(sm::with_visa_session_query(k2450, {"*ESE?"}).value(), "0");  // put back
  set_faults({});
  EXPECT_EQ(open_handles(), 0u);
}

// On a serial line a clear reaches the host only: a reading the 2400 was still taking arrives
// after it. The engine brings the line back in step, so the next command gets its own answer.
TEST_F(VisaSimTest, ALateSerialReplyAfterTheClearIsNotTakenForTheNext) {
  auto bench = standard_bench();
  bench["timeScale"] = 1;  // real time: the reading comes a clear 180 ms after the time-out
  configure(bench);
  ASSERT_TRUE(sm::with_visa_session_write(k2400, {":OUTP ON", ":SENS:CURR:NPLC 10"}));
  sm::source_meter_log_clear();
  // Ten power-line cycles take 200 ms; this read gives up after 20 ms.
  auto late = sm::with_visa_session<std::string>(
      k2400, [](const sm::VisaLink& link) -> sm::Result<std::string> {
        auto shortened = sm::visa_set_timeout(link, 20);
        if (!shortened) return shortened.failure();
        return sm::visa_read_logged(link, {":READ?"});
      });
  ASSERT_FALSE(late);
  EXPECT_EQ(*late.failure().operation, "viRead");
  bool discarded = false;
  for (const auto& e : sm::source_meter_log_snapshot())
    discarded = discarded || e.message.rfind("丢弃残留响应", 0) == 0;
  EXPECT_TRUE(discarded) << "the reading came after the clear and was read off";
  auto idn = sm::with_visa_session_query(k2400, {"*IDN?"});
  ASSERT_TRUE(idn) << idn.failure().message;
  EXPECT_EQ(idn.value().rfind("KEITHLEY INSTRUMENTS INC.,MODEL 2400,", 0), 0u) << idn.value();
  EXPECT_EQ(sm::with_visa_session_query(k2400, {"*ESE?"}).value(), "0");  // put back
  EXPECT_EQ(open_handles(), 0u);
}

// An instrument that puts the query's name before every answer, as the 2450's reference shows
// "*ESE?" answered ("*ESE 186"): the simulator's read with that name put in front.
namespace {

std::string g_answer_name;
sm::ViStatus (*g_sim_read)(sm::ViHandle, unsigned char*, std::uint32_t, std::uint32_t*) = nullptr;

sm::ViStatus read_with_name(sm::ViHandle session, unsigned char* buffer, std::uint32_t size,
                            std::uint32_t* returned) {
  auto status = g_sim_read(session, buffer, size, returned);
  if (status < 0 || *returned == 0 || *returned + g_answer_name.size() > size) return status;
  std::memmove(buffer + g_answer_name.size(), buffer, *returned);
  std::memcpy(buffer, g_answer_name.data(), g_answer_name.size());
  *returned += static_cast<std::uint32_t>(g_answer_name.size());
  return status;
}

}  // namespace

// The echo of a marker brings a line back in step whether the instrument answers "*ESE?" with
// the value alone or after the query's name; an answer of another shape is still not taken for
// it, and the line stays out of step.
TEST_F(VisaSimTest, AMarkersEchoCountsWithOrWithoutTheQuerysName) {
  auto loaded = sm::load_visa_library();
  ASSERT_TRUE(loaded);
  auto fn = loaded.value().fn();
  g_sim_read = fn.viRead;
  fn.viRead = &read_with_name;
  auto opened = halvora::platform::DynamicLibrary::open(sim_dir_ + "/libvisa.so");
  ASSERT_TRUE(std::holds_alternative<halvora::platform::DynamicLibrary>(opened));
  sm::VisaRuntime named(std::move(std::get<halvora::platform::DynamicLibrary>(opened)), fn);
  struct Case {
    const char* name;
    bool in_step;
  };
  // The refused shapes first: the last case leaves the line in step and the register at 0.
  for (const Case& c : {Case{"*ESR ", false}, Case{"*ESE", false}, Case{"*ESE ", true},
                        Case{"*ese\t", true}, Case{"", true}}) {
    SCOPED_TRACE(std::string("answer \"") + c.name + "<value>\"");
    g_answer_name = c.name;
    sm::ViHandle manager = 0, session = 0;
    ASSERT_EQ(fn.viOpenDefaultRM(&manager), 0);
    ASSERT_EQ(fn.viOpen(manager, k2450, 0, 0, &session), 0);
    std::uint64_t drained = 0;
    EXPECT_EQ(sm::resynchronise_line(sm::VisaLink{named, session, k2450}, drained), c.in_step);
    if (c.in_step) {
      EXPECT_EQ(drained, 0u);
    }
    fn.viClose(session);
    fn.viClose(manager);
  }
  EXPECT_EQ(sm::with_visa_session_query(k2450, {"*ESE?"}).value(), "0");
}

// A 2400 on its serial port takes ^C as a clear of pending operations and output: after a read
// that gave up, the readings it still had to take are dropped, not waited for and read off, and
// the line answers in step at once.
TEST_F(VisaSimTest, ASerial2400IsClearedByItsBreakCharacter) {
  auto bench = standard_bench();
  bench["timeScale"] = 0.1;
  configure(bench);
  ASSERT_TRUE(sm::source_meter_connect_session(
      {"keithley2400", "keithley2400-scpi", "serial", k2400, std::nullopt}));
  // Twenty readings of ten power-line cycles: 4 s of work queued in the instrument.
  std::vector<std::string> commands = {":OUTP ON", ":SENS:CURR:NPLC 10"};
  commands.insert(commands.end(), 20, ":READ?");
  auto late = sm::with_visa_session<std::string>(
      k2400, [&](const sm::VisaLink& link) -> sm::Result<std::string> {
        auto shortened = sm::visa_set_timeout(link, 20);
        if (!shortened) return shortened.failure();
        return sm::visa_read_logged(link, commands);
      });
  ASSERT_FALSE(late);
  auto start = std::chrono::steady_clock::now();
  auto idn = sm::with_visa_session_query(k2400, {"*IDN?"});
  double waited_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 0.1;
  ASSERT_TRUE(idn) << idn.failure().message;
  EXPECT_EQ(idn.value().rfind("KEITHLEY INSTRUMENTS INC.,MODEL 2400,", 0), 0u) << idn.value();
  EXPECT_LT(waited_s, 1.0) << "the queued readings were waited for";
  for (const auto& e : sm::source_meter_log_snapshot())
    EXPECT_NE(e.message.rfind("丢弃残留响应", 0), 0u) << "a reading was read off: " << e.message;
}

// A simulated instrument keeps its state while the process lives, however often its library is
// loaded and released, as hardware keeps it across a program's sessions. A private copy of the
// library is used, which nothing else in this process holds.
TEST_F(VisaSimTest, InstrumentStateOutlivesTheLibrary) {
  auto copy = temp_folder("unload") / "libvisa.so";
  std::filesystem::copy_file(sim_dir_ + "/libvisa.so", copy,
                             std::filesystem::copy_options::overwrite_existing);
  auto exchange = [&](const std::string& line) {
    auto opened = halvora::platform::DynamicLibrary::open(copy.string());
    EXPECT_TRUE(std::holds_alternative<halvora::platform::DynamicLibrary>(opened));
    auto& library = std::get<halvora::platform::DynamicLibrary>(opened);
    auto fn = [&](const char* name) { return library.symbol(name).address; };
    auto open_rm = reinterpret_cast<std::int32_t (*)(std::uint32_t*)>(fn("viOpenDefaultRM"));
    auto open = reinterpret_cast<std::int32_t (*)(std::uint32_t, const char*, std::uint32_t,
                                                  std::uint32_t, std::uint32_t*)>(fn("viOpen"));
    auto write = reinterpret_cast<std::int32_t (*)(std::uint32_t, const unsigned char*,
                                                   std::uint32_t, std::uint32_t*)>(fn("viWrite"));
    auto read = reinterpret_cast<std::int32_t (*)(std::uint32_t, unsigned char*, std::uint32_t,
                                                  std::uint32_t*)>(fn("viRead"));
    auto close = reinterpret_cast<std::int32_t (*)(std::uint32_t)>(fn("viClose"));
    std::uint32_t manager = 0, session = 0, count = 0;
    EXPECT_EQ(open_rm(&manager), 0);
    EXPECT_EQ(open(manager, k2450, 0, 0, &session), 0);
    std::string bytes = line + "\n";
    write(session, reinterpret_cast<const unsigned char*>(bytes.data()),
          static_cast<std::uint32_t>(bytes.size()), &count);
    std::string reply(256, '\0');
    if (line.rfind("print", 0) == 0) {
      read(session, reinterpret_cast<unsigned char*>(reply.data()), 256, &count);
      reply.resize(count);
    }
    close(session);
    close(manager);
    return std::string(halvora::text::trim(reply));
  };
  exchange("smu.source.level = 2.5 smu.source.output = smu.ON");
  EXPECT_EQ(exchange("print(smu.source.level, smu.source.output)"), "2.5\t1");
}

// Faults switched on a live session leave the instrument as it was; a short write is finished
// with further calls, one that moves nothing fails.
TEST_F(VisaSimTest, FaultsSwitchOnALiveSession) {
  cache_session(k2450);
  ASSERT_TRUE(sm::with_visa_session_write(k2450, {"smu.source.level = 2.5"}));
  set_faults({{"shortWriteBytes", 3}});
  sm::source_meter_log_clear();
  auto level = sm::with_visa_session_query(k2450, {"print(smu.source.level)"});
  ASSERT_TRUE(level) << level.failure().message;
  EXPECT_EQ(level.value(), "2.5");
  auto writes = sm::source_meter_log_snapshot();
  EXPECT_EQ(writes[0].message.rfind("print(smu.source.level) | written=3/24", 0), 0u)
      << writes[0].message;

  set_faults({{"shortWriteBytes", 0}});
  auto stuck = sm::with_visa_session_write(k2450, {"*CLS"});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.failure().message, "VISA 写入不完整：已写入 0/5 字节");
  set_faults({});
  EXPECT_EQ(sm::with_visa_session_query(k2450, {"print(smu.source.level)"}).value(), "2.5");
}

// Instrument time: a read waits its time-out, a script's delays and its measurements take
// their time, and an answer that comes after the time-out is a time-out.
TEST_F(VisaSimTest, TimePassesInTheSimulator) {
  // A slower pace than the usual one, so that a second's margin stays 100 ms of real time.
  constexpr double kScale = 0.1;
  auto bench = standard_bench();
  bench["timeScale"] = kScale;
  configure(bench);
  using Clock = std::chrono::steady_clock;
  auto real_ms = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  set_faults({{"noReply", true}});
  auto start = Clock::now();
  ASSERT_FALSE(sm::with_visa_session_query(k2600, {"print(1)"}));
  EXPECT_GE(real_ms(start), 5000 * kScale);
  set_faults({});

  start = Clock::now();
  EXPECT_EQ(sm::with_visa_session_query(k2600, {"delay(4) print(7)"}).value(), "7");
  EXPECT_GE(real_ms(start), 4000 * kScale);

  // 500 readings take 10 s at 1 power-line cycle (50 Hz) and 0.1 s at 0.01.
  const std::string readings = "for k=1,500 do smua.measure.i() end print(smua.measure.nplc)";
  auto slow = sm::with_visa_session_query(k2600, {"smua.measure.nplc = 1 " + readings});
  EXPECT_FALSE(slow);
  auto fast = sm::with_visa_session_query(k2600, {"smua.measure.nplc = 0.01 " + readings});
  ASSERT_TRUE(fast) << fast.failure().message;
  EXPECT_EQ(fast.value(), "0.01");
}
