#include "config/compositing.hpp"

#include <gtest/gtest.h>

namespace halvora::config {
namespace {

struct CompositingCase {
  const char* forced;  // the switch's value; nullptr when unset
  platform::GlRenderer found;
  Compositing expected;
  std::string_view said;  // a part of the log line that says why
};

TEST(Compositing, FollowsWhatRendersTheDisplayUnlessForced) {
  using C = Compositing;
  const platform::GlRenderer llvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", {}};
  const platform::GlRenderer gpu{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", {}};
  const CompositingCase cases[] = {
      {nullptr, llvmpipe, C::Software, "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {nullptr, {"Gallium 0.4 on softpipe", {}}, C::Software, "softpipe"},
      {nullptr, {"Gallium 0.4 on SWRAST", {}}, C::Software, "SWRAST"},
      {nullptr, {"Mesa X11 Software Rasterizer", {}}, C::Software, "Software Rasterizer"},
      {nullptr,
       {{}, "EGL cannot be initialised on the display"},
       C::Software,
       "no GPU renders the display (EGL cannot be initialised on the display)"},
      {nullptr, gpu, C::EngineDefault, "a GPU renders the display (Mesa Intel(R) UHD"},
      {"", llvmpipe, C::Software, "GL on the display is software"},
      // The switch wins both ways.
      {"on", llvmpipe, C::Gpu, "forced by HALVORA_GPU_COMPOSITING=on"},
      {"1", llvmpipe, C::Gpu, "forced by HALVORA_GPU_COMPOSITING=1"},
      {"off", gpu, C::Software, "forced by HALVORA_GPU_COMPOSITING=off"},
      {"0", gpu, C::Software, "forced by HALVORA_GPU_COMPOSITING=0"},
      // A value it does not know is named and left to the display.
      {"yes", gpu, C::EngineDefault, "HALVORA_GPU_COMPOSITING=yes ignored"},
      {"yes", llvmpipe, C::Software, "HALVORA_GPU_COMPOSITING=yes ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.forced ? c.forced : "(unset)") + " / " + c.found.renderer +
                 c.found.failure);
    bool asked = false;
    const auto choice = choose_compositing(c.forced, [&] {
      asked = true;
      return c.found;
    });
    EXPECT_EQ(choice.compositing, c.expected);
    EXPECT_NE(choice.reason.find(c.said), std::string::npos) << choice.reason;
    // Making a GL context costs start-up time: a switch that decides spares it.
    const bool decided_by_switch = choice.reason.find("forced by") != std::string::npos;
    EXPECT_EQ(asked, !decided_by_switch);
  }
}

}  // namespace
}  // namespace halvora::config
