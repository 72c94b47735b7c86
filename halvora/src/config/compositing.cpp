#include "config/compositing.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace halvora::config {

namespace {

// Mesa's software rasterisers, by the names their renderer strings carry.
constexpr std::array<std::string_view, 4> kSoftwareRenderers = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};

bool is_software(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace

CompositingChoice choose_compositing(const char* forced,
                                     const std::function<platform::GlRenderer()>& detect) {
  const std::string switch_text = std::string(kCompositingSwitch) + "=" + (forced ? forced : "");
  std::string note;
  if (forced != nullptr && *forced != '\0') {
    const std::string_view value(forced);
    if (value == "on" || value == "1") {
      return {Compositing::Gpu, "compositing on the GPU: forced by " + switch_text};
    }
    if (value == "off" || value == "0") {
      return {Compositing::Software, "compositing in software: forced by " + switch_text};
    }
    note = " (" + switch_text + " ignored: on or off)";
  }
  const platform::GlRenderer found = detect();
  if (found.renderer.empty()) {
    return {Compositing::Software,
            "compositing in software: no GPU renders the display (" + found.failure + ")" + note};
  }
  if (is_software(found.renderer)) {
    return {Compositing::Software, "compositing in software: GL on the display is software (" +
                                       found.renderer + ")" + note};
  }
  return {Compositing::EngineDefault,
          "compositing by the web view's default policy: a GPU renders the display (" +
              found.renderer + ")" + note};
}

}  // namespace halvora::config
