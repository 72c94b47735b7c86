#include "testhost/one_write_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/post.hpp>

#include "testhost/request_guard.hpp"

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

// How long a refused connection's further bytes are read and dropped, so that closing it does
// not reset the connection before the client has read the refusal.
constexpr std::chrono::seconds kDrainTime{2};

// Room for the chunk framing around a chunked body (sizes, extensions, line ends) on top of the
// body's bound: a client that sends a byte per chunk must not make the framing the memory cost.
constexpr std::size_t kMaxChunkFraming = kMaxRequestBody / 16;

constexpr std::size_t kSmallRead = 16 * 1024;
constexpr std::size_t kLargeRead = 1024 * 1024;

// How much of a request must arrive per read time-out for its connection to be kept.
constexpr std::size_t kProgress = 1024 * 1024;

// The longest chunk-size line taken (a size and its extensions).
constexpr std::size_t kMaxChunkLine = 1024;

// What a request header says about the body that follows it. A body is framed one way only: by
// one Content-Length, or by one Transfer-Encoding that is chunked alone. A header that could be
// read two ways (two lengths, even equal ones, a length beside a transfer coding, a coding this
// server does not take) is refused: the library and a proxy in front of it might each take a
// different body, and what follows it would be read as another request.
struct BodyFraming {
  bool chunked = false;
  bool unreadable = false;
  std::uint64_t length = 0;          // a length past 64 bits reads as the largest
  std::optional<HeaderLine> expect;  // "Expect: 100-continue"
};

BodyFraming read_framing(std::string_view head) {
  BodyFraming framing;
  const std::size_t encodings = header_count(head, "Transfer-Encoding");
  const std::size_t lengths = header_count(head, "Content-Length");
  if (encodings > 1 || lengths > 1 || (encodings == 1 && lengths == 1)) {
    framing.unreadable = true;
    return framing;
  }
  if (const auto encoding = header_in(head, "Transfer-Encoding")) {
    framing.chunked = equal_ignoring_case(encoding->value, "chunked");
    framing.unreadable = !framing.chunked;
  }
  if (const auto length = header_in(head, "Content-Length")) {
    const std::string_view value = length->value;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), framing.length);
    if (error == std::errc::result_out_of_range) {
      framing.length = UINT64_MAX;
    } else if (error != std::errc{} || end != value.data() + value.size()) {
      framing.unreadable = true;
    }
  }
  if (const auto expect = header_in(head, "Expect");
      expect && equal_ignoring_case(expect->value, "100-continue")) {
    framing.expect = expect;
  }
  return framing;
}

// The size on a chunk-size line (hexadecimal, optionally followed by extensions).
std::optional<std::uint64_t> chunk_size(std::string_view line, bool& too_large) {
  line = trimmed(line);
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (error == std::errc::result_out_of_range) {
    too_large = true;
    return std::nullopt;
  }
  if (error != std::errc{}) return std::nullopt;
  const std::string_view rest = trimmed(line.substr(static_cast<std::size_t>(end - line.data())));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

// A refusal written by the server itself, before the request reaches the library.
void refuse_on_socket(socket_t sock, int status, const char* reason, const char* text) {
  char answer[512];
  const int n = std::snprintf(answer, sizeof answer,
                              "HTTP/1.1 %d %s\r\nConnection: close\r\nContent-Type: "
                              "text/plain\r\nContent-Length: %zu\r\n\r\n%s",
                              status, reason, std::strlen(text), text);
  if (n > 0) {
    [[maybe_unused]] auto sent =
        ::send(sock, answer, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // The answer ends the connection from this side; what the client still sends is drained.
  ::shutdown(sock, SHUT_WR);
}

}  // namespace

// Where a request stands while it arrives.
enum class OneWriteServer::Arrival { incomplete, whole, too_large, malformed, dropped };

// How far the body of the request at the start of `ahead` has arrived.
struct OneWriteServer::BodyScan {
  enum class Step { size_line, data, data_end, trailer };
  bool chunked = false;
  std::size_t end = 0;  // with a length: where the request ends in `ahead`
  Step step = Step::size_line;
  std::size_t at = 0;  // chunked: the next byte to look at
  std::uint64_t left = 0;
  std::uint64_t total = 0;
};

struct OneWriteServer::Connection {
  socket_t sock;
  std::size_t requests_left;
  std::string ahead;   // bytes of the next request read while it arrived
  std::string answer;  // keeps its size from answer to answer
  Clock::time_point deadline{};
  std::size_t head_end = 0;  // past the next request's header, once that is whole
  BodyScan body;
  bool draining = false;          // refused: what still arrives is dropped until the client closes
  std::size_t progress_mark = 0;  // the size of `ahead` when the deadline was last set

  ~Connection() { close_socket(sock); }
  Connection(socket_t s, std::size_t left) : sock(s), requests_left(left) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // How many bytes to ask the socket for: the rest of a body of known length comes in large
  // reads, a header in small ones.
  std::size_t wanted() const {
    if (head_end == 0) return kSmallRead;
    if (body.chunked) return kLargeRead / 4;
    return std::clamp(body.end - std::min(body.end, ahead.size()), kSmallRead, kLargeRead);
  }
};

OneWriteServer::OneWriteServer()
    : workers_(worker_count()), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  waiter_ = std::thread([this] { wait_for_requests(); });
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
  const auto wait = connection->draining        ? kDrainTime
                    : connection->ahead.empty() ? std::chrono::seconds(keep_alive_timeout_sec_)
                                                : std::chrono::seconds(read_timeout_sec_);
  connection->deadline = Clock::now() + wait;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;  // the connection closes as it goes
    arriving_.push_back(std::move(connection));
  }
  wake();
}

OneWriteServer::Arrival OneWriteServer::examine(Connection& c) {
  if (c.head_end == 0) {
    const std::size_t end = c.ahead.find("\r\n\r\n");
    if (end == std::string::npos) {
      return c.ahead.size() > kMaxHead ? Arrival::dropped : Arrival::incomplete;
    }
    c.head_end = end + 4;
    const BodyFraming framing = read_framing(std::string_view(c.ahead).substr(0, c.head_end));
    if (framing.unreadable) return Arrival::malformed;
    // A body over the bound with a length is refused from its header by the request guard.
    if (!framing.chunked && (framing.length == 0 || framing.length > kMaxRequestBody)) {
      return Arrival::whole;
    }
    // A request refused from its header is answered without waiting for (or keeping) its body.
    if (body_gate_ && !body_gate_(std::string_view(c.ahead).substr(0, c.head_end))) {
      return Arrival::whole;
    }
    if (framing.expect) {
      // The client waits for leave to send the body, and the body is read here; the library
      // must not give that leave a second time.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] auto sent =
          ::send(c.sock, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      c.ahead.erase(framing.expect->at, framing.expect->size);
      c.head_end -= framing.expect->size;
    }
    c.body = BodyScan{};
    c.body.chunked = framing.chunked;
    c.body.at = c.head_end;
    c.body.end = c.head_end + static_cast<std::size_t>(framing.length);
    if (!c.body.chunked) c.ahead.reserve(c.body.end);
  }
  if (!c.body.chunked) return c.ahead.size() >= c.body.end ? Arrival::whole : Arrival::incomplete;
  return scan_chunks(c);
}

// Follows a chunked body as it arrives, so its size is known (and refused past the bound)
// before the bytes over the bound are kept.
OneWriteServer::Arrival OneWriteServer::scan_chunks(Connection& c) {
  BodyScan& b = c.body;
  const std::string_view ahead = c.ahead;
  for (;;) {
    if (b.at - c.head_end > kMaxRequestBody + kMaxChunkFraming) return Arrival::too_large;
    switch (b.step) {
      case BodyScan::Step::size_line: {
        const std::size_t eol = ahead.find("\r\n", b.at);
        if (eol == std::string_view::npos) {
          return ahead.size() - b.at > kMaxChunkLine ? Arrival::malformed : Arrival::incomplete;
        }
        bool too_large = false;
        const auto size = chunk_size(ahead.substr(b.at, eol - b.at), too_large);
        if (too_large || (size && *size > kMaxRequestBody - b.total)) return Arrival::too_large;
        if (!size) return Arrival::malformed;
        b.at = eol + 2;
        b.total += *size;
        b.left = *size;
        b.step = *size == 0 ? BodyScan::Step::trailer : BodyScan::Step::data;
        break;
      }
      case BodyScan::Step::data: {
        const std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>(b.left, ahead.size() - b.at));
        b.at += taken;
        b.left -= taken;
        if (b.left > 0) return Arrival::incomplete;
        b.step = BodyScan::Step::data_end;
        break;
      }
      case BodyScan::Step::data_end:
      case BodyScan::Step::trailer:
        // The library takes no trailer fields: the last chunk is followed by an empty line.
        if (ahead.size() - b.at < 2) return Arrival::incomplete;
        if (ahead.substr(b.at, 2) != "\r\n") return Arrival::malformed;
        b.at += 2;
        if (b.step == BodyScan::Step::trailer) return Arrival::whole;
        b.step = BodyScan::Step::size_line;
        break;
    }
  }
}

bool OneWriteServer::settle(std::unique_ptr<Connection>& connection, Arrival arrival) {
  switch (arrival) {
    case Arrival::incomplete:
      return false;
    case Arrival::whole:
      asio::post(workers_,
                 [this, taken = std::move(connection)]() mutable { serve(std::move(taken)); });
      return true;
    case Arrival::too_large:
      refuse_on_socket(connection->sock, 413, "Payload Too Large", kBodyTooLargeText);
      break;
    case Arrival::malformed:
      refuse_on_socket(connection->sock, 400, "Bad Request", "the request is malformed");
      break;
    case Arrival::dropped:
      connection.reset();
      return true;
  }
  connection->draining = true;
  connection->ahead.clear();
  connection->ahead.shrink_to_fit();
  return false;
}

void OneWriteServer::wait_for_requests() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> polled;
  std::array<char, 16 * 1024> dropped{};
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
        ssize_t n = 0;
        if (c->draining) {
          n = ::recv(c->sock, dropped.data(), dropped.size(), MSG_DONTWAIT);
        } else {
          const std::size_t had = c->ahead.size();
          c->ahead.resize(had + c->wanted());
          n = ::recv(c->sock, c->ahead.data() + had, c->ahead.size() - had, MSG_DONTWAIT);
          c->ahead.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        if (n > 0 && !c->draining) {
          // A request keeps its connection while it comes at least kProgress bytes per read
          // time-out, from its first byte: a large body goes on arriving, a client that trickles
          // its request holds no worker and is cut off.
          if (was_idle || c->ahead.size() - c->progress_mark >= kProgress) {
            c->deadline = then + std::chrono::seconds(read_timeout_sec_);
            c->progress_mark = c->ahead.size();
          }
          if (settle(c, examine(*c))) {
            keep = false;
          } else if (c->draining) {
            c->deadline = then + kDrainTime;
          }
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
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

namespace {
thread_local socket_t serving_socket = INVALID_SOCKET;
}  // namespace

socket_t OneWriteServer::current_socket() { return serving_socket; }

void OneWriteServer::serve(std::unique_ptr<Connection> connection) {
  const bool last = connection->requests_left <= 1;
  bool closed = false;
  GatheringStream answer(connection->answer, connection->ahead);
  const bool ok = httplib::detail::process_client_socket(
      connection->sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
      write_timeout_usec_, [&](httplib::Stream& socket) {
        answer.attach(socket);
        serving_socket = connection->sock;
        const bool handled = process_request(answer, last, closed, nullptr);
        serving_socket = INVALID_SOCKET;
        return answer.flush() && handled;
      });
  if (!ok || closed || last || answer.closes() || svr_sock_ == INVALID_SOCKET) return;
  connection->ahead.erase(0, answer.ahead_used());
  // A large body's room is not kept for the connection's next, small requests.
  if (connection->ahead.capacity() > 4 * kSmallRead) connection->ahead.shrink_to_fit();
  connection->head_end = 0;
  connection->progress_mark = 0;
  --connection->requests_left;
  // The client may have sent (part of) its next request before this answer.
  if (connection->ahead.empty() || !settle(connection, examine(*connection))) {
    park(std::move(connection));
  }
}

}  // namespace halvora::testhost
