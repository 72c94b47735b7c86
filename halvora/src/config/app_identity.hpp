#pragma once
// The program's identity and the one window it opens at start-up, fixed when it is built.
#include <string_view>

namespace halvora::config {

struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  int version_major, version_minor, version_patch;
  std::string_view identifier;
  std::string_view package_name;
};

struct WindowDefinition {
  std::string_view label;
  std::string_view url;  // same-origin path of the page
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool center;
  bool maximized;
  bool decorations;
  bool resizable;
  bool focus;
  bool persistent_storage;  // the page's local storage survives a restart
};

const AppIdentity& app_identity();
const WindowDefinition& main_window_definition();

// The development server the page is served from in development builds only.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";

}  // namespace halvora::config
