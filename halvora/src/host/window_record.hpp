#pragma once
// One page window as the host keeps it (shared by the host's files only).
#include <optional>
#include <string>

#include "host/window_host.hpp"

namespace halvora::host {

struct WindowHost::Window {
  struct Press {
    int button;
    double x_root, y_root;
    guint32 time;
  };

  WindowHost* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  // The window system needs the press that starts a drag; the page asks for it afterwards.
  std::optional<Press> last_press;
};

}  // namespace halvora::host
