#pragma once
// Runs one command through a dispatcher to its answer: a resolved answer parsed, a rejection as
// {"rejected": text}.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"

namespace halvora::testing {

inline nlohmann::json run_command(lib::Dispatcher& dispatcher, const std::string& name,
                                  nlohmann::json args = nlohmann::json::object()) {
  lib::CommandCall c{name, std::move(args), false, "main",
                     lib::Responder([](bool, std::string) {})};
  lib::CommandAnswer answer = dispatcher.run_now(c);
  if (!answer.resolved) return {{"rejected", answer.text}};
  return nlohmann::json::parse(answer.text);
}

}  // namespace halvora::testing
