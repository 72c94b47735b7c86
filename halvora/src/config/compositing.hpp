#pragma once
// How the windows composite their pages. Without a GPU the web view's GL compositing runs in
// software GL threads and costs far more CPU per frame than drawing without it, so it is used
// only where a real GPU renders the display. The choice is a pure function of what was found,
// so that the window host only carries it out.
#include <functional>
#include <string>
#include <string_view>

#include "platform/gl_renderer.hpp"

namespace halvora::config {

enum class Compositing {
  EngineDefault,  // the web view's own policy: it composites on the GPU where it can
  Software,       // hardware acceleration never used
  Gpu,            // hardware acceleration always used
};

struct CompositingChoice {
  Compositing compositing;
  std::string reason;  // one line for the start-up log
};

// Set to "on" or "off" (or 1 or 0), it forces the choice whatever renders the display.
inline constexpr std::string_view kCompositingSwitch = "HALVORA_GPU_COMPOSITING";

// `forced` is the switch's value (nullptr when unset). `detect` is asked only when the switch does
// not decide, since making a GL context costs start-up time.
CompositingChoice choose_compositing(const char* forced,
                                     const std::function<platform::GlRenderer()>& detect);

}  // namespace halvora::config
