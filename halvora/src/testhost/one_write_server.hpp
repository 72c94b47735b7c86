#pragma once
#include <httplib.h>

namespace halvora::testhost {

// An HTTP server whose every answer leaves in one write: status line, headers and body go out
// together, so a small answer is one segment and the client never waits on a half answer.
// The library writes the head and the body separately; this server serves each connection
// itself (keep-alive as the library configures it) and gathers what one request writes.
// Whatever was gathered goes out before the server reads again, so an interim answer such as
// "100 Continue" still reaches a client that waits for it.
class OneWriteServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
  bool wait_for_request(socket_t sock) const;
};

}  // namespace halvora::testhost
