#pragma once
// What the program does when a page document that sent commands goes away: reloaded, navigated,
// its tab or window closed, its web process gone. The hosts tell; nothing here knows a window.
#include <string_view>

namespace halvora::lib {

// `document` is the name the host gave the calls of that document (CommandCall::document); `how`
// says how it went, for the log. Every run the document opened ends as an operator's stop ends
// it. Returns at once: instruments are addressed on threads of their own, never the caller's.
void page_document_gone(std::string_view document, std::string_view how);

}  // namespace halvora::lib
