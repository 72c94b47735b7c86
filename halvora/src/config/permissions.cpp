#include "config/permissions.hpp"

#include <algorithm>
#include <array>

namespace halvora::config {

namespace {

// The page's three windows share one grant; a window under any other label gets none.
constexpr std::array<std::string_view, 3> kGrantedLabels{
    "main",
    "source-meter-debug",
    "source-meter-prototype",
};

// The message and confirm boxes are deliberately absent: the page falls back to the web
// view's own boxes when they are refused.
constexpr std::array<std::string_view, 12> kGrantedOperations{
    "plugin:window|minimize",       "plugin:window|toggle_maximize",
    "plugin:window|is_maximized",   "plugin:window|close",
    "plugin:window|start_dragging", "plugin:window|exists",
    "plugin:window|unminimize",     "plugin:window|show",
    "plugin:window|set_focus",      "plugin:webview|create_window",
    "plugin:dialog|open",           "plugin:dialog|save",
};

constexpr PermissionGrant kGrant{kGrantedLabels, kGrantedOperations};

bool contains(std::span<const std::string_view> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

const PermissionGrant& page_window_grant() { return kGrant; }

bool is_host_operation(std::string_view command) { return command.starts_with("plugin:"); }

bool is_operation_granted(std::string_view window_label, std::string_view operation) {
  return contains(kGrant.window_labels, window_label) && contains(kGrant.operations, operation);
}

std::string operation_denied_text(std::string_view window_label, std::string_view operation) {
  return std::string(operation) + " not allowed on window '" + std::string(window_label) + "'";
}

}  // namespace halvora::config
