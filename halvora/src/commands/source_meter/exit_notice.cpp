#include "commands/source_meter/exit_notice.hpp"

#include <cstdio>
#include <string>

namespace halvora::source_meter {

void tell_output_off_not_confirmed(std::string_view channel, std::string_view why) {
  std::fprintf(stderr, "[source-meter] %s: output off at exit not confirmed: %s\n",
               std::string(channel).c_str(), std::string(why).c_str());
  std::fflush(stderr);
}

}  // namespace halvora::source_meter
