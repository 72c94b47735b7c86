#include "testhost/page_routes.hpp"

namespace halvora::testhost {

void add_page_routes(httplib::Server&) {}

}  // namespace halvora::testhost
