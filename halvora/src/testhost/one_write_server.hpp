#pragma once
#include <string>

#include <httplib.h>

namespace halvora::testhost {

// An HTTP server whose every answer leaves in one write: status line, headers and body go out
// together, so a small answer is one segment and the client never waits on a half answer.
// The library writes the head and the body separately; this server serves each connection
// itself (keep-alive as the library configures it) and gathers what one request writes.
// Whatever was gathered goes out before the server reads again, so an interim answer such as
// "100 Continue" still reaches a client that waits for it.
class OneWriteServer : public httplib::Server {
 public:
  // bind_to_port with room for a burst of waiting connections: the library listens with a
  // backlog of 5, and a connection beyond it waits for the client's SYN retry (a second, then
  // three more, ...).
  bool bind_with_backlog(const std::string& host, int port);

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool wait_for_request(socket_t sock) const;
};

}  // namespace halvora::testhost
