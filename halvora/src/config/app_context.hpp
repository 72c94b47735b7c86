#pragma once
// Everything the window host needs before it can open a window, built once at start-up.
#include "config/app_identity.hpp"
#include "config/page_assets.hpp"
#include "config/permissions.hpp"

namespace halvora::config {

struct AppContext {
  const AppIdentity* identity;
  const WindowDefinition* main_window;
  const PermissionGrant* grant;
  PageAssetSet assets;  // a view of read-only data; nothing is copied
};

AppContext build_app_context(PageAssetSet assets);

}  // namespace halvora::config
