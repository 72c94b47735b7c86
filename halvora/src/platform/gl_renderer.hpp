#pragma once
// What draws GL on the display the windows open on: the renderer's own name, or why there is
// none. Asked once at start-up, before the first web view, to choose how the windows composite.
#include <string>

namespace halvora::platform {

struct GlRenderer {
  std::string renderer;  // the renderer's name as GL gives it; empty when there is none
  std::string failure;   // why no GL context could be made on the display, when none could
};

// The native display as the window system hands it out (GDK's own handle, not owned here);
// `Default` lets GL pick the display from the environment.
enum class DisplayKind { Default, X11, Wayland };

// Makes a throw-away GL context on the display, reads its renderer and destroys it again.
GlRenderer query_gl_renderer(DisplayKind kind, void* native_display);

}  // namespace halvora::platform
