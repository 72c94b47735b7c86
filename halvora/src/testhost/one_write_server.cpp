#include "testhost/one_write_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace halvora::testhost {

namespace {

// Holds what the server writes for one request until flush(). One per connection: the buffer
// keeps its size from answer to answer instead of being allocated and returned every time.
class GatheringStream final : public httplib::Stream {
 public:
  // The socket's stream for the next request (the library makes a new one per request).
  void attach(httplib::Stream& socket) {
    socket_ = &socket;
    pending_.clear();
  }

  bool is_readable() const override { return socket_->is_readable(); }
  bool is_writable() const override { return socket_->is_writable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (!flush()) return -1;
    return socket_->read(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    pending_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_->get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_->get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return socket_->socket(); }

  bool flush() {
    std::size_t sent = 0;
    while (sent < pending_.size()) {
      const ssize_t n = socket_->write(pending_.data() + sent, pending_.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
  }

 private:
  httplib::Stream* socket_ = nullptr;
  std::string pending_;
};

// How often an idle connection looks whether the server is stopping.
constexpr int kStopCheckMs = 50;

}  // namespace

bool OneWriteServer::bind_with_backlog(const std::string& host, int port) {
  // Listening again on a listening socket only changes its backlog.
  return bind_to_port(host, port) && ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool OneWriteServer::wait_for_request(socket_t sock) const {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  pollfd waiting{sock, POLLIN, 0};
  while (svr_sock_ != INVALID_SOCKET) {
    const int ready = ::poll(&waiting, 1, kStopCheckMs);
    // A hang-up or an error counts as ready too: the read that follows reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= give_up) return false;
  }
  return false;
}

bool OneWriteServer::process_and_close_socket(socket_t sock) {
  bool ok = true;
  GatheringStream answer;
  for (std::size_t left = keep_alive_max_count_; left > 0 && wait_for_request(sock); --left) {
    bool closed = false;
    ok = httplib::detail::process_client_socket(
        sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& socket) {
          answer.attach(socket);
          const bool handled = process_request(answer, left == 1, closed, nullptr);
          return answer.flush() && handled;
        });
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace halvora::testhost
