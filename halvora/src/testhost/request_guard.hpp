#pragma once
#include <httplib.h>

namespace halvora::testhost {

// Checks every request before it is routed:
// - a request whose Origin header names another site is refused with HTTP 403, so a web page
//   open in any browser on this machine cannot drive commands (or write files) while tests run;
//   clients that send no Origin (test scripts) are let through;
// - a request with neither Content-Length nor chunked encoding has no body, as HTTP/1.1 says,
//   and is answered at once rather than after the server has waited for more bytes.
void add_request_guard(httplib::Server& server, int port);

}  // namespace halvora::testhost
