#pragma once
// The script injected at document start into every page window: it defines the global object
// by which the page recognises the program and sends its commands.
#include <string>
#include <string_view>

namespace halvora::config {

// `transport` is a JavaScript function expression taking the message text
// (JSON {"cmd", "args"}) and returning a promise of the answer text, which is
// {"resolved": <answer>} or {"rejected": "<text>"}.
std::string bridge_script(std::string_view transport);

}  // namespace halvora::config
