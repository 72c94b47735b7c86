#include "config/app_identity.hpp"

namespace halvora::config {

namespace {

constexpr AppIdentity kIdentity{
    .product_name = "Kestrune",
    .version = "3.2.3",
    .version_major = 3,
    .version_minor = 2,
    .version_patch = 3,
    .identifier = "com.kestrune.halvora",
    .package_name = "halvora",
};

// Opened maximized with no system title bar: the page draws its own. The initial height lies
// below the minimum on purpose; it only matters once the operator restores the window.
constexpr WindowDefinition kMainWindow{
    .label = "main",
    .url = "/index.html",
    .title = "Kestrune 3.2.3",
    .width = 1200,
    .height = 680,
    .min_width = 1024,
    .min_height = 700,
    .center = true,
    .maximized = true,
    .decorations = false,
    .resizable = true,
    .focus = true,
    .persistent_storage = true,
};

}  // namespace

const AppIdentity& app_identity() { return kIdentity; }
const WindowDefinition& main_window_definition() { return kMainWindow; }

}  // namespace halvora::config
