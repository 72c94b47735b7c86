#pragma once
// One page window as the host keeps it (shared by the host's files only).
#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "config/message_pieces.hpp"
#include "host/window_host.hpp"

namespace halvora::host {

// The same bound as the test host's request bodies: a page cannot make the program hold more.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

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
  // The page's messages still arriving in pieces: everything they hold, ids and bookkeeping
  // included, stays within the bound of one whole message.
  config::MessagePieces pieces{kMaxMessageBytes};
  // The documents that sent commands since the view last committed a load: the one showing, and
  // rarely a late message of the one before it. They are gone once another load commits, the web
  // process ends or the window closes.
  std::set<std::string> documents;
  // When the page was last brought back after its web process died: a page that dies again at
  // once is left as it is rather than reloaded without end.
  std::optional<gint64> last_revival_us;
};

}  // namespace halvora::host
