#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <asio/thread_pool.hpp>

namespace halvora::testhost {

// An HTTP server whose every answer leaves in one write: status line, headers and body go out
// together, so a small answer is one segment and the client never waits on a half answer.
// The library writes the head and the body separately; this server serves each connection
// itself (keep-alive as the library configures it) and gathers what one request writes.
// Whatever was gathered goes out before the server reads again, so an interim answer such as
// "100 Continue" still reaches a client that waits for it.
//
// A connection holds a worker only while a whole request is in hand. Idle keep-alive
// connections and requests whose header or body is still arriving wait in one thread that
// polls them all; a request goes to a worker once its body is complete (by its length, or
// its last chunk). So a handful of idle or slow sockets cannot keep other clients waiting: the
// library's fixed pool would give each socket a worker for as long as it stays open. An idle
// connection is closed after the keep-alive time-out; a request that does not come at least
// 1 MiB per read time-out, or a header that grows past the library's limits, ends its
// connection. A chunked body is counted as it arrives and refused (413) once it passes the
// request guard's bound; a body whose framing is broken or could be read two ways (two
// lengths, a length beside chunked) is refused (400). A refused
// connection's further bytes are read and dropped for a moment so that the client sees the
// refusal rather than a reset.
class OneWriteServer : public httplib::Server {
 public:
  OneWriteServer();
  ~OneWriteServer() override;

  // bind_to_port with room for a burst of waiting connections: the library listens with a
  // backlog of 5, and a connection beyond it waits for the client's SYN retry (a second, then
  // three more, ...).
  bool bind_with_backlog(const std::string& host, int port);

  // Decides from a request's raw header (request line and header lines) whether its body is
  // waited for; a request it turns away goes to the handlers at once, its body unread.
  void set_body_gate(std::function<bool(std::string_view head)> gate) {
    body_gate_ = std::move(gate);
  }

  // listen_after_bind, then closes the waiting connections and lets the requests in hand finish
  // (their commands still need the program's task pool, so this comes before that stops).
  bool serve_until_stopped();

  // Inside a handler: the socket of the connection whose request it serves (-1 elsewhere), so a
  // handler that holds its request can tell when the client goes.
  static socket_t current_socket();

 private:
  struct Connection;
  struct BodyScan;
  enum class Arrival;

  bool process_and_close_socket(socket_t sock) override;
  // Takes a connection back to wait for its next request (or closes it when stopping).
  void park(std::unique_ptr<Connection> connection);
  void wait_for_requests();
  // Where the request at the start of a connection's bytes stands, from what has arrived.
  Arrival examine(Connection& c);
  Arrival scan_chunks(Connection& c);
  // Hands a whole request to a worker, or refuses one; true when the connection was taken.
  bool settle(std::unique_ptr<Connection>& connection, Arrival arrival);
  void serve(std::unique_ptr<Connection> connection);
  void wake();
  void finish();

  std::function<bool(std::string_view head)> body_gate_;
  asio::thread_pool workers_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> arriving_;  // handed over, not yet polled
  bool closing_ = false;
  int wake_fd_ = -1;
  std::thread waiter_;
};

}  // namespace halvora::testhost
