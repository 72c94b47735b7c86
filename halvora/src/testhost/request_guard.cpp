#include "testhost/request_guard.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "testhost/access_token.hpp"

namespace halvora::testhost {

namespace {

using Handled = httplib::Server::HandlerResponse;

bool own_host(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool own_origin(const std::string& origin, int port) {
  return origin.starts_with("http://") && own_host(origin.substr(7), port);
}

bool is_command(const std::string& path) {
  return path.starts_with("/ipc/") || path.starts_with("/host/");
}

bool bearer_matches(const httplib::Request& req, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  const std::string value = req.get_header_value("Authorization");
  return value.starts_with(kScheme) && token_matches(value.substr(kScheme.size()), token);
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

void add_request_guard(httplib::Server& server, int port, std::string token) {
  server.set_payload_max_length(kMaxRequestBody);
  server.set_pre_routing_handler([port, token = std::move(token)](const httplib::Request& req,
                                                                  httplib::Response& res) {
    if (!own_host(req.get_header_value("Host"), port)) {
      return refuse(res, 403, "requests for another host name are refused");
    }
    if (req.has_header("Origin") && !own_origin(req.get_header_value("Origin"), port)) {
      return refuse(res, 403, "requests from another origin are refused");
    }
    if (is_command(req.path) && !bearer_matches(req, token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      return refuse(res, 401,
                    "commands need the header Authorization: Bearer <token>, with the token the "
                    "test host printed when it started");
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
