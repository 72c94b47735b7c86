// Any bytes as the arguments of every command: decoding must refuse cleanly or succeed, never
// crash. The bodies are stand-ins, so only the decoding runs: the dispatcher's own and the real
// record decoders (source-meter requests, the multi-device request) that the commands register.
#include <cstddef>
#include <cstdint>

#include <asio/thread_pool.hpp>

#include "bridge/models/decoded.hpp"
#include "lib/args_text.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

using namespace halvora;

namespace {

lib::Dispatcher& dispatcher_with_stub_bodies() {
  static asio::thread_pool pool(1);
  static lib::Dispatcher dispatcher(pool);
  static const bool registered = [] {
    lib::Dispatcher real(pool);
    lib::register_all_commands(real);
    lib::Dispatcher& d = dispatcher;
    auto body = [](const lib::CommandArgs&, const lib::CallContext&) {
      return lib::CommandAnswer::resolve("null");
    };
    // A command not built yet has no decoder of its own; it gets one that accepts anything.
    auto any_record = [](const nlohmann::json& v, const models::RepeatedKeys&) {
      return models::Decoded<std::any>::ok(std::any(v));
    };
    for (const auto& entry : lib::command_catalogue()) {
      lib::RecordDecoder decoder = real.record_decoder(entry.name);
      d.register_body(entry.name, body, decoder ? decoder : any_record);
    }
    return true;
  }();
  (void)registered;
  return dispatcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  models::RepeatedKeys repeated;
  auto args =
      lib::parse_args_text(std::string_view(reinterpret_cast<const char*>(data), size), &repeated);
  if (args.is_discarded()) return 0;
  auto& dispatcher = dispatcher_with_stub_bodies();
  for (const auto& entry : lib::command_catalogue()) {
    lib::CommandCall call{std::string(entry.name), args, false, "main", lib::Responder({})};
    call.repeated_keys = repeated;
    dispatcher.run_now(call);
  }
  return 0;
}
