// The asset table of a build without the page (sanitizer and core-only builds).
#include "config/page_assets.hpp"

namespace halvora::config {

const PageAssetSet& embedded_page_assets() {
  static const PageAssetSet set{};
  return set;
}

}  // namespace halvora::config
