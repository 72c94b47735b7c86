#pragma once
// The body of a command's answer, handed to WebKit in pieces.
//
// WebKit passes each read of a scheme response to the web process as one message; a message over
// its inline limit travels through a shared memory file that both processes create, map and unmap
// again, and every unmap stops all cores the process runs on to flush their address caches. A live
// spectrum is tens of KiB, many times a second. Reads of at most 3.5 KiB stay inline on the
// socket.
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace halvora::host {

// `prefix`, `body` and `suffix` one after the other; `body` is taken over without a copy.
GInputStream* piecewise_stream(std::string_view prefix, std::string body, std::string_view suffix);

}  // namespace halvora::host
