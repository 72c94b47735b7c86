// Overhead of one task command from call to answer: arguments decoded, the body run on the
// worker pool, the envelope serialised and handed back. Target: tens of microseconds.
#include <future>

#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/payload_records.hpp"
#include "lib/dispatcher.hpp"

using namespace halvora;

static void BM_DispatchTrivialTaskCommand(benchmark::State& state) {
  asio::thread_pool pool(2);
  lib::Dispatcher dispatcher(pool);
  dispatcher.register_body("set_active_integration_time",
                           [](const lib::CommandArgs& args, const lib::CallContext&) {
                             benchmark::DoNotOptimize(args.u32("us"));
                             return lib::answer_json(models::BridgeResponse<models::Unit>::ok(
                                 models::VendorKind::Tolvex, models::Unit{}));
                           });
  const auto args = nlohmann::json::parse(R"({"us":100000})");
  for (auto _ : state) {
    std::promise<std::string> answered;
    lib::Responder responder([&](bool, std::string text) { answered.set_value(std::move(text)); });
    dispatcher.dispatch_app_command({"set_active_integration_time", args, false, "main", responder});
    benchmark::DoNotOptimize(answered.get_future().get());
  }
  pool.join();
}
BENCHMARK(BM_DispatchTrivialTaskCommand)->UseRealTime();

static void BM_SerialiseSpectrum4096(benchmark::State& state) {
  models::SpectrumData spectrum;
  for (int i = 0; i < 4096; ++i) {
    spectrum.wavelengths_nm.push_back(200.0 + i * 0.2137);
    spectrum.intensities.push_back(1000.0 + (i * 7919 % 6000) * 0.731);
  }
  auto response = models::BridgeResponse<models::SpectrumData>::ok(models::VendorKind::Tolvex,
                                                                    spectrum);
  for (auto _ : state) benchmark::DoNotOptimize(models::to_json_text(response));
}
BENCHMARK(BM_SerialiseSpectrum4096);

BENCHMARK_MAIN();
