#pragma once
// Small text helpers of the engine: trimming ASCII white space, UTF-8 repair and counting.
#include <string>
#include <string_view>

namespace halvora::source_meter {

bool is_space(char c);
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The first `count` scalar values of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace halvora::source_meter
