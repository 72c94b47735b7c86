#include "testhost/request_guard.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "testhost/access_token.hpp"

namespace halvora::testhost {

namespace {

using Handled = httplib::Server::HandlerResponse;

bool own_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool own_origin(std::string_view origin, int port) {
  return origin.starts_with("http://") && own_host(origin.substr(7), port);
}

bool is_command(std::string_view path) {
  return path.starts_with("/ipc/") || path.starts_with("/host/") || path.starts_with("/document/");
}

bool bearer_matches(std::string_view value, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  return value.starts_with(kScheme) &&
         token_matches(std::string(value.substr(kScheme.size())), token);
}

// What the access checks look at, from the library's request or from a raw head.
struct Caller {
  std::string_view host;
  std::optional<std::string_view> origin;
  std::string_view path;
  std::string_view authorization;
};

struct Refusal {
  int status;
  const char* text;
};

std::optional<Refusal> refusal_for(const Caller& caller, int port, const std::string& token) {
  if (!own_host(caller.host, port)) {
    return Refusal{403, "requests for another host name are refused"};
  }
  if (caller.origin && !own_origin(*caller.origin, port)) {
    return Refusal{403, "requests from another origin are refused"};
  }
  if (is_command(caller.path) && !bearer_matches(caller.authorization, token)) {
    return Refusal{401,
                   "commands need the header Authorization: Bearer <token>, with the token the "
                   "test host printed when it started"};
  }
  return std::nullopt;
}

// The path of a raw head's request line ("POST /ipc/x?y HTTP/1.1"), without its query.
std::string_view path_in(std::string_view head) {
  const std::size_t begin = head.find(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = head.find_first_of(" ?\r", begin + 1);
  return head.substr(begin + 1, end == std::string_view::npos ? end : end - begin - 1);
}

bool body_too_large(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A length past what a size holds is too large as well.
  return error == std::errc::result_out_of_range ||
         (error == std::errc{} && length > kMaxRequestBody);
}

bool chunked(const httplib::Request& req) {
  return equal_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked");
}

// The refused request's body, if any, is left unread, so the connection cannot carry another
// request after it.
Handled refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text, "text/plain");
  return Handled::Handled;
}

}  // namespace

bool token_matches(const std::string& given, const std::string& token) {
  return !token.empty() && same_token(given, token);
}

namespace {

// The `name` header lines of a raw head, in order, until `seen` returns true for one.
template <typename Seen>
void for_header_lines(std::string_view head, std::string_view name, Seen seen) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t begin = at + 2;
    const std::size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(begin, end - begin);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equal_ignoring_case(line.substr(0, colon), name)) {
      continue;
    }
    if (seen(HeaderLine{trimmed(line.substr(colon + 1)), begin, line.size() + 2})) return;
  }
}

}  // namespace

std::optional<HeaderLine> header_in(std::string_view head, std::string_view name) {
  std::optional<HeaderLine> first;
  for_header_lines(head, name, [&](const HeaderLine& line) {
    first = line;
    return true;
  });
  return first;
}

std::size_t header_count(std::string_view head, std::string_view name) {
  std::size_t count = 0;
  for_header_lines(head, name, [&](const HeaderLine&) {
    ++count;
    return false;
  });
  return count;
}

void add_request_guard(OneWriteServer& server, int port, std::string token) {
  server.set_payload_max_length(kMaxRequestBody);
  server.set_body_gate([port, token](std::string_view head) {
    const auto value = [&](std::string_view name) {
      const auto line = header_in(head, name);
      return line ? std::optional<std::string_view>(line->value) : std::nullopt;
    };
    const Caller caller{value("Host").value_or(""), value("Origin"), path_in(head),
                        value("Authorization").value_or("")};
    return !refusal_for(caller, port, token);
  });
  server.set_pre_routing_handler(
      [port, token = std::move(token)](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        const std::string authorization = req.get_header_value("Authorization");
        const Caller caller{
            host, req.has_header("Origin") ? std::optional<std::string_view>(origin) : std::nullopt,
            req.path, authorization};
        if (const auto refused = refusal_for(caller, port, token)) {
          if (refused->status == 401) res.set_header("WWW-Authenticate", "Bearer");
          return refuse(res, refused->status, refused->text);
        }
        if (body_too_large(req)) return refuse(res, 413, kBodyTooLargeText);
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && !equal_ignoring_case(encoding, "identity")) {
          return refuse(res, 415, "a compressed request body is refused");
        }
        if (!req.has_header("Content-Length") && !chunked(req)) {
          // The server would read until the connection closes; the request object is the server's
          // own, only handed over as const.
          const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        }
        return Handled::Unhandled;
      });
}

}  // namespace halvora::testhost
