#pragma once
// Page commands through the real dispatcher, answered on the calling thread.
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "lib/args_text.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

namespace halvora::testing {

// Runs page commands through the real dispatcher; a rejection becomes {"rejected": text}.
class CommandRunner {
 public:
  CommandRunner() { lib::register_all_commands(dispatcher_); }
  nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    lib::CommandCall c{name, std::move(args), false, "main",
                       lib::Responder([](bool, std::string) {})};
    return run(c);
  }
  // The arguments as JSON text, read as the hosts read what the page sends.
  nlohmann::json call_text(const std::string& name, std::string_view args_text) {
    lib::CommandCall c{name, nlohmann::json::object(), false, "main",
                       lib::Responder([](bool, std::string) {})};
    c.args = lib::parse_args_text(args_text, &c.repeated_keys);
    return run(c);
  }

 private:
  nlohmann::json run(const lib::CommandCall& c) {
    lib::CommandAnswer answer = dispatcher_.run_now(c);
    if (!answer.resolved) return {{"rejected", answer.text}};
    return nlohmann::json::parse(answer.text);
  }

  asio::thread_pool pool_{1};
  lib::Dispatcher dispatcher_{pool_};
};

}  // namespace halvora::testing
