#include "bridge/fs_bridge/maker_website.hpp"

#include <cstdlib>

namespace halvora::fs_bridge {

std::string maker_website_address() {
  if (const char* overridden = std::getenv(kMakerWebsiteVariable); overridden && *overridden) {
    return overridden;
  }
  return kMakerWebsite;
}

}  // namespace halvora::fs_bridge
