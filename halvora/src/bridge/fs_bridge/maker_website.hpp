#pragma once
// The address of the maker's web page: one setting of the program.
#include <string>

namespace halvora::fs_bridge {

inline constexpr const char* kMakerWebsite = "https://www.kestrune.com/";

// Set to an address, this takes the place of the built-in one (tests, rebranded builds).
inline constexpr const char* kMakerWebsiteVariable = "HALVORA_MAKER_WEBSITE";

std::string maker_website_address();

}  // namespace halvora::fs_bridge
