#pragma once
// What leaving the program could not confirm about an output. By then the page and its log are
// gone, so the line goes to standard error, where the operator or whoever started the program
// still reads it.
#include <string_view>

namespace halvora::source_meter {

// One line naming the channel (a resource, with its channel where the instrument has several)
// and why its output-off was not confirmed.
void tell_output_off_not_confirmed(std::string_view channel, std::string_view why);

}  // namespace halvora::source_meter
