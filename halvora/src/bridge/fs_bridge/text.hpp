#pragma once
// UTF-8 text helpers of the store: validity, lossy decoding, Unicode trimming and lower case.
#include <string>
#include <string_view>

namespace halvora::fs_bridge {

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

}  // namespace halvora::fs_bridge
