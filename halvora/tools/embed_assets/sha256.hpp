#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvora::tools {

// One-shot SHA-256 (FIPS 180-4); only build-time digests of the page's scripts need it.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

std::string base64(const std::uint8_t* data, std::size_t size);

}  // namespace halvora::tools
