#pragma once
// Text helpers shared by the program: ASCII and Unicode trimming and case, UTF-8 validity,
// repair and counting.
#include <string>
#include <string_view>

namespace halvora::text {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence becomes U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Unicode white space (the White_Space property) removed at the ends.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Unicode lower case, code point by code point; ill-formed bytes pass through unchanged.
std::string unicode_lower(std::string_view text);

// Only A to Z folded; every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab).
bool is_space(char c);
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The first `count` scalar values of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace halvora::text
