#include "config/app_context.hpp"

namespace halvora::config {

AppContext build_app_context(PageAssetSet assets) {
  return AppContext{&app_identity(), &main_window_definition(), &page_window_grant(), assets};
}

}  // namespace halvora::config
