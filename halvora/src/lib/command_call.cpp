/*
 * Settles competing answers to one call through a flag that all copies of a Responder share.
 */
#include "lib/command_call.hpp"

namespace halvora::lib {

Responder::Responder(Sink sink) : slot_(std::make_shared<Slot>()) { slot_->sink = std::move(sink); }

bool Responder::resolve(std::string json_text) const { return answer(true, std::move(json_text)); }

bool Responder::reject(std::string error_text) const { return answer(false, std::move(error_text)); }

bool Responder::answered() const { return slot_->answered.load(); }

bool Responder::answer(bool resolved, std::string text) const {
  // Only the first caller sees false here and runs the sink, on its own thread.
  if (slot_->answered.exchange(true)) return false;
  if (slot_->sink) slot_->sink(resolved, std::move(text));
  return true;
}

}  // namespace halvora::lib
