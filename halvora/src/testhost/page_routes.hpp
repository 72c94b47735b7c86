#pragma once
#include <string>

#include <httplib.h>

namespace halvora::testhost {

// Serves the embedded page, when the program carries one, with the HTTP form of the bridge:
//   GET /<path>            the page's files ("/" is the document, served only with the run's
//                          token in the query, `?token=<token>`, and carrying it)
//   POST /host/<operation> the window host's reserved operations, answered harmlessly
//                          in the window's absence: {"resolved": ...} or {"rejected": "..."}
void add_page_routes(httplib::Server& server, const std::string& token);

}  // namespace halvora::testhost
