#include "testhost/request_guard.hpp"

#include <string>

namespace halvora::testhost {

namespace {

bool own_origin(const std::string& origin, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

}  // namespace

void add_request_guard(httplib::Server& server, int port) {
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Origin") && !own_origin(req.get_header_value("Origin"), port)) {
      res.status = 403;
      res.set_content("requests from another origin are refused", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      // The server would read until the connection closes; the request object is the server's
      // own, only handed over as const.
      const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

}  // namespace halvora::testhost
