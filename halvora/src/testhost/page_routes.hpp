#pragma once
#include <httplib.h>

namespace halvora::testhost {

// Serves the embedded page, when the program carries one, with the HTTP form of the bridge.
void add_page_routes(httplib::Server& server);

}  // namespace halvora::testhost
