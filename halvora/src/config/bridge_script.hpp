#pragma once
// The script injected at document start into every page window: it defines the global object
// by which the page recognises the program and sends its commands.
#include <string>
#include <string_view>

namespace halvora::config {

// `transport` is a JavaScript function expression taking the message text
// (JSON {"cmd", "args", "doc"}) and returning a promise of the answer text, which is
// {"resolved": <answer>} or {"rejected": "<text>"}. "doc" names the document that sends it: 32
// hexadecimal digits drawn when the document starts, the same for all its messages; the
// transport expression sees it as `documentId`.
std::string bridge_script(std::string_view transport);

// Whether `id` has the form of a document's name in the bridge's messages.
bool is_document_id(std::string_view id);

}  // namespace halvora::config
