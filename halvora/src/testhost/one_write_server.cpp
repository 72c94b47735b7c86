#include "testhost/one_write_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include <asio/post.hpp>

namespace halvora::testhost {

namespace {

using Clock = std::chrono::steady_clock;

// The longest request line and header block taken (the library's own limits are 8 KiB per line).
constexpr std::size_t kMaxHead = 64 * 1024;

// A worker serves one request from start to answer; more workers than cores, since a request
// may wait on a device for a while.
unsigned worker_count() { return std::max(16u, std::thread::hardware_concurrency()); }

// Holds what the server writes for one request until flush(), and gives the bytes already read
// while the header arrived before reading the socket again.
class GatheringStream final : public httplib::Stream {
 public:
  GatheringStream(std::string& pending, const std::string& ahead)
      : pending_(pending), ahead_(ahead) {}

  // The socket's stream for the next request (the library makes a new one per request).
  void attach(httplib::Stream& socket) {
    socket_ = &socket;
    pending_.clear();
  }

  bool is_readable() const override { return used_ < ahead_.size() || socket_->is_readable(); }
  bool is_writable() const override { return socket_->is_writable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (!flush()) return -1;
    if (used_ < ahead_.size()) {
      const std::size_t n = std::min(size, ahead_.size() - used_);
      std::memcpy(ptr, ahead_.data() + used_, n);
      used_ += n;
      return static_cast<ssize_t>(n);
    }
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
    const std::string_view head(pending_.data(),
                                std::min(pending_.size(), pending_.find("\r\n\r\n")));
    if (head.find("\r\nConnection: close\r\n") != std::string_view::npos ||
        head.ends_with("\r\nConnection: close")) {
      closes_ = true;
    }
    std::size_t sent = 0;
    while (sent < pending_.size()) {
      const ssize_t n = socket_->write(pending_.data() + sent, pending_.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
  }

  // Whether an answer said it ends the connection (a refused request's body is left unread).
  bool closes() const { return closes_; }
  std::size_t ahead_used() const { return used_; }

 private:
  httplib::Stream* socket_ = nullptr;
  std::string& pending_;
  const std::string& ahead_;
  std::size_t used_ = 0;
  bool closes_ = false;
};

void close_socket(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

struct OneWriteServer::Connection {
  socket_t sock;
  std::size_t requests_left;
  std::string ahead;   // bytes of the next request read while its header arrived
  std::string answer;  // keeps its size from answer to answer
  Clock::time_point deadline{};

  ~Connection() { close_socket(sock); }
  Connection(socket_t s, std::size_t left) : sock(s), requests_left(left) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

OneWriteServer::OneWriteServer()
    : workers_(worker_count()), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  waiter_ = std::thread([this] { wait_for_headers(); });
}

OneWriteServer::~OneWriteServer() { finish(); }

void OneWriteServer::finish() {
  {
    std::lock_guard lock(mutex_);
    if (closing_ && !waiter_.joinable()) return;
    closing_ = true;
  }
  wake();
  if (waiter_.joinable()) waiter_.join();
  workers_.join();
  std::lock_guard lock(mutex_);
  arriving_.clear();
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

bool OneWriteServer::bind_with_backlog(const std::string& host, int port) {
  // Listening again on a listening socket only changes its backlog.
  return bind_to_port(host, port) && ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool OneWriteServer::serve_until_stopped() {
  const bool ok = listen_after_bind();
  finish();
  return ok;
}

void OneWriteServer::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

bool OneWriteServer::process_and_close_socket(socket_t sock) {
  park(std::make_unique<Connection>(sock, keep_alive_max_count_));
  return true;
}

void OneWriteServer::park(std::unique_ptr<Connection> connection) {
  const auto wait = connection->ahead.empty() ? std::chrono::seconds(keep_alive_timeout_sec_)
                                              : std::chrono::seconds(read_timeout_sec_);
  connection->deadline = Clock::now() + wait;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;  // the connection closes as it goes
    arriving_.push_back(std::move(connection));
  }
  wake();
}

void OneWriteServer::wait_for_headers() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> polled;
  std::array<char, 16 * 1024> chunk{};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) break;
      for (auto& c : arriving_) waiting.push_back(std::move(c));
      arriving_.clear();
    }
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const auto& c : waiting) {
      polled.push_back(pollfd{c->sock, POLLIN, 0});
      next = std::min(next, c->deadline);
    }
    // With nothing waiting the thread sleeps until a connection arrives: an idle host uses no CPU.
    const int wait_ms = waiting.empty()
                            ? -1
                            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                   std::max(next - now, Clock::duration{}))
                                                   .count());
    const int ready = ::poll(polled.data(), polled.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    }
    const auto then = Clock::now();
    // Walks the polled sockets, which are waiting's first entries in order; new arrivals wait
    // for the next round.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      auto& c = waiting[i];
      bool keep = true;
      if (i + 1 < polled.size() && polled[i + 1].revents != 0) {
        const bool was_idle = c->ahead.empty();
        const ssize_t n = ::recv(c->sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
          const std::size_t from = c->ahead.size() < 3 ? 0 : c->ahead.size() - 3;
          c->ahead.append(chunk.data(), static_cast<std::size_t>(n));
          if (c->ahead.find("\r\n\r\n", from) != std::string::npos) {
            asio::post(workers_,
                       [this, taken = std::move(c)]() mutable { serve(std::move(taken)); });
            keep = false;
          } else if (c->ahead.size() > kMaxHead) {
            keep = false;
          } else if (was_idle) {
            c->deadline = then + std::chrono::seconds(read_timeout_sec_);
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          keep = false;
        }
      } else if (then >= c->deadline) {
        keep = false;
      }
      if (keep) {
        if (kept != i) waiting[kept] = std::move(c);
        ++kept;
      } else {
        c.reset();
      }
    }
    waiting.resize(kept);
  }
}

void OneWriteServer::serve(std::unique_ptr<Connection> connection) {
  const bool last = connection->requests_left <= 1;
  bool closed = false;
  GatheringStream answer(connection->answer, connection->ahead);
  const bool ok = httplib::detail::process_client_socket(
      connection->sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
      write_timeout_usec_, [&](httplib::Stream& socket) {
        answer.attach(socket);
        const bool handled = process_request(answer, last, closed, nullptr);
        return answer.flush() && handled;
      });
  if (!ok || closed || last || answer.closes() || svr_sock_ == INVALID_SOCKET) return;
  connection->ahead.erase(0, answer.ahead_used());
  --connection->requests_left;
  if (connection->ahead.find("\r\n\r\n") != std::string::npos) {
    // The client sent its next request before this answer: it is whole already.
    asio::post(workers_,
               [this, taken = std::move(connection)]() mutable { serve(std::move(taken)); });
    return;
  }
  park(std::move(connection));
}

}  // namespace halvora::testhost
