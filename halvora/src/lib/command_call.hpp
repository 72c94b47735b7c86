#pragma once
// One page command as the window host delivers it, and its one-shot responder.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/models/json_writer.hpp"
#include "bridge/models/repeated_keys.hpp"

namespace halvora::lib {

// Accepts exactly one answer; later answers are dropped. Copies share the same slot, so a call
// can move into a task while the host keeps its own handle.
class Responder {
 public:
  using Sink = std::function<void(bool resolved, std::string text)>;

  explicit Responder(Sink sink);

  // Resolve with JSON text, or reject with an error text. Returns false when already answered.
  bool resolve(std::string json_text) const;
  bool reject(std::string error_text) const;
  bool answered() const;

 private:
  struct Slot {
    std::atomic<bool> answered{false};
    Sink sink;
  };
  bool answer(bool resolved, std::string text) const;
  std::shared_ptr<Slot> slot_;
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent a raw byte body instead of JSON arguments
  std::string window_label = "main";
  Responder responder;
  // The arguments arrived as text that does not parse as JSON (bad UTF-8, NaN, an overflowing
  // number, ...): a command that wants a value refuses the call instead of running without it.
  bool args_not_json = false;
  // Keys the arguments' text gave one object more than once (`args` holds the last of each).
  models::RepeatedKeys repeated_keys{};
  // The page document that sent the call, as its host names it; empty for a caller that is no
  // page (a test, a script over the test host's HTTP). What a document opened ends when its host
  // reports it gone.
  std::string document{};
};

// What a command body gives back: resolve with JSON text, or reject with a text.
struct CommandAnswer {
  bool resolved = true;
  std::string text;

  static CommandAnswer resolve(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandAnswer reject(std::string error_text) { return {false, std::move(error_text)}; }
};

// Serialises an answer value; a writer failure (a text that is not UTF-8) becomes a rejection.
template <class T>
CommandAnswer answer_json(const T& value) {
  try {
    return CommandAnswer::resolve(models::to_json_text(value));
  } catch (const nlohmann::json::exception& e) {
    return CommandAnswer::reject(e.what());
  }
}

}  // namespace halvora::lib
